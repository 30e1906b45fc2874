#include "tools/chat_api/url.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

namespace tavrik::tools::chat_api {
namespace {

nlohmann::json load_table() {
    std::ifstream in(TAVRIK_FIXTURES "/whatwg_url_table.json", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(text.str());
}

nlohmann::json path_json(const Url& url) {
    if (url.has_opaque_path()) return std::get<std::string>(url.path);
    return std::get<std::vector<std::string>>(url.path);
}

// Rows where we knowingly differ from the reference implementation.
bool known_difference(const std::string& input) {
    // The reference takes "xn--a", whose Punycode decodes to U+0080, a code point
    // UTS #46 disallows, and "xn--", which decodes to an empty label, also an error
    // there. It also takes the emoji label "xn--ls8h": UTS #46 allows symbols that
    // IDNA2008 disallows, and libidn2 checks IDNA2008. We refuse all three.
    static const std::set<std::string> stricter = {"https://xn--a.com", "https://xn--.com", "https://xn--ls8h.la",
                                                   "https://ü.xn--ls8h"};
    return stricter.contains(input);
}

// Every row of the table made with the reference implementation of the URL rules
// (tests/tools/whatwg_url/make_table.mjs): the same inputs must parse, or fail, alike.
TEST(WhatwgUrl, ParsesEveryTableRowAsTheReferenceDoes) {
    const nlohmann::json table = load_table();
    ASSERT_GT(table.size(), 200u);
    for (const auto& row : table) {
        const std::string input = row.at("input");
        SCOPED_TRACE("input: " + nlohmann::json(input).dump());
        auto url = parse_url(input);
        if (known_difference(input)) {
            EXPECT_FALSE(url);
            continue;
        }
        if (row.contains("failure")) {
            EXPECT_FALSE(url) << "parsed as " << url->href();
            continue;
        }
        if (!url) {
            ADD_FAILURE() << url.error().full_text();
            continue;
        }
        EXPECT_EQ(url->href(), row.at("href").get<std::string>());
        EXPECT_EQ(url->scheme, row.at("scheme").get<std::string>());
        EXPECT_EQ(url->username, row.at("username").get<std::string>());
        EXPECT_EQ(url->password, row.at("password").get<std::string>());
        EXPECT_EQ(url->host ? nlohmann::json(*url->host) : nlohmann::json(), row.at("host"));
        EXPECT_EQ(url->port ? nlohmann::json(*url->port) : nlohmann::json(), row.at("port"));
        EXPECT_EQ(path_json(*url), row.at("path"));
        EXPECT_EQ(url->query ? nlohmann::json(*url->query) : nlohmann::json(), row.at("query"));
        EXPECT_EQ(url->fragment ? nlohmann::json(*url->fragment) : nlohmann::json(), row.at("fragment"));
    }
}

}  // namespace
}  // namespace tavrik::tools::chat_api
