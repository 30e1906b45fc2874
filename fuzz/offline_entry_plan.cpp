// libFuzzer target: the rules for the model archive's entry names. Whatever the name, a
// file that is unpacked lands below the staging folder: a relative path of plain names.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "tools/offline/archive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view name(reinterpret_cast<const char*>(data), size);
    const auto plan = tavrik::tools::offline::plan_model_entry(name);
    if (plan.kind != tavrik::tools::offline::EntryPlan::Kind::Extract) return 0;
    bool ok = plan.target.is_relative() && !plan.target.empty();
    for (const auto& part : plan.target) ok = ok && part != ".." && part != "." && !part.empty();
    if (!ok) {
        std::fprintf(stderr, "property failed: an unpacked entry stays below the staging folder\n");
        std::abort();
    }
    return 0;
}
