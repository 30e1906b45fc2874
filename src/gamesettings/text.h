#pragma once

// Unicode helpers of the settings codec (internal).

#include <cstdint>
#include <string>
#include <string_view>

namespace tavrik::gamesettings::detail {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// Appends the bytes to out as UTF-8, each maximal invalid subpart replaced by U+FFFD.
void append_utf8_lossy(std::string& out, std::string_view bytes);

// Appends strict UTF-16LE (2 bytes per code unit, surrogates only in pairs) as UTF-8.
// False (out unspecified) on an unpaired surrogate or an odd byte count.
bool append_utf16le_as_utf8(std::string& out, std::string_view bytes);

void append_code_point(std::string& out, std::uint32_t cp);

}  // namespace tavrik::gamesettings::detail
