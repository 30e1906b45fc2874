// libFuzzer target: the reader of multibox-shortcuts.json. Reading never fails in an
// unexpected way, and whatever it accepts is written back and read again as the same
// record.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "tools/window_shortcuts/shortcuts_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavrik::tools::window_shortcuts;
    auto parsed = parse_window_shortcuts(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed) return 0;
    auto again = parse_window_shortcuts(serialize_window_shortcuts(*parsed));
    if (!again || !(*again == *parsed)) {
        std::fprintf(stderr, "property failed: an accepted record reads back equal\n");
        std::abort();
    }
    return 0;
}
