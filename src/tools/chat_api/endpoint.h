#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

// Where the chat service's resources are, from the base address the user typed.
namespace tavrik::tools::chat_api {

// The only hosts that may be reached over plain HTTP, as the URL parser writes them.
bool is_loopback_host(std::string_view host);

// The absolute URL of `suffix` ("models", "chat/completions") below the base address:
// trimmed, parsed by the WHATWG rules, https (http only for a loopback host), no
// credentials, query or fragment; the base path loses its trailing slashes and gets
// "/" + suffix. Errors: "翻译 API 地址无效" (the parser's error as cause),
// "翻译 API 必须使用 HTTPS（本机服务可使用 HTTP）", "API 地址不能包含凭据、查询参数或片段".
Result<std::string> api_endpoint_url(std::string_view base, std::string_view suffix);

}  // namespace tavrik::tools::chat_api
