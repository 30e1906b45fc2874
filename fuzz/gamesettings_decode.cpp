// libFuzzer target: the settings reader and the settings-file acceptance rules on any input.

#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavrik::gamesettings;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    auto decoded = marshal_decode(input);
    if (decoded) fuzz::require(decoded->end <= size, "end within the input");
    auto parsed = parse_settings_file(input);
    if (parsed) fuzz::require(decoded.has_value(), "an accepted file decodes");
    return 0;
}
