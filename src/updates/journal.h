#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/error.h"

// The record of an installation that has begun to move folders and not yet ended: written
// to tools-updates/unfinished-install.json before the install folder is swapped, updated when
// the new version's health run has decided, removed once the new version is kept or the old
// one is back. It names both sides (the version installed before and the new one) and the
// folders, so whoever finds it (the program that began the installation, the new version, a
// third one) finishes it from the record and the folders' own bundle.json alone.
namespace tavrik::updates {

// What the new version's health run has shown so far.
enum class Health {
    Unknown,  // not run yet, or its run was cut short
    Passed,   // the new version stays
    Failed,   // the new version failed: the old one goes back and the new one is rejected
};

struct InstallJournal {
    std::string old_version;        // the version installed before (the installing program's)
    std::string new_version;        // the version being installed
    std::filesystem::path install;  // the canonical install folder
    std::string uuid;               // names its update, backup and failed folders
    Health health = Health::Unknown;
    std::string failure;  // with Failed: what the user reads of the failed run

    std::filesystem::path update_folder() const;
    std::filesystem::path backup_folder() const;
    std::filesystem::path failed_folder() const;
};

// A version-4 UUID in its lower-case hyphenated form: nothing else may name sibling folders.
bool is_install_uuid(const std::string& text);
// A semantic version.
bool is_version(const std::string& text);

std::filesystem::path journal_path(const std::filesystem::path& updates_dir);
// Where a damaged record is kept once an installation was decided without it: beside
// install.log, replacing an older one.
std::filesystem::path damaged_journal_path(const std::filesystem::path& updates_dir);

// Writes the record in one step (flushed, with its folder).
Result<> write_install_journal(const std::filesystem::path& updates_dir, const InstallJournal& journal);

// What is at the record's place.
struct JournalRead {
    enum class State {
        None,     // no record: nothing is unfinished
        Record,   // `journal` is the record
        Damaged,  // a file whose content is no record (or too long to be one)
    };
    State state = State::None;
    InstallJournal journal;
};
// Reads the record. A record that cannot be read (the disk, something other than a file at
// its place) is an error, "无法读取安装进度记录" with the cause, and stays for the next run.
Result<JournalRead> read_install_journal(const std::filesystem::path& updates_dir);
// Removes the record and flushes the folder; a missing record is no error.
Result<> clear_install_journal(const std::filesystem::path& updates_dir);
// Moves a damaged record to damaged_journal_path() and flushes the folder.
Result<> set_damaged_journal_aside(const std::filesystem::path& updates_dir);

}  // namespace tavrik::updates
