#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"

// The mark of a version that an installation put into an install folder and that has not yet
// passed its health run there: one file per canonical install folder in tools-updates,
// written before the folders are swapped and removed once the new version has passed its
// health run in that folder or is no longer there. A program of that folder opens only when
// its folder has no such mark for what it holds, whatever became of the installation's record.
// A version that the user unpacked there writes no mark, and where its bundle.json is another
// than the one the installation left (another version, another program file name) it is not
// held back; the same version unpacked again has its health run first.
namespace tavrik::updates {

// The bundle.json an installation left in the install folder, by its content.
struct ManifestIdentity {
    std::string sha256;
    std::uint64_t size = 0;

    bool operator==(const ManifestIdentity&) const = default;
};

// What is at a folder's bundle.json place.
struct ManifestLook {
    enum class State {
        Absent,   // nothing there
        Invalid,  // something that cannot be a manifest: no regular file, or too long
        Present,  // `identity` is the file's
    };
    State state = State::Absent;
    ManifestIdentity identity;
};
// Looks at `folder`/bundle.json; an error when the disk cannot tell.
Result<ManifestLook> look_at_manifest(const std::filesystem::path& folder);

struct UncheckedMark {
    std::filesystem::path install;  // canonical
    std::string old_version;        // the version the installation replaced
    std::string new_version;        // the version it put there
    std::string uuid;               // names the installation's backup, update and failed folders
    ManifestIdentity manifest;      // the new version's bundle.json in the install folder
    // Copies of the folder made while its version waited, where that version has passed its own
    // health run (each copy keeps its outcome; the folder keeps its own).
    std::vector<std::filesystem::path> checked_copies = {};
};

// The mark's place for a canonical install folder.
std::filesystem::path mark_path(const std::filesystem::path& updates_dir, const std::filesystem::path& install);

// Writes the mark in one step (flushed, with its folder).
Result<> write_unchecked_mark(const std::filesystem::path& updates_dir, const UncheckedMark& mark);

struct MarkRead {
    enum class State {
        None,     // no mark: nothing put there waits for its health run
        Mark,     // `mark` is the folder's
        Damaged,  // a file whose content is no mark of this folder: something put there may not have passed
    };
    State state = State::None;
    UncheckedMark mark;
};
// Reads the folder's mark; "无法读取新版本的检查标记" with the cause when it cannot be read.
Result<MarkRead> read_unchecked_mark(const std::filesystem::path& updates_dir, const std::filesystem::path& install);
// Removes the folder's mark and flushes tools-updates; a missing mark is no error.
Result<> clear_unchecked_mark(const std::filesystem::path& updates_dir, const std::filesystem::path& install);
// The marks of every folder (a damaged one names no folder).
Result<std::vector<MarkRead>> unchecked_marks(const std::filesystem::path& updates_dir);

// Whether what `install` holds is the version a mark says has not passed: a bundle.json of the
// same content as the one the installation left there, or none (a damaged mark: whatever is
// there).
Result<bool> holds_unchecked(const MarkRead& read, const std::filesystem::path& install);

}  // namespace tavrik::updates
