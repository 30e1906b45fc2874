#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "tools/profiles/file_system.h"
#include "tools/profiles/profile.h"
#include "tools/profiles/snapshot.h"

// Backups of profiles: before a profile is replaced, its bytes are saved beside it in
// "tavrik-backups" as "<file>.<39-digit ns stamp>.<uuid>.bak" with a four-line manifest
// "<backup>.manifest" that proves later that the backup is whole and belongs to that profile.
namespace tavrik::tools::profiles {

using BackupStamp = unsigned __int128;
// The decimal digits of a stamp in a backup's name.
inline constexpr std::size_t kBackupStampDigits = 39;

// The backup's path; the backup and its manifest are flushed, with their folder, before it
// returns, and verified.
Result<fs::path> create_backup(FileSystem& fs, const fs::path& root, const Profile& profile,
                               const ProfileSnapshot& snapshot);

// The backup's snapshot, once its name, size and manifest prove it belongs to the profile.
Result<ProfileSnapshot> verify_backup(FileSystem& fs, const fs::path& root, const Profile& profile,
                                      const fs::path& backup);

// The stamp of a backup name of this profile; nothing for any other name.
std::optional<BackupStamp> parse_backup_name(const fs::path& profile_path, const fs::path& candidate);

// "tavrik-profile-backup-v1\n" + hex(key) + "\n" + size + "\n" + fnv1a64 (16 hex digits) + "\n".
std::string backup_manifest_text(std::string_view key, std::string_view bytes);

// 64-bit FNV-1a.
std::uint64_t fnv1a64(std::string_view bytes);

// The manifest of a backup file.
fs::path manifest_path(const fs::path& backup);

// Puts the profile back from its newest backup; the backup's path.
Result<fs::path> restore_latest_backup(FileSystem& fs, const fs::path& settings_root, std::string_view key);

// Puts the profile back from exactly this backup (one of its own, verified); the backup's path.
Result<fs::path> restore_backup(FileSystem& fs, const fs::path& settings_root, std::string_view key,
                                const fs::path& backup);

}  // namespace tavrik::tools::profiles
