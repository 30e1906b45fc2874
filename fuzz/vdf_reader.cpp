// libFuzzer target: the KeyValues reader of Steam's library list on any input.
// Whatever it accepts, written back in quoted form, reads back to the same pairs.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/linux/vdf.h"

namespace {

using tavrik::platform::vdf::Node;

void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "property failed: %s\n", what);
        std::abort();
    }
}

// Escapes a backslash or quote by putting a backslash before it, then appending the character
// itself in the last branch: a"b becomes "a\"b". A newline or tab is replaced by a backslash and a
// letter instead. All other bytes go out unchanged.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Calls itself for a block's children, so the recursion goes as deep as the parsed tree. An empty
// block still gets its braces, which keeps it distinct from a pair with an empty value.
void write(const std::vector<Node>& nodes, std::string& out) {
    for (const Node& node : nodes) {
        out += quoted(node.key);
        if (node.is_block) {
            out += " {\n";
            write(node.children, out);
            out += "}\n";
        } else {
            out += " " + quoted(node.value) + "\n";
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavrik::platform::vdf;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    auto nodes = parse(input);
    auto paths = library_paths(input);
    // This holds in one direction only: text may parse and still give no library paths.
    require(nodes.has_value() || !paths.has_value(), "paths only from text that parses");
    if (!nodes) return 0;
    std::string written;
    write(*nodes, written);
    auto again = parse(written);
    require(again.has_value(), "the written form parses");
    // The trees are compared, not the texts, since spacing in the input may differ from what write
    // puts out.
    require(*again == *nodes, "the written form reads back to the same pairs");
    return 0;
}
