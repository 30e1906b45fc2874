/*
 * Keeps the progress of one installation as a JSON record and sorts whatever lies at its place
 * into none, a record or damaged. Writing replaces the record whole. Reading accepts the fields
 * together or not at all, because the uuid and the install path later become folder names through
 * sibling(). Clearing the record or setting it aside ends with a flush of the folder, so that the
 * change outlasts a power cut.
 */
#include "updates/journal.h"

#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "core/error_text.h"
#include "core/files.h"
#include "core/json.h"
#include "core/semver.h"
#include "updates/bundle.h"
#include "updates/disk.h"
#include "updates/json_fields.h"
#include "updates/path_text.h"

namespace tavrik::updates {

namespace fs = std::filesystem;

namespace {

// The result lies beside the install folder: /opt/tools with uuid U and the update prefix gives
// /opt/.tavrik-tools-update-U. With a trailing slash parent_path() would be the install folder
// itself, which is why read_install_journal() refuses such a path.
fs::path sibling(const InstallJournal& journal, const char* prefix) {
    return journal.install.parent_path() / (std::string(prefix) + journal.uuid);
}

const char* health_word(Health health) {
    switch (health) {
        case Health::Unknown:
            return "unknown";
        case Health::Passed:
            return "passed";
        case Health::Failed:
            return "failed";
    }
    return "unknown";
}

// Compares against health_word(), so reading and writing share one spelling. A new Health value
// must join this list too, or records holding it read as damaged.
std::optional<Health> health_of(const std::string& word) {
    for (Health health : {Health::Unknown, Health::Passed, Health::Failed}) {
        if (word == health_word(health)) return health;
    }
    return std::nullopt;
}

}  // namespace

// Lower-case hex digits and hyphens leave no room for a slash or a dot, so a uuid read from the
// file cannot lead sibling() out of the parent folder.
bool is_install_uuid(const std::string& text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

bool is_version(const std::string& text) { return SemVer::parse(text).has_value(); }

fs::path InstallJournal::update_folder() const { return sibling(*this, ".tavrik-tools-update-"); }
fs::path InstallJournal::backup_folder() const { return sibling(*this, ".tavrik-tools-backup-"); }
fs::path InstallJournal::failed_folder() const { return sibling(*this, ".tavrik-tools-failed-"); }

fs::path journal_path(const fs::path& updates_dir) { return updates_dir / "unfinished-install.json"; }
fs::path damaged_journal_path(const fs::path& updates_dir) { return updates_dir / "unfinished-install.damaged.json"; }

// The caller must bring fields that read_install_journal() accepts: equal versions or a relative
// install path would be written here and come back as Damaged.
Result<> write_install_journal(const fs::path& updates_dir, const InstallJournal& journal) {
    json::Value record = json::Value::object();
    record["old_version"] = journal.old_version;
    record["new_version"] = journal.new_version;
    put_path(record, "install", journal.install);
    record["uuid"] = journal.uuid;
    record["health"] = health_word(journal.health);
    record["failure"] = journal.failure;
    const fs::path path = journal_path(updates_dir);
    auto written = files::replace_file(path, record_text(record));
    if (!written) return fail(disk::step_failed("无法记录安装进度 " + shown_path(path), written.error()));
    return {};
}

Result<JournalRead> read_install_journal(const fs::path& updates_dir) {
    auto text = read_file_if_present(journal_path(updates_dir), kRecordLimit);
    // Must precede the general error below: a file over the limit is damaged content, while
    // another read failure says nothing about the content.
    if (!text && text.error().message() == kFileTooLarge) return JournalRead{JournalRead::State::Damaged, {}};
    if (!text) {
        return fail(disk::step_failed("无法读取安装进度记录 " + shown_path(journal_path(updates_dir)), text.error()));
    }
    if (!*text) return JournalRead{};
    const JournalRead damaged{JournalRead::State::Damaged, {}};
    // With exceptions off, broken JSON gives a discarded value. That is no object, so text_field()
    // finds nothing and the record ends as damaged.
    const json::Value record = json::Value::parse(**text, nullptr, false);
    auto text_of = [&](const char* key) { return text_field(record, key); };
    const auto old_version = text_of("old_version");
    const auto new_version = text_of("new_version");
    const auto install = path_field(record, "install");
    const auto uuid = text_of("uuid");
    const auto health = text_of("health");
    const auto failure = text_of("failure");
    if (!old_version || !new_version || !install || !uuid || !health || !failure || !health_of(*health) ||
        !is_version(*old_version) || !is_version(*new_version) || *old_version == *new_version ||
        !is_install_uuid(*uuid)) {
        return damaged;
    }
    // Positional, in the order of InstallJournal's fields: swapped strings would still compile.
    InstallJournal journal{*old_version, *new_version, *install, *uuid, *health_of(*health), *failure};
    // Refuses "tools", which depends on the working directory, "/", which is its own parent, and
    // "/opt/tools/", whose filename is empty.
    if (!journal.install.is_absolute() || journal.install.parent_path() == journal.install ||
        journal.install.filename().empty()) {
        return damaged;
    }
    return JournalRead{JournalRead::State::Record, std::move(journal)};
}

Result<> clear_install_journal(const fs::path& updates_dir) {
    // ENOENT counts as done, so the call can be repeated; the flush below runs then too and covers
    // a removal whose own flush failed.
    if (::unlink(journal_path(updates_dir).c_str()) != 0 && errno != ENOENT) {
        return fail(disk::step_error("无法删除安装进度记录 " + shown_path(journal_path(updates_dir)), errno));
    }
    return disk::fsync_path(updates_dir);
}

Result<> set_damaged_journal_aside(const fs::path& updates_dir) {
    // Unlike clearing, this fails when there is no record, since rename() needs a source.
    if (::rename(journal_path(updates_dir).c_str(), damaged_journal_path(updates_dir).c_str()) != 0) {
        return fail(disk::step_error("无法另存损坏的安装进度记录", errno));
    }
    return disk::fsync_path(updates_dir);
}

}  // namespace tavrik::updates
