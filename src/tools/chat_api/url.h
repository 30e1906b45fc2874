#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"

// Absolute URLs parsed and written the way web browsers do (the WHATWG URL rules):
// hosts lower-cased and internationalised names in their ASCII form, IPv4 numbers in
// any of their written forms turned into dotted form, IPv6 compressed.
namespace tavrik::tools::chat_api {

struct Url {
    std::string scheme;
    std::string username;
    std::string password;
    std::optional<std::string> host;    // serialised; IPv6 in brackets
    std::optional<std::uint16_t> port;  // absent for the scheme's default port
    // The path's segments, or the whole path of a URL such as "mailto:…".
    std::variant<std::vector<std::string>, std::string> path;
    std::optional<std::string> query;     // absent without "?"; empty for a bare "?"
    std::optional<std::string> fragment;  // absent without "#"; empty for a bare "#"

    bool special() const;
    bool has_opaque_path() const { return std::holds_alternative<std::string>(path); }
    std::string serialized_path() const;
    // The whole URL as text.
    std::string href() const;
};

// Parses an absolute URL. The error names the rule the text broke.
Result<Url> parse_url(std::string_view input);

}  // namespace tavrik::tools::chat_api
