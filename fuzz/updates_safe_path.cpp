// libFuzzer target: the safe bundle path rule. An accepted path is relative, made of plain
// names only, and stands for exactly the text it came from.

#include <cstddef>
#include <cstdint>
#include <string>

#include "updates/bundle.h"
#include "updates_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavrik::updates;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto path = safe_bundle_path(text);
    if (!path) return 0;
    fuzz::require(path->is_relative() && !path->has_root_path(), "relative");
    for (const auto& component : *path) {
        const std::string name = component.string();
        fuzz::require(!name.empty() && name != "." && name != "..", "a plain name");
        fuzz::require(name.find_first_of(std::string_view("/\\:\0", 4)) == std::string::npos, "no separator");
    }
    fuzz::require(path->generic_string() == text, "the same text");
    return 0;
}
