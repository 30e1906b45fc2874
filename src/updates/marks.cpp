/*
 * Keeps one small JSON record per install folder saying which new version still waits for its
 * health run, and answers whether a folder still holds that version. The file name is derived from
 * the folder's path, so writing, reading and clearing find the same place without an index. The
 * record also stores the path itself, and reading checks the two against each other. Missing,
 * damaged and unreadable are kept apart throughout: missing means nothing waits, damaged means
 * something may, and unreadable is an error.
 */
#include "updates/marks.h"

#include <sodium.h>
#include <unistd.h>

#include <cerrno>

#include "core/files.h"
#include "core/json.h"
#include "updates/bundle.h"
#include "updates/constants.h"
#include "updates/disk.h"
#include "updates/journal.h"
#include "updates/json_fields.h"
#include "updates/manifest.h"
#include "updates/path_text.h"

namespace tavrik::updates {

namespace fs = std::filesystem;

namespace {

// mark_path() builds names with this prefix and unchecked_marks() filters by it. With another
// prefix, marks already on disk would no longer be found.
constexpr std::string_view kMarkPrefix = "unchecked-";

}  // namespace

// Sorts what it finds into a state and returns an error only when the disk fails, because
// holds_unchecked() treats Absent and Invalid alike but has to pass a failure on.
Result<ManifestLook> look_at_manifest(const fs::path& folder) {
    const fs::path path = folder / "bundle.json";
    auto kind = disk::look(path);
    if (!kind) return fail(kind.error());
    if (*kind == disk::Kind::Absent) return ManifestLook{};
    if (*kind != disk::Kind::File) return ManifestLook{ManifestLook::State::Invalid, {}};
    // The file can vanish or be replaced after the look above, so the hashing step sorts its own
    // errors into Absent and Invalid again.
    auto digest = hash_file_limited(path, kBundleManifestLimit);
    if (!digest) {
        if (digest.error().cause() == ErrorCause::MissingFile) return ManifestLook{};
        const std::string& message = digest.error().message();
        // These two causes are told apart by message text alone. If hashing reported them in other
        // words, an Invalid manifest would turn into an error.
        if (message == kWrongFileType || message == kFileTooLarge)
            return ManifestLook{ManifestLook::State::Invalid, {}};
        return fail(digest.error());
    }
    return ManifestLook{ManifestLook::State::Present, {digest->sha256, digest->size}};
}

// The name takes the first 16 hex digits (8 bytes) of the SHA-256 of the path's bytes, 31
// characters in all whatever the path's length. The bytes count exactly: "/opt/a" and "/opt/a/"
// give different names, which is why callers pass the canonical form.
fs::path mark_path(const fs::path& updates_dir, const fs::path& install) {
    const std::string text = install.string();
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    const std::string hex = to_hex(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
    return updates_dir / (std::string(kMarkPrefix) + hex.substr(0, 16) + ".json");
}

// Replaces whatever mark the folder had, so a caller that wants to keep the list of checked copies
// must pass it in again, as note_checked_copy() does.
Result<> write_unchecked_mark(const fs::path& updates_dir, const UncheckedMark& mark) {
    json::Value manifest = json::Value::object();
    manifest["sha256"] = mark.manifest.sha256;
    manifest["size"] = mark.manifest.size;
    json::Value record = json::Value::object();
    put_path(record, "install", mark.install);
    record["old_version"] = mark.old_version;
    record["new_version"] = mark.new_version;
    record["uuid"] = mark.uuid;
    record["manifest"] = std::move(manifest);
    // The field is left out when there are no copies; the reader takes a missing field as an empty
    // list.
    if (!mark.checked_copies.empty()) {
        json::Value copies = json::Value::array();
        for (const auto& copy : mark.checked_copies) {
            // Each copy is an object and not a bare string, so that put_path() can choose the
            // hexadecimal form for it too.
            json::Value item = json::Value::object();
            put_path(item, "install", copy);
            copies.push_back(std::move(item));
        }
        record["checked_copies"] = std::move(copies);
    }
    const fs::path path = mark_path(updates_dir, mark.install);
    auto written = files::replace_file(path, record_text(record));
    if (!written) return fail(disk::step_failed("无法记录新版本的检查标记 " + shown_path(path), written.error()));
    return {};
}

namespace {

// The mark at `path`: the mark of `install`, or of whichever folder it names when `install` is
// empty (a mark at another folder's place is damaged). Anything but a regular file there is a
// damaged mark: something put into the folder may not have passed.
Result<MarkRead> read_mark_at(const fs::path& updates_dir, const fs::path& path, const fs::path& install) {
    const MarkRead damaged{MarkRead::State::Damaged, {}};
    auto kind = disk::look(path);
    if (!kind) return fail(disk::step_failed("无法读取新版本的检查标记 " + shown_path(path), kind.error()));
    if (*kind == disk::Kind::Absent) return MarkRead{};
    // A folder or other special file here counts as damaged and not as absent, so
    // holds_unchecked() answers true for it.
    if (*kind != disk::Kind::File) return damaged;
    auto text = read_file_limited(path, kRecordLimit);
    // Gone since it was looked at: no mark now.
    if (!text && text.error().cause() == ErrorCause::MissingFile) return MarkRead{};
    if (!text && (text.error().message() == kFileTooLarge || text.error().message() == kWrongFileType)) {
        return damaged;
    }
    if (!text) return fail(disk::step_failed("无法读取新版本的检查标记 " + shown_path(path), text.error()));
    // Parsing without exceptions gives a discarded value for broken JSON. It is no object, so
    // path_field() finds no folder in it and the mark ends up damaged.
    const json::Value record = json::Value::parse(*text, nullptr, false);
    auto text_of = [&](const char* key) { return text_field(record, key); };
    // The folder read here is hashed again below and must lead back to `path`. A mark file copied
    // or renamed to another folder's place fails that test even when `install` is empty.
    const auto folder = path_field(record, "install");
    const auto old_version = text_of("old_version");
    const auto new_version = text_of("new_version");
    const auto uuid = text_of("uuid");
    // A mark of another folder at this one's place is no mark of this one's.
    if (!folder || (!install.empty() && *folder != install) || mark_path(updates_dir, *folder) != path ||
        !old_version || !new_version || !uuid || !is_version(*old_version) || !is_version(*new_version) ||
        !is_install_uuid(*uuid) || !record.contains("manifest") || !record["manifest"].is_object()) {
        return damaged;
    }
    const json::Value& manifest = record["manifest"];
    const auto sha256 = text_field(manifest, "sha256");
    // Only a non-negative whole number is a size; -1, 1.5 or "12" makes the mark damaged.
    if (!sha256 || !manifest.contains("size") || !manifest["size"].is_number_unsigned()) return damaged;
    std::vector<fs::path> copies;
    if (record.contains("checked_copies")) {
        if (!record["checked_copies"].is_array()) return damaged;
        // One unreadable entry damages the whole mark; skipping it would silently forget a copy
        // that has passed.
        for (const auto& item : record["checked_copies"]) {
            auto copy = path_field(item, "install");
            if (!copy) return damaged;
            copies.push_back(*copy);
        }
    }
    return MarkRead{MarkRead::State::Mark,
                    {*folder,
                     *old_version,
                     *new_version,
                     *uuid,
                     {*sha256, manifest["size"].get<std::uint64_t>()},
                     std::move(copies)}};
}

}  // namespace

Result<MarkRead> read_unchecked_mark(const fs::path& updates_dir, const fs::path& install) {
    return read_mark_at(updates_dir, mark_path(updates_dir, install), install);
}

// Used to search all folders. One mark that cannot be read fails the whole listing, so a caller
// doesn't mistake a partial list for a full one.
Result<std::vector<MarkRead>> unchecked_marks(const fs::path& updates_dir) {
    std::vector<MarkRead> marks;
    std::error_code ec;
    fs::directory_iterator it(updates_dir, ec);
    if (ec == std::errc::no_such_file_or_directory) return marks;
    if (ec) return fail(disk::step_failed("无法列出新版本的检查标记 " + shown_path(updates_dir), errno_error(ec)));
    // A failing increment makes the iterator equal to the end, so the loop just stops; the check
    // of `ec` after it tells an error from a finished listing.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(kMarkPrefix) || !name.ends_with(".json")) continue;
        // No folder is known in advance, so the mark's own path is accepted if it hashes to this
        // file name.
        auto read = read_mark_at(updates_dir, it->path(), {});
        if (!read) return fail(read.error());
        // None means the file vanished between listing and reading. Damaged marks are kept for the
        // caller to judge.
        if (read->state != MarkRead::State::None) marks.push_back(std::move(*read));
    }
    if (ec) return fail(disk::step_failed("无法列出新版本的检查标记 " + shown_path(updates_dir), errno_error(ec)));
    return marks;
}

Result<> clear_unchecked_mark(const fs::path& updates_dir, const fs::path& install) {
    const fs::path path = mark_path(updates_dir, install);
    // Built before unlink(), so that no other call can change errno before it is read.
    const std::string step = "无法删除新版本的检查标记 " + shown_path(path);
    if (::unlink(path.c_str()) != 0) {
        if (errno == ENOENT) return {};
        // A damaged mark may be a folder.
        if (errno != EISDIR) return fail(disk::step_error(step, errno));
        if (auto removed = disk::remove_tree(path); !removed) return fail(disk::step_failed(step, removed.error()));
    }
    // Flushing the folder makes the removal last through a crash; otherwise the mark could come
    // back and hold back a version that has passed.
    return disk::fsync_path(updates_dir);
}

// A doubtful state counts as unchecked: a damaged mark gives true without looking at the folder,
// and a missing or invalid bundle.json gives true as well.
Result<bool> holds_unchecked(const MarkRead& read, const fs::path& install) {
    if (read.state == MarkRead::State::None) return false;
    if (read.state == MarkRead::State::Damaged) return true;
    auto manifest = look_at_manifest(install);
    if (!manifest) return fail(disk::step_failed("无法读取已安装程序的清单", manifest.error()));
    // A folder that lost the installation's bundle.json holds no version that passed.
    if (manifest->state != ManifestLook::State::Present) return true;
    // Both hash and size must match. A folder whose bundle.json has since been replaced by another
    // gives false, though the mark still exists.
    return manifest->identity == read.mark.manifest;
}

}  // namespace tavrik::updates
