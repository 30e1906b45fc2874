#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "tools/profiles/file_system.h"
#include "tools/profiles/profile.h"
#include "tools/profiles/snapshot.h"

// Replacing profiles so that each is either fully replaced or left exactly as it was, and so
// that nothing is written over a file somebody else changed after it was read: staged files,
// verified backups, one atomic rename per target and a rollback on failure.
namespace tavrik::tools::profiles {

// Whether the path has a parent other than itself.
inline bool has_parent(const fs::path& path) { return path.has_parent_path() && path.parent_path() != path; }

// Writes the contents to a new file ".tavrik-<uuid>.pending" beside the target, gives it the
// permission bits and flushes it; the staged file's path.
Result<fs::path> stage_replacement(FileSystem& fs, const fs::path& root, const fs::path& target,
                                   std::string_view contents, std::uint32_t attributes);

// Renames the staged file over the target and flushes the folder; failure:
// "Atomic replacement failed: " + the system's error.
Result<> replace_file(FileSystem& fs, const fs::path& staged, const fs::path& target);

// The source of a copy: its profile and the snapshot its merge was made from.
struct SourceRef {
    const Profile& profile;
    const ProfileSnapshot& snapshot;
};

struct ReplaceOutcome {
    std::vector<fs::path> backups;  // one per target, in target order
    std::size_t replaced = 0;
};

// Each target read (not read-only), its size added to the operation's total (which starts at
// `start_bytes`); the snapshots in target order.
Result<std::vector<ProfileSnapshot>> preflight_targets(FileSystem& fs, const fs::path& root,
                                                       const std::vector<Profile>& targets, std::uint64_t start_bytes,
                                                       std::uint64_t& total);

// Adds one new file's length to the total; each at most MAX_PROFILE_BYTES, the total at most
// MAX_OPERATION_BYTES.
Result<> add_new_contents(std::uint64_t& total, std::size_t length);

// Staging, backups, commit and rollback for targets already preflighted: the transaction after
// its size checks.
Result<ReplaceOutcome> commit_replacements(FileSystem& fs, const fs::path& root, const std::optional<SourceRef>& source,
                                           const std::vector<Profile>& targets,
                                           const std::vector<ProfileSnapshot>& snapshots,
                                           const std::vector<std::string>& contents);

// The whole transaction: every target gets its new contents, each backed up first; a failed
// commit is rolled back and reported as "Copy aborted: …".
Result<ReplaceOutcome> replace_profiles(FileSystem& fs, const fs::path& root, const std::optional<SourceRef>& source,
                                        const std::vector<Profile>& targets, const std::vector<std::string>& contents);

// A path in double quotes, backslashes and double quotes escaped (as the abort message lists
// the backups).
std::string quoted_path(const fs::path& path);

}  // namespace tavrik::tools::profiles
