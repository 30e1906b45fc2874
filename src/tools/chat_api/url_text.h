#pragma once

#include <string>
#include <string_view>

// Code points and percent-encoding as the URL parser needs them.
namespace tavrik::tools::chat_api::url_text {

// UTF-8 to code points; every ill-formed sequence becomes U+FFFD.
std::u32string decode_utf8(std::string_view bytes);
// Code points to UTF-8.
std::string encode_utf8(std::u32string_view text);
void append_utf8(std::string& out, char32_t c);

// The sets of code points that percent-encoding escapes, each a superset of the one
// before it (fragment and query both extend the C0 control set).
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

bool in_set(char32_t c, EncodeSet set);
// Appends c as UTF-8, each byte written %XX when c is in `set`.
void percent_encode(std::string& out, char32_t c, EncodeSet set);
// Turns every %XX (two hex digits) into its byte; other text stays as it is.
std::string percent_decode(std::string_view text);

inline bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
inline bool is_ascii_hex(char32_t c) {
    return is_ascii_digit(c) || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F');
}
inline bool is_ascii_alpha(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
inline char32_t ascii_lower(char32_t c) { return (c >= U'A' && c <= U'Z') ? c + 32 : c; }
int hex_value(char32_t c);  // -1 when c is no hex digit

}  // namespace tavrik::tools::chat_api::url_text
