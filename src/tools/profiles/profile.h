#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The records and limits of the profile store: the game's settings files ("profiles") below
// one settings root, and the store's English messages.
namespace tavrik::tools::profiles {

namespace fs = std::filesystem;

// A file larger than this is never read, listed or written (64 MiB).
inline constexpr std::uint64_t MAX_PROFILE_BYTES = 67'108'864;
// All bytes one operation holds: source, targets and new contents together (256 MiB).
inline constexpr std::uint64_t MAX_OPERATION_BYTES = 268'435'456;
// Folder entries one listing (or one backup-folder read) may read.
inline constexpr std::uint64_t MAX_TREE_ENTRIES = 20'000;
inline constexpr std::uint64_t MAX_MANIFEST_BYTES = 16'384;
// Folders are entered at most this many levels below the root.
inline constexpr int kMaxScanDepth = 5;

inline constexpr std::string_view kBackupFolderName = "tavrik-backups";

enum class ProfileKind : std::uint8_t { Char, User };

// "char" or "user".
std::string_view profile_kind_text(ProfileKind kind);

// One settings file found by the listing.
struct Profile {
    std::string key;  // the path below the canonical root, components joined by "/"
    fs::path path;    // absolute, below the canonical root
    ProfileKind kind = ProfileKind::Char;
    std::string id;               // the digits of the file name, as written
    std::string settings_folder;  // the name of the folder that holds the file

    bool operator==(const Profile&) const = default;
};

// The kind and id of a profile file name ("core_char_<digits>.dat", "core_user_<digits>.dat").
struct ProfileName {
    ProfileKind kind;
    std::string id;
};
std::optional<ProfileName> parse_profile_file_name(std::string_view name);

}  // namespace tavrik::tools::profiles
