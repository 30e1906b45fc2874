#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

// Standard Base64 (the "+" and "/" alphabet) with the padding required and canonical.
namespace tavrik::base64 {

// Decodes strictly: the length is a multiple of four, "=" appears only as the padding the
// data needs, and the unused low bits of the last symbol are zero. The errors name what
// is wrong: "Invalid symbol <byte>, offset <n>.", "Invalid input length.",
// "Invalid last symbol <byte>, offset <n>." or "Invalid padding.".
Result<std::string> decode(std::string_view text);

// Encodes with padding.
std::string encode(std::string_view bytes);

}  // namespace tavrik::base64
