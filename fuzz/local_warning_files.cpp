// libFuzzer target: the readers of local-warning.json and ocr-tabs.json. The first byte
// chooses the file; reading never fails in an unexpected way, and whatever is accepted is
// written back and read again as the same record.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "tools/local_warning/settings.h"
#include "tools/local_warning/tabs_file.h"

namespace {

void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "property failed: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavrik::tools::local_warning;
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] & 1) {
        auto tabs = parse_tabs(text);
        if (!tabs) return 0;
        auto again = parse_tabs(serialize_tabs(*tabs));
        require(again && *again == *tabs, "accepted tabs read back equal");
    } else {
        auto settings = parse_settings(text);
        if (!settings) return 0;
        auto again = parse_settings(serialize_settings(*settings));
        require(again && *again == *settings, "accepted settings read back equal");
    }
    return 0;
}
