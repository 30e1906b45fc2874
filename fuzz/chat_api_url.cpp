// libFuzzer target: the URL parser on any text. A URL it accepts must parse again from
// its own serialisation to the same text (the serialisation is a fixed point).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "tools/chat_api/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    auto url = tavrik::tools::chat_api::parse_url(input);
    if (!url) return 0;
    const std::string href = url->href();
    auto again = tavrik::tools::chat_api::parse_url(href);
    if (!again || again->href() != href) {
        std::fprintf(stderr, "property failed: the serialisation parses to itself\n");
        std::abort();
    }
    return 0;
}
