#include "updates/journal.h"

#include <unistd.h>

#include <cerrno>

#include "core/files.h"
#include "core/json.h"
#include "updates/bundle.h"
#include "updates/disk.h"

namespace tavrik::updates {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kJournalLimit = 65'536;

// A version-4 UUID in its lower-case hyphenated form: nothing else may name sibling folders.
bool is_uuid(const std::string& text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

fs::path sibling(const InstallJournal& journal, const char* prefix) {
    return journal.install.parent_path() / (std::string(prefix) + journal.uuid);
}

}  // namespace

fs::path InstallJournal::update_folder() const { return sibling(*this, ".tavrik-tools-update-"); }
fs::path InstallJournal::backup_folder() const { return sibling(*this, ".tavrik-tools-backup-"); }
fs::path InstallJournal::failed_folder() const { return sibling(*this, ".tavrik-tools-failed-"); }

fs::path journal_path(const fs::path& updates_dir) { return updates_dir / "unfinished-install.json"; }

Result<> write_install_journal(const fs::path& updates_dir, const InstallJournal& journal) {
    json::Value record = json::Value::object();
    record["version"] = journal.version;
    record["install"] = journal.install.string();
    record["uuid"] = journal.uuid;
    auto written = files::replace_file(journal_path(updates_dir),
                                       record.dump(-1, ' ', false, json::Value::error_handler_t::strict));
    if (!written) return fail(Error("无法记录安装进度").caused_by(written.error()));
    return {};
}

Result<std::optional<InstallJournal>> read_install_journal(const fs::path& updates_dir) {
    const fs::path path = journal_path(updates_dir);
    if (!disk::exists(path)) return std::optional<InstallJournal>{};
    auto text = read_file_limited(path, kJournalLimit);
    if (!text) return fail(Error("无法读取安装进度记录").caused_by(text.error()));
    const json::Value record = json::Value::parse(*text, nullptr, false);
    InstallJournal journal;
    if (record.is_object() && record.contains("version") && record["version"].is_string() &&
        record.contains("install") && record["install"].is_string() && record.contains("uuid") &&
        record["uuid"].is_string()) {
        journal.version = record["version"].get<std::string>();
        journal.install = record["install"].get<std::string>();
        journal.uuid = record["uuid"].get<std::string>();
    }
    if (!is_uuid(journal.uuid) || !journal.install.is_absolute() || journal.install.parent_path() == journal.install ||
        journal.version.empty()) {
        return fail("安装进度记录已损坏");
    }
    return std::optional<InstallJournal>(std::move(journal));
}

Result<> clear_install_journal(const fs::path& updates_dir) {
    if (::unlink(journal_path(updates_dir).c_str()) != 0 && errno != ENOENT) {
        return fail(disk::step_error("无法删除安装进度记录", errno));
    }
    return disk::fsync_path(updates_dir);
}

}  // namespace tavrik::updates
