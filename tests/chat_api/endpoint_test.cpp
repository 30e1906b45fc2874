/*
 * Runs a table of base addresses through api_endpoint_url and compares each result with either the
 * finished URL or the message of the rule that was broken. Accepted addresses come back
 * normalized, with the resource suffix joined by a single slash. Refused ones get one of three
 * messages, and a separate test checks that the parser's own reason is kept beneath the message.
 */
#include "tools/chat_api/endpoint.h"

#include <gtest/gtest.h>

namespace tavrik::tools::chat_api {
namespace {

constexpr const char* kBadAddress = "翻译 API 地址无效";
constexpr const char* kNeedsHttps = "翻译 API 必须使用 HTTPS（本机服务可使用 HTTP）";
// A bare "?" or "#" with nothing after it is refused as well.
constexpr const char* kNoExtras = "API 地址不能包含凭据、查询参数或片段";

struct Case {
    const char* base;
    const char* suffix;
    const char* expected;  // the URL, or the error message
};

TEST(ApiEndpointUrl, BuildsTheResourceAddressOrNamesTheBrokenRule) {
    const Case cases[] = {
        {"  https://api.example.com/v1/  ", "models", "https://api.example.com/v1/models"},
        {"https://api.example.com/v1//", "models", "https://api.example.com/v1/models"},
        {"https://api.example.com", "models", "https://api.example.com/models"},
        {"https://API.Example.com:443/v1", "models", "https://api.example.com/v1/models"},
        {"http://localhost:8080/v1", "chat/completions", "http://localhost:8080/v1/chat/completions"},
        {"http://LOCALHOST:8080/v1", "models", "http://localhost:8080/v1/models"},
        {"http://127.0.0.1:1234", "models", "http://127.0.0.1:1234/models"},
        {"http://0x7f.1:1234", "models", "http://127.0.0.1:1234/models"},
        {"http://[::1]:11434/v1", "models", "http://[::1]:11434/v1/models"},
        {"http://[0:0::1]/", "models", "http://[::1]/models"},
        {"https://example.com/v1/chat/completions", "chat/completions",
         "https://example.com/v1/chat/completions/chat/completions"},
        {"https://例子.测试/v1", "models", "https://xn--fsqu00a.xn--0zwm56d/v1/models"},
        // plain http only for the four loopback names, as the parser writes the host
        {"http://127.0.0.2/v1", "models", kNeedsHttps},
        {"http://192.168.1.10:8080/v1", "models", kNeedsHttps},
        {"http://example.com", "models", kNeedsHttps},
        {"ftp://localhost/", "models", kNeedsHttps},
        {"ws://localhost/", "models", kNeedsHttps},
        {"file:///tmp/x", "models", kNeedsHttps},
        {"localhost:8080", "models", kNeedsHttps},
        // the scheme is checked before the credentials
        {"http://user@example.com", "models", kNeedsHttps},
        {"https://user@example.com", "models", kNoExtras},
        {"https://:secret@example.com", "models", kNoExtras},
        {"http://user:pw@localhost", "models", kNoExtras},
        {"https://example.com/v1?", "models", kNoExtras},
        {"https://example.com/v1?x=1", "models", kNoExtras},
        {"https://example.com/v1#", "models", kNoExtras},
        {"https://example.com/v1#top", "models", kNoExtras},
        // not an absolute URL
        {"api.example.com/v1", "models", kBadAddress},
        {"127.0.0.1:8080", "models", kBadAddress},
        {"", "models", kBadAddress},
        {"   ", "models", kBadAddress},
        {"https://", "models", kBadAddress},
        {"https://exa mple.com", "models", kBadAddress},
        {"http://[::1", "models", kBadAddress},
        {"https://example.com:65536", "models", kBadAddress},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        auto url = api_endpoint_url(c.base, c.suffix);
        // A row does not say which outcome it expects. None is needed: a URL never equals one of
        // the messages, so the wrong outcome fails the comparison.
        if (url) {
            EXPECT_EQ(*url, c.expected);
        } else {
            EXPECT_EQ(url.error().message(), c.expected) << url.error().full_text();
        }
    }
}

TEST(ApiEndpointUrl, KeepsTheParsersReasonAsCause) {
    // A host whose last part is a number is read as an IPv4 address, and five parts are one too
    // many.
    auto url = api_endpoint_url("http://1.2.3.4.5", "models");
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error().full_text(), "翻译 API 地址无效: IPv4-too-many-parts");
}

}  // namespace
}  // namespace tavrik::tools::chat_api
