/*
 * Saves a profile's bytes as a backup with a manifest, and puts a profile back from such a backup.
 * Creating one writes and flushes both files, then reads them back through the same verification
 * that a restore uses. A restore finds the profile by key in a fresh listing, checks its backup
 * folder, picks the newest backup or takes the one given, verifies it and hands its bytes to
 * replace_profiles(). Each step returns its error at once, so nothing is replaced unless the
 * checks before it passed.
 */
#include "tools/profiles/backups.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "core/uuid.h"
#include "tools/profiles/listing.h"
#include "tools/profiles/replacement.h"
#include "tools/profiles/settings_root.h"

namespace tavrik::tools::profiles {

namespace {

// Writes the digits from the right over a row of zeros: 1234 becomes 35 zeros and "1234". The
// fixed width makes the names of one profile's backups sort by time as plain text, and 39 digits
// hold the largest stamp.
std::string stamp_text(BackupStamp stamp) {
    std::string digits(kBackupStampDigits, '0');
    for (std::size_t i = kBackupStampDigits; i-- > 0 && stamp != 0;) {
        digits[i] = static_cast<char>('0' + static_cast<int>(stamp % 10));
        stamp /= 10;
    }
    return digits;
}


// The profile's backup folder, checked: a real folder below the root.
Result<fs::path> backup_folder_of(FileSystem& fs, const fs::path& root, const Profile& profile) {
    if (!has_parent(profile.path)) return fail("Profile has no parent");
    const fs::path folder = profile.path.parent_path() / kBackupFolderName;
    auto info = inspect_under_root(fs, root, folder);
    if (!info) return fail(info.error());
    if (!info->is_dir() || info->is_symlink()) return fail("Invalid backup directory");
    return folder;
}

// The profile and its settings root, found by key in a fresh listing.
struct Found {
    // The root as open_settings_root() returned it; the later checks use this one, not the
    // caller's path.
    fs::path root;
    Profile profile;
};

Result<Found> find_by_key(FileSystem& fs, const fs::path& settings_root, std::string_view key) {
    auto root = open_settings_root(fs, settings_root);
    if (!root) return fail(root.error());
    auto listing = list_profiles(fs, *root);
    if (!listing) return fail(listing.error());
    auto profile = find_profile(*listing, key);
    if (!profile) return fail(profile.error());
    return Found{*root, std::move(*profile)};
}

// The bytes written are the ones verify_backup() read and checked, taken from memory. Reading the
// file again for the replacement could bring in bytes that were never checked.
Result<fs::path> restore_from(FileSystem& fs, const Found& found, const fs::path& backup) {
    auto snapshot = verify_backup(fs, found.root, found.profile, backup);
    if (!snapshot) return fail(snapshot.error());
    auto replaced = replace_profiles(fs, found.root, std::nullopt, {found.profile}, {std::move(snapshot->contents)});
    if (!replaced) return fail(replaced.error());
    return backup;
}

}  // namespace

// Works in a fixed order: check the folders, reserve the manifest's name, write and flush the
// backup, fill and flush the manifest, flush the folder, verify. If it stops midway, the manifest
// is missing or incomplete, and verify_backup() refuses the backup.
Result<fs::path> create_backup(FileSystem& fs, const fs::path& root, const Profile& profile,
                               const ProfileSnapshot& snapshot) {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    // A negative count would become a huge stamp in the unsigned cast below and rank as the newest
    // backup.
    if (ns < 0) return fail("System time is before 1970-01-01");
    // Keeps the names of two backups with the same stamp apart.
    const std::string uuid = new_uuid_v4();

    if (!has_parent(profile.path)) return fail("Profile has no parent");
    const fs::path parent = profile.path.parent_path();
    auto parent_info = inspect_under_root(fs, root, parent);
    if (!parent_info) return fail(parent_info.error());
    if (!parent_info->is_dir() || parent_info->is_symlink()) return fail("Invalid target parent");

    const fs::path folder = parent / kBackupFolderName;
    auto made = fs.make_dir(folder);
    if (!made) return fail(Error("Cannot create backup directory").caused_by(made.error()));
    // Checked after make_dir(), which also succeeds without creating anything, so what stands at
    // this path may be older than this call.
    auto folder_info = inspect_under_root(fs, root, folder);
    if (!folder_info) return fail(folder_info.error());
    if (!folder_info->is_dir() || folder_info->is_symlink()) return fail("Invalid backup directory");
    if (*made) {
        // The new folder's entry is durable before anything in it is.
        if (auto synced = fs.sync_dir(parent); !synced) return fail(synced.error());
    }

    const std::string file_name = profile.path.filename().native();
    if (!is_utf8(file_name)) return fail("Invalid profile filename");
    const fs::path backup = folder / (file_name + "." + stamp_text(static_cast<BackupStamp>(ns)) + "." + uuid + ".bak");
    const fs::path manifest = manifest_path(backup);

    // Created before the backup, so a manifest name that cannot be had ends the call before any
    // profile bytes are written.
    auto manifest_fd = fs.create(manifest);
    if (!manifest_fd) return fail(Error("Cannot reserve backup manifest").caused_by(manifest_fd.error()));
    OpenFile manifest_file(fs, *manifest_fd);

    // Gathers the failures of all these steps under one message. The permissions are set before
    // the sync so that it covers them too, and the explicit close() lets its error be reported.
    auto written = [&]() -> Result<> {
        auto created = fs.create(backup);
        if (!created) return fail(created.error());
        OpenFile backup_file(fs, *created);
        if (auto w = write_all(fs, backup_file.fd(), snapshot.contents); !w) return w;
        if (auto m = fs.set_mode(backup_file.fd(), snapshot.attributes); !m) return m;
        if (auto s = fs.sync(backup_file.fd()); !s) return s;
        return backup_file.close();
    }();
    if (!written) {
        return fail(Error("Cannot create backup (existing files are never overwritten)").caused_by(written.error()));
    }

    // Built from the snapshot in memory, not from the file just written, so the verification below
    // compares the bytes on disk with the ones that were meant to be there.
    if (auto w = write_all(fs, manifest_file.fd(), backup_manifest_text(profile.key, snapshot.contents)); !w) {
        return fail(w.error());
    }
    if (auto s = fs.sync(manifest_file.fd()); !s) return fail(s.error());
    // Both names are durable before the first target is replaced.
    if (auto s = fs.sync_dir(folder); !s) return fail(s.error());

    // A backup that does not read back correctly makes the call fail, so the caller gets no path
    // to rely on.
    if (auto verified = verify_backup(fs, root, profile, backup); !verified) return fail(verified.error());
    if (auto closed = manifest_file.close(); !closed) return fail(closed.error());
    return backup;
}

// Rebuilds the manifest from the profile's key and the bytes just read, and compares the whole
// text. Another profile's backup differs in the key line, a shortened one in the size line, and a
// changed one of equal length in the hash line.
Result<ProfileSnapshot> verify_backup(FileSystem& fs, const fs::path& root, const Profile& profile,
                                      const fs::path& backup) {
    if (!parse_backup_name(profile.path, backup)) return fail("Invalid backup filename");
    auto snapshot = read_profile(fs, root, backup);
    if (!snapshot) return fail(snapshot.error());
    const fs::path manifest = manifest_path(backup);
    auto info = inspect_under_root(fs, root, manifest);
    if (!info) return fail(info.error());
    // The size is tested before the read, so an oversized file is not loaded just to be refused.
    if (info->size > MAX_MANIFEST_BYTES) return fail("Oversized backup manifest");
    auto text = read_profile(fs, root, manifest);
    if (!text) return fail(text.error());
    if (text->contents != backup_manifest_text(profile.key, snapshot->contents)) {
        return fail("Backup manifest or checksum does not match: " + backup.string());
    }
    return snapshot;
}

// Judges the newest backup by the stamp in its name, not by file times. If that backup fails
// verification the restore fails; it does not fall back to an older one.
Result<fs::path> restore_latest_backup(FileSystem& fs, const fs::path& settings_root, std::string_view key) {
    auto found = find_by_key(fs, settings_root, key);
    if (!found) return fail(found.error());
    auto folder = backup_folder_of(fs, found->root, found->profile);
    if (!folder) return fail(folder.error());

    auto reader = fs.open_dir(*folder);
    if (!reader) return fail(reader.error());
    std::vector<std::pair<BackupStamp, fs::path>> candidates;
    std::uint64_t read = 0;
    for (;;) {
        auto entry = (*reader)->next();
        if (!entry) return fail(entry.error());
        if (!*entry) break;
        // Counts every entry, manifests and foreign files included, so the limit bounds the scan
        // itself and not just the matches.
        if (++read > MAX_TREE_ENTRIES) return fail("Backup directory exceeds entry limit");
        const fs::path path = *folder / **entry;
        // Manifests drop out here, since their names do not end in ".bak".
        if (auto stamp = parse_backup_name(found->profile.path, path)) candidates.emplace_back(*stamp, path);
    }
    std::sort(candidates.begin(), candidates.end());
    if (candidates.empty()) return fail("No matching backup exists");
    // After sorting, a tie for the newest can only be in the last two places. Stamps 5, 7, 7 are
    // refused, because nothing tells which 7 is later; 5, 5, 7 restores the 7.
    if (candidates.size() > 1 && candidates[candidates.size() - 2].first == candidates.back().first) {
        return fail("Ambiguous latest backup timestamp");
    }
    return restore_from(fs, *found, candidates.back().second);
}

// Takes the caller's path without searching the folder. The parent check ties it to this profile's
// folder, and restore_from() still checks its name and manifest.
Result<fs::path> restore_backup(FileSystem& fs, const fs::path& settings_root, std::string_view key,
                                const fs::path& backup) {
    auto found = find_by_key(fs, settings_root, key);
    if (!found) return fail(found.error());
    auto folder = backup_folder_of(fs, found->root, found->profile);
    if (!folder) return fail(folder.error());
    // Only a backup of this profile's own folder is ever restored.
    if (!same_path(backup.parent_path(), *folder)) return fail("Invalid backup directory");
    return restore_from(fs, *found, backup);
}

}  // namespace tavrik::tools::profiles
