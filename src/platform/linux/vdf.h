#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

// Steam's KeyValues text form: pairs of a key and either a string or a block of
// pairs in braces. Keys and strings are quoted (escapes \\ \" \n \t; any other
// backslash stays as written) or bare words; "//" starts a comment to the line's
// end; a bracketed condition after a key or a value ("[$LINUX]") is skipped.
namespace tavrik::platform::vdf {

struct Node {
    std::string key;
    std::string value;         // a string's text
    std::vector<Node> children;  // a block's pairs
    bool is_block = false;

    bool operator==(const Node&) const = default;
};

// Blocks nested deeper than this are refused.
inline constexpr int kMaxDepth = 64;

// The pairs of the text, in order. Fails with the line of the fault; never crashes.
Result<std::vector<Node>> parse(std::string_view text);

// The library folders listed by a steamapps/libraryfolders.vdf, in file order: the
// "path" of each entry of the top block "libraryfolders" (any case), or the value of
// a numbered entry in the older form.
Result<std::vector<std::string>> library_paths(std::string_view text);

// Files larger than this are refused without reading past it.
inline constexpr std::size_t kMaxFileBytes = 1u << 20;

// library_paths() of a file: a regular file of at most kMaxFileBytes.
Result<std::vector<std::string>> read_library_paths(const std::filesystem::path& file);

}  // namespace tavrik::platform::vdf
