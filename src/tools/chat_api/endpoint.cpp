/*
 * Turns a typed base address into the URL of one resource, after limiting plain HTTP to loopback
 * hosts.
 */
#include "tools/chat_api/endpoint.h"

#include "core/text_trim.h"
#include "tools/chat_api/url.h"

namespace tavrik::tools::chat_api {

bool is_loopback_host(std::string_view host) {
    return host == "localhost" || host == "127.0.0.1" || host == "::1" || host == "[::1]";
}

Result<std::string> api_endpoint_url(std::string_view base, std::string_view suffix) {
    auto url = parse_url(text::trim(base));
    if (!url) return fail(Error("翻译 API 地址无效").caused_by(url.error()));

    const bool loopback = url->host && is_loopback_host(*url->host);
    if (url->scheme != "https" && !(url->scheme == "http" && loopback)) {
        return fail("翻译 API 必须使用 HTTPS（本机服务可使用 HTTP）");
    }
    // query and fragment are tested for presence, so even a bare "?" at the end is refused.
    if (!url->username.empty() || !url->password.empty() || url->query || url->fragment) {
        return fail("API 地址不能包含凭据、查询参数或片段");
    }

    // "/v1/" becomes "/v1" and then "/v1/models"; a bare "/" shrinks to nothing and gives
    // "/models".
    std::string path = url->serialized_path();
    while (!path.empty() && path.back() == '/') path.pop_back();
    path += "/";
    path += suffix;
    // The parser refuses an http or https URL without a host, so host is set here.
    std::string out = url->scheme + "://" + *url->host;
    if (url->port) out += ":" + std::to_string(*url->port);
    return out + path;
}

}  // namespace tavrik::tools::chat_api
