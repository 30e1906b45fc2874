#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/error.h"

// The record of an installation that has begun to move folders and not yet decided: written
// to tools-updates/unfinished-install.json before the install folder is swapped, removed once
// the new version has passed its health run or the old one is back. Finding it means a helper
// was killed in between; the next helper finishes that installation first.
namespace tavrik::updates {

struct InstallJournal {
    std::string version;            // the version being installed
    std::filesystem::path install;  // the canonical install folder
    std::string uuid;               // names its update, backup and failed folders

    std::filesystem::path update_folder() const;
    std::filesystem::path backup_folder() const;
    std::filesystem::path failed_folder() const;
};

std::filesystem::path journal_path(const std::filesystem::path& updates_dir);

// Writes the record in one step (flushed, with its folder).
Result<> write_install_journal(const std::filesystem::path& updates_dir, const InstallJournal& journal);
// The record, or none when there is no file. A damaged record is an error.
Result<std::optional<InstallJournal>> read_install_journal(const std::filesystem::path& updates_dir);
// Removes the record and flushes the folder; a missing record is no error.
Result<> clear_install_journal(const std::filesystem::path& updates_dir);

}  // namespace tavrik::updates
