// libFuzzer target: the category merge of two settings files cut from one input.

#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tavrik::gamesettings::fuzz::check_merge(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
