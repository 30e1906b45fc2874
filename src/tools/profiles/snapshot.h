#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/error.h"
#include "tools/profiles/file_system.h"

// Reading a profile together with its metadata, and proving later that the file is still the
// one that was read.
namespace tavrik::tools::profiles {

// One file as read.
struct ProfileSnapshot {
    std::uint64_t size = 0;
    std::int64_t modified = 0;     // nanoseconds since 1970
    std::int64_t created = 0;      // birth time (status-change time where the file system has none)
    std::uint32_t attributes = 0;  // the permission bits
    std::string contents;

    // No write bit for anybody.
    bool read_only() const { return (attributes & 0222) == 0; }
    // Size, times and the read-only state are equal (contents not compared).
    bool same_state(const ProfileSnapshot& other) const;
};

// The file's bytes and metadata; it must be a regular file below the root, at most
// MAX_PROFILE_BYTES, and unchanged while it is opened and read.
Result<ProfileSnapshot> read_profile(FileSystem& fs, const fs::path& root, const fs::path& path);

// The file is still in the snapshot's state, contents included; else
// "Profile changed since preflight: " + path.
Result<> ensure_unchanged(FileSystem& fs, const fs::path& root, const fs::path& path, const ProfileSnapshot& snapshot);

}  // namespace tavrik::tools::profiles
