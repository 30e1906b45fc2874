#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "tools/profiles/file_system.h"
#include "tools/profiles/profile.h"

// Lists the profiles below a settings root: files named like a character's or an account's
// settings inside "settings_" folders, in the game's own part of the tree.
namespace tavrik::tools::profiles {

// Every profile below the root, sorted by key (bytewise); fails whole on the first problem.
Result<std::vector<Profile>> list_profiles(FileSystem& fs, const fs::path& root);

// The profile with exactly this key.
Result<Profile> find_profile(const std::vector<Profile>& listing, std::string_view key);

}  // namespace tavrik::tools::profiles
