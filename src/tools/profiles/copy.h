#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"
#include "gamesettings/profile_groups.h"
#include "tools/profiles/file_system.h"

// The copy behind the settings-sync page's copy button: the chosen setting groups of one
// character's profile merged into each target profile, written with backups and rollback.
namespace tavrik::tools::profiles {

struct CopyOutcome {
    std::vector<fs::path> backups;  // one per target, in target order
    std::size_t copied = 0;         // targets written
};

Result<CopyOutcome> copy_profile(FileSystem& fs, const fs::path& settings_root, const std::string& source_key,
                                 const std::vector<std::string>& target_keys,
                                 std::span<const gamesettings::SyncCategory> categories);

}  // namespace tavrik::tools::profiles
