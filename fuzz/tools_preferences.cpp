// libFuzzer target: the strict reader of tools.json. Reading never fails in an unexpected
// way, and whatever it accepts is written back and read again as the same record.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "tools/preferences/preferences.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavrik::tools::preferences;
    auto parsed = parse_preferences(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed) return 0;
    auto text = serialize_preferences(*parsed);
    auto again = text ? parse_preferences(*text) : decltype(parsed)();
    if (!text || !again || !(*again == *parsed)) {
        std::fprintf(stderr, "property failed: an accepted record reads back equal\n");
        std::abort();
    }
    return 0;
}
