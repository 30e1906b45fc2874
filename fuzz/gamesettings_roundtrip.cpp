// libFuzzer target: decode, then encode, checking that the canonical encoding is a fixpoint.

#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tavrik::gamesettings::fuzz::check_decode_and_fixpoint(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
