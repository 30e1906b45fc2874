#pragma once

#include <string>
#include <string_view>

// Small text helpers shared by the chat-log reader and the channel listening. Texts are
// UTF-8; "white space" is the Unicode White_Space set (U+3000 and U+00A0 among them).
namespace tavrik::tools::logs {

// The text without leading and trailing Unicode white space.
std::string_view trim(std::string_view text);
// The text without trailing Unicode white space.
std::string_view trim_end(std::string_view text);
// The length in bytes of the Unicode white-space character that ends `text`, 0 when none does.
std::size_t trailing_space_length(std::string_view text);

// ASCII letters lower-cased, every other byte unchanged.
std::string ascii_lower(std::string_view text);
// Equal when lower-casing the ASCII letters of both makes them equal.
bool ascii_iequals(std::string_view a, std::string_view b);
bool ascii_istarts_with(std::string_view text, std::string_view prefix);
bool ascii_iends_with(std::string_view text, std::string_view suffix);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);
// The length of the longest well-formed prefix: the offset of the first bad byte.
std::size_t valid_utf8_prefix(std::string_view bytes);

}  // namespace tavrik::tools::logs
