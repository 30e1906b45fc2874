/*
 * Finds the offline translator's files and tells whether they are in place, asking the disk anew
 * on each call. Functions that take OfflineRoots work from the folders given there, while the
 * overloads without arguments gather them afresh from the running system. The on/off switch is a
 * marker file: switching it on depends on offline_model_ready, but reading it does not test the
 * model again.
 */
#include "tools/offline/model_files.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "core/data_dir.h"
#include "core/files.h"

namespace tavrik::tools::offline {

namespace {

std::optional<fs::path> home_folder() {
    // An empty HOME counts as unset, so the password database decides then too.
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return fs::path(home);
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return fs::path(entry->pw_dir);
    }
    return std::nullopt;
}

std::optional<fs::path> exe_folder() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return std::nullopt;
    return exe.parent_path();
}

}  // namespace

// The values go in by position: exe_dir and home share a type, so swapping them would still
// compile.
OfflineRoots OfflineRoots::current() { return OfflineRoots{tavrik::data_dir(), exe_folder(), home_folder()}; }

fs::path offline_dir() { return data_dir() / "offline-translation"; }

bool is_existing_file(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    return !ec && fs::exists(status) && !fs::is_directory(status);
}

bool offline_translation_enabled(const OfflineRoots& roots) {
    std::error_code ec;
    return fs::exists(roots.base() / "enabled", ec) && !ec;
}

bool offline_translation_enabled() { return offline_translation_enabled(OfflineRoots::current()); }

Result<> set_offline_translation_enabled(const OfflineRoots& roots, bool enabled) {
    const fs::path marker = roots.base() / "enabled";
    if (enabled) {
        if (!offline_model_ready(roots)) return fail("请先下载离线模型");
        auto file = files::open_regular(marker, files::Access::Write);
        if (!file) return fail(Error("无法开启离线翻译").caused_by(file.error()));
        return {};
    }
    std::error_code ec;
    fs::remove(marker, ec);
    // A missing marker (or base folder) is already off; anything else is a failure.
    if (ec && ec != std::errc::no_such_file_or_directory) {
        return fail(Error("无法关闭离线翻译").caused_by(errno_error(ec.value())));
    }
    return {};
}

bool offline_model_ready(const OfflineRoots& roots) {
    // This test matters for the fallback path, which offline_python_path returns without looking.
    if (!is_existing_file(offline_python_path(roots, roots.base()))) return false;
    const fs::path model = roots.model_dir();
    // Only existence counts, not content; "ready" is made once install_offline_model's test
    // translation has passed.
    for (const char* name : {"ready", "model/model.bin", "model/config.json", "model/shared_vocabulary.json",
                             "sentencepiece.model", "metadata.json"}) {
        if (!is_existing_file(model / name)) return false;
    }
    return true;
}

bool offline_model_ready() { return offline_model_ready(OfflineRoots::current()); }

fs::path offline_python_path(const OfflineRoots& roots, const fs::path& base) {
    if (roots.exe_dir) {
        fs::path packaged = *roots.exe_dir / "translator" / "bin" / "python3";
        if (is_existing_file(packaged)) return packaged;
    }
    return base / "runtime" / "bin" / "python";
}

// Whole components are compared, so "/a/bc" is not inside "/a/b", while a folder is inside itself.
// Nothing is looked up on disk.
bool path_inside(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        // "/a/b/" splits into "/", "a", "b" and an empty last part; without this stop "/a/b/c"
        // would fail by comparing "c" with it.
        if (f->empty() && std::next(f) == folder.end()) break;  // a trailing separator
        if (p == path.end() || *p != *f) return false;
    }
    return true;
}

fs::path uv_program(const OfflineRoots& roots) {
    if (roots.home) {
        fs::path tool = *roots.home / ".local" / "bin" / "uv";
        if (is_existing_file(tool)) return tool;
    }
    return "uv";
}

std::string_view requirements_text() {
    return "ctranslate2==4.8.2\r\nsentencepiece==0.2.1\r\nnumpy==2.2.6\r\nPyYAML==6.0.4\r\n";
}

}  // namespace tavrik::tools::offline
