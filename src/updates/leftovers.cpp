/*
 * Keeps a JSON list of folders still to be removed, on a best-effort basis: reading drops what it
 * cannot use instead of failing. note_leftover() reads the list, adds one folder and writes it
 * back whole, so entries that reading refused also vanish from the file.
 */
#include "updates/leftovers.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "core/files.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text_trim.h"
#include "updates/bundle.h"
#include "updates/constants.h"
#include "updates/disk.h"
#include "updates/path_text.h"

namespace tavrik::updates {

namespace fs = std::filesystem;

fs::path leftovers_path(const fs::path& updates_dir) { return updates_dir / "leftovers.json"; }

namespace {

// Guards what a later removal may touch: /opt/.tavrik-tools-backup-U passes, /opt/tools does not.
// The prefixes must stay equal to those InstallJournal's folder methods use, or real leftovers are
// dropped on reading.
bool is_installation_folder(const fs::path& path) {
    const std::string name = path.filename().string();
    return path.is_absolute() &&
           (name.starts_with(".tavrik-tools-update-") || name.starts_with(".tavrik-tools-backup-") ||
            name.starts_with(".tavrik-tools-failed-"));
}

}  // namespace

std::vector<fs::path> read_leftovers(const fs::path& updates_dir) {
    std::vector<fs::path> paths;
    auto text = read_file_if_present(leftovers_path(updates_dir), kManifestLimit);
    if (!text || !*text) return paths;
    const json::Value list = json::Value::parse(**text, nullptr, false);
    if (!list.is_array()) return paths;
    // Each entry is judged alone, so a bad one costs only itself. Both forms that
    // write_leftovers() produces are understood: a plain string and an object holding "path".
    for (const auto& item : list) {
        std::optional<fs::path> path;
        if (item.is_string()) path = fs::path(item.get<std::string>());
        if (item.is_object()) path = path_field(item, "path");
        if (path && is_installation_folder(*path)) paths.push_back(*path);
    }
    return paths;
}

Result<> write_leftovers(const fs::path& updates_dir, const std::vector<fs::path>& paths) {
    const fs::path listed = leftovers_path(updates_dir);
    if (paths.empty()) {
        // A list already gone is the wanted end state, so ENOENT passes.
        if (::unlink(listed.c_str()) != 0 && errno != ENOENT) {
            return fail(disk::step_error("无法删除待清理目录的记录 " + shown_path(listed), errno));
        }
        return {};
    }
    json::Value list = json::Value::array();
    for (const auto& path : paths) {
        // JSON strings are UTF-8, while a Linux path may hold other bytes; those go through
        // put_path() so that the path survives the round trip.
        if (text::is_valid_utf8(path.native())) {
            list.push_back(path.native());
        } else {
            json::Value item = json::Value::object();
            put_path(item, "path", path);
            list.push_back(std::move(item));
        }
    }
    auto written = files::replace_file(listed, record_text(list));
    if (!written) return fail(disk::step_failed("无法记录待清理的目录 " + shown_path(listed), written.error()));
    return {};
}

void note_leftover(const fs::path& updates_dir, const fs::path& folder) {
    auto paths = read_leftovers(updates_dir);
    // Path equality compares the text without touching the disk, and a folder already listed saves
    // the rewrite.
    if (std::find(paths.begin(), paths.end(), folder) != paths.end()) return;
    paths.push_back(folder);
    if (auto written = write_leftovers(updates_dir, paths); !written) {
        log::warn(kLogTarget, "could not keep a folder for later removal",
                  {{"path", folder.string()}, {"error", written.error().full_text()}});
    }
}

}  // namespace tavrik::updates
