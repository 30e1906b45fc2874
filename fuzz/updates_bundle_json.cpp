// libFuzzer target: reading `bundle.json`. What reads is written back in the compact form
// and reads back the same.

#include <cstddef>
#include <cstdint>
#include <string>

#include "updates/bundle.h"
#include "updates_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavrik::updates;
    auto bundle = parse_bundle_manifest(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!bundle) return 0;
    const std::string written = bundle_manifest_json(*bundle);
    auto again = parse_bundle_manifest(written);
    fuzz::require(again.has_value(), "the written form reads back");
    fuzz::require(bundle_manifest_json(*again) == written, "the written form is a fixpoint");
    fuzz::require(again->files.size() == bundle->files.size() && again->entry == bundle->entry, "the same bundle");
    return 0;
}
