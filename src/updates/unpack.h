#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.h"

// Unpacking a bundle zip under the archive rules: a single root folder "Tavrik-Tools",
// safe relative names, no duplicates, links or special files, at most 20,000 entries and
// 2 GiB declared in total, every entry's data exactly its declared size.
namespace tavrik::updates {

struct UnpackOptions {
    bool sync = true;  // flush each file and folder to the device
};

// Unpacks the zip at `zip_path` into the existing folder `dest`.
Result<> unpack_bundle(const std::filesystem::path& zip_path, const std::filesystem::path& dest,
                       const UnpackOptions& options = {});
// The same for a zip held in memory.
Result<> unpack_bundle_bytes(std::string_view zip_bytes, const std::filesystem::path& dest,
                             const UnpackOptions& options = {});

}  // namespace tavrik::updates
