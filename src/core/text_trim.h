#pragma once

#include <cstddef>
#include <string_view>

namespace tavrik::text {

// Whether the code point has the Unicode White_Space property.
bool is_unicode_space(char32_t c);

// The text without the leading and trailing code points that have the Unicode
// White_Space property. The text is UTF-8; an ill-formed byte ends the trimming on
// its side, so nothing but white space is ever removed.
std::string_view trim(std::string_view text);

// True when the text is empty after trim().
inline bool is_blank(std::string_view text) { return trim(text).empty(); }

// Whether the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// The length of the well-formed UTF-8 sequence at `at` (no overlong form, no surrogate,
// nothing above U+10FFFF), or 0 when the bytes there are none.
std::size_t utf8_sequence_at(std::string_view bytes, std::size_t at);

}  // namespace tavrik::text
