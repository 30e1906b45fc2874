#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

// Hosts of URLs: domains (with internationalised names), IPv4 and IPv6 addresses and
// the opaque hosts of other schemes, each returned in its serialised form.
namespace tavrik::tools::chat_api::url_host {

// Parses the host text of a URL. `opaque` is set for schemes other than the special
// ones (http, https, ws, wss, ftp, file). Errors name the rule that failed.
Result<std::string> parse_host(std::u32string_view input, bool opaque);

// The rules below are used by parse_host and tested on their own.

// UTS #46 processing of a domain into its ASCII form (non-transitional, no STD3 rules,
// no hyphen or length checks).
Result<std::string> domain_to_ascii(std::string_view domain);
// True when the last label (ignoring one empty label at the end) is a number the
// IPv4 parser would take: decimal digits, or "0x" followed by hex digits.
bool ends_in_number(std::string_view domain);
// The IPv4 parser: one to four dot-separated numbers in decimal, octal or hex.
Result<std::uint32_t> parse_ipv4(std::string_view input);
std::string serialize_ipv4(std::uint32_t address);
// The IPv6 parser (the text between the brackets), returning eight pieces.
Result<std::array<std::uint16_t, 8>> parse_ipv6(std::u32string_view input);
// The compressed lowercase form, without brackets.
std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address);

}  // namespace tavrik::tools::chat_api::url_host
