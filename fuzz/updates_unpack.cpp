// libFuzzer target: unpacking a zip into a fresh folder. Whatever the archive, nothing is
// written outside that folder and nothing inside it is a link or a special file.

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "updates/unpack.h"
#include "updates_support.h"

namespace fs = std::filesystem;

namespace {

const fs::path& sandbox() {
    static const fs::path path = [] {
        std::string pattern = (fs::temp_directory_path() / "tavrik-fuzz-unpack-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        return fs::path(pattern);
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavrik::updates;
    const fs::path out = sandbox() / "out";
    fs::create_directory(out);
    (void)unpack_bundle_bytes(std::string_view(reinterpret_cast<const char*>(data), size), out, {.sync = false});
    std::size_t beside = 0;
    for (const auto& entry : fs::directory_iterator(sandbox())) beside += entry.path() != out;
    fuzz::require(beside == 0, "nothing beside the output folder");
    for (const auto& entry : fs::recursive_directory_iterator(out)) {
        const auto status = entry.symlink_status();
        fuzz::require(fs::is_regular_file(status) || fs::is_directory(status), "only files and folders");
        fuzz::require(entry.path().lexically_relative(out).begin()->string() == "Tavrik-Tools", "under the root");
    }
    fs::remove_all(out);
    return 0;
}
