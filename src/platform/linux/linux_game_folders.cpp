/*
 * Finds Wine prefixes from a snapshot of the environment taken once. Candidates from the variable,
 * the Steam libraries, the launchers' folders and ~/.wine pass through one filter, which drops
 * missing folders, real paths already taken and prefixes without a clear user folder. The order of
 * the candidates is the order of the result, so it also decides which source a prefix reached
 * twice is listed under. File system errors skip a candidate or fall back to a default instead of
 * throwing.
 */
#include "platform/linux/linux_game_folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "core/log.h"
#include "platform/linux/vdf.h"

namespace tavrik::platform::linux_layer {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "tavrik::platform";

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    // A variable set to nothing counts as unset, so the fallbacks apply to it as well.
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

bool is_dir(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// A single path component that names a child of its folder.
bool is_plain_name(std::string_view name) {
    // The login name is joined to the users folder, so a name such as ".." or "a/b" would lead to
    // some other folder.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

}  // namespace

GameFoldersEnv GameFoldersEnv::from_process() {
    GameFoldersEnv env;
    std::optional<std::string> home = variable("HOME");
    std::optional<std::string> login = variable("USER");
    if (!login) login = variable("LOGNAME");
    // The user database is asked only when the environment lacks one of the two, and fills in only
    // what is missing. The entry's strings point into the buffer, so they are copied before it
    // goes out of scope.
    if (!home || !login) {
        std::vector<char> buffer(16384);
        passwd entry{};
        passwd* found = nullptr;
        if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
            if (!home && found->pw_dir != nullptr && *found->pw_dir != '\0') home = found->pw_dir;
            if (!login && found->pw_name != nullptr && *found->pw_name != '\0') login = found->pw_name;
        }
    }
    if (home) env.home = *home;
    env.login = login;
    if (auto prefix = variable("WINEPREFIX")) env.wineprefix = *prefix;
    if (auto config = variable("XDG_CONFIG_HOME")) env.xdg_config_home = *config;
    return env;
}

std::optional<fs::path> user_folder(const fs::path& prefix, PrefixSource source, const std::optional<std::string>& login) {
    const fs::path users = prefix / "drive_c" / "users";
    if (!is_dir(users)) return std::nullopt;
    // Proton's own user name comes first for Steam prefixes; otherwise the login name is tried,
    // then a sole folder besides Public. With "Public" and "anna" the answer is "anna"; with
    // "anna" and "ben", neither being the login, there is none.
    if (source == PrefixSource::Steam && is_dir(users / "steamuser")) return users / "steamuser";
    if (login && is_plain_name(*login) && is_dir(users / *login)) return users / *login;
    std::optional<fs::path> only;
    std::error_code ec;
    for (fs::directory_iterator it(users, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename() == "Public" || !is_dir(it->path())) continue;
        if (only) return std::nullopt;  // more than one: no way to tell
        only = it->path();
    }
    // After a listing that broke off, a second user folder may have gone unseen, so the one found
    // cannot be relied on.
    if (ec) return std::nullopt;
    return only;
}

std::optional<fs::path> xdg_documents_dir(const GameFoldersEnv& env) {
    if (!env.home) return std::nullopt;
    // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules ask, and ~/.config is
    // used.
    const fs::path config = env.xdg_config_home && env.xdg_config_home->is_absolute() ? *env.xdg_config_home
                                                                                      : *env.home / ".config";
    std::optional<fs::path> chosen;
    // user-dirs.dirs is a short shell fragment; the last valid assignment wins.
    std::ifstream in(config / "user-dirs.dirs");
    std::string line;
    // A file that cannot be opened ends the loop at once and leaves the default; the count bounds
    // the work on a huge one.
    for (int count = 0; count < 1000 && std::getline(in, line); ++count) {
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos) continue;
        std::string_view rest = std::string_view(line).substr(start);
        constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=\"";
        if (!rest.starts_with(kKey)) continue;
        rest.remove_prefix(kKey.size());
        std::string value;
        bool closed = false;
        for (std::size_t i = 0; i < rest.size(); ++i) {
            // A backslash takes the next character literally, so an escaped quote does not end the
            // value.
            if (rest[i] == '\\' && i + 1 < rest.size()) {
                value += rest[++i];
            } else if (rest[i] == '"') {
                closed = true;
                break;
            } else {
                value += rest[i];
            }
        }
        // Without its closing quote the line is skipped, and an earlier valid assignment stays in
        // force.
        if (!closed) continue;
        if (value == "$HOME" || value.starts_with("$HOME/")) {
            // 6 is the length of "$HOME/": "$HOME/Docs" leaves "Docs". Plain "$HOME" has only 5
            // characters, and the min keeps substr from throwing on it.
            chosen = *env.home / value.substr(std::min<std::size_t>(value.size(), 6));
        } else if (value.starts_with('/')) {
            chosen = fs::path(value);
        }
    }
    if (chosen) return chosen->lexically_normal();
    return *env.home / "Documents";
}

bool LinuxGameFolders::first_warning_for(const fs::path& file) const {
    struct stat st {};
    std::uintmax_t size = 0;
    std::int64_t changed = 0;
    // A failed stat leaves size and time at 0, so a file that cannot be examined still warns just
    // once.
    if (::stat(file.c_str(), &st) == 0) {
        size = static_cast<std::uintmax_t>(st.st_size);
        changed = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    }
    const std::lock_guard lock(warned_mutex_);
    // The key holds path, size and change time, so repeated scans stay quiet about the same broken
    // file, yet warn again once it has changed.
    return warned_.emplace(file.string(), size, changed).second;
}

std::vector<fs::path> LinuxGameFolders::steam_libraries(const fs::path& root) const {
    std::vector<fs::path> libraries{root};
    const fs::path list = root / "steamapps" / "libraryfolders.vdf";
    std::error_code ec;
    // The link itself is examined, not its target: a dangling link counts as present and goes on
    // to the reader, instead of passing for a missing list.
    if (!fs::exists(fs::symlink_status(list, ec))) {
        log::debug(kLogTarget, "no Steam library list", {{"path", list.string()}});
        return libraries;
    }
    auto paths = vdf::read_library_paths(list);
    if (!paths) {
        if (first_warning_for(list)) {
            log::warn(kLogTarget, "skipped a Steam library list",
                      {{"path", list.string()}, {"error", paths.error().full_text()}});
        }
        // An unreadable list costs only the extra libraries; the root itself is still searched.
        return libraries;
    }
    for (const std::string& path : *paths) {
        // Only absolute paths are taken, since a relative one would depend on the working
        // directory.
        if (!path.empty() && path.front() == '/' && path.find('\0') == std::string::npos) libraries.emplace_back(path);
    }
    return libraries;
}

std::vector<WinePrefix> LinuxGameFolders::prefixes() const {
    std::vector<WinePrefix> found;
    std::set<fs::path> seen;
    // A launcher's folder holds a prefix per game, of any game: one counts only when it
    // holds the game's settings folder.
    auto consider = [&](const fs::path& root, PrefixSource source, bool needs_game = false) {
        std::error_code ec;
        const fs::path real = fs::canonical(root, ec);
        if (ec || !is_dir(real) || seen.contains(real)) return;
        auto user = user_folder(root, source, env_.login);
        if (!user) {
            log::debug(kLogTarget, "prefix without a user folder", {{"path", root.string()}});
            return;
        }
        if (needs_game && !is_dir(*user / "AppData" / "Local" / "CCP" / "EVE")) {
            log::debug(kLogTarget, "prefix without the game's settings", {{"path", root.string()}});
            return;
        }
        // Marked only once accepted, so a prefix turned down here for lacking the game's settings
        // can still be taken later as ~/.wine. The result keeps the path as written, not the
        // resolved one.
        seen.insert(real);
        found.push_back(WinePrefix{root, source, *user});
    };

    if (env_.wineprefix && env_.wineprefix->is_absolute()) consider(*env_.wineprefix, PrefixSource::WinePrefixVariable);
    if (!env_.home) return found;
    // ~/.steam/steam is usually a link to one of the other roots: each real root once.
    std::set<fs::path> roots_seen;
    for (const char* relative : kSteamRoots) {
        const fs::path root = *env_.home / relative;
        std::error_code ec;
        const fs::path real = fs::canonical(root, ec);
        if (ec || !is_dir(real) || !roots_seen.insert(real).second) continue;
        for (const fs::path& library : steam_libraries(root)) {
            consider(library / "steamapps" / "compatdata" / "8500" / "pfx", PrefixSource::Steam);
        }
    }
    // The launchers' prefixes come before ~/.wine: each was made for one game and holds
    // that game's settings, while ~/.wine is where anything run without a prefix lands.
    for (const LauncherPrefixFolder& launcher : kLauncherPrefixFolders) {
        const fs::path folder = *env_.home / launcher.relative;
        std::vector<fs::path> entries;
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            // Tested before adding, so exactly kMaxLauncherEntries are kept. Which ones depends on
            // the listing order, as the sort comes afterwards.
            if (entries.size() == kMaxLauncherEntries) {
                log::debug(kLogTarget, "launcher folder read in part", {{"path", folder.string()}});
                break;
            }
            entries.push_back(it->path());
        }
        std::sort(entries.begin(), entries.end());  // the same order on every file system
        for (const fs::path& entry : entries) consider(entry, launcher.source, true);
    }
    consider(*env_.home / ".wine", PrefixSource::DefaultWine);
    return found;
}

std::vector<std::string> LinuxGameFolders::search_places() const {
    std::vector<std::string> places;
    if (env_.wineprefix && env_.wineprefix->is_absolute()) {
        std::string shown = env_.wineprefix->string();
        if (env_.home) {
            // Purely textual, so links are not followed. With home /home/u, /home/u/games/w gives
            // "games/w" and is shown as "~/games/w"; /data/w gives a path starting with ".." and
            // is shown in full.
            const fs::path below = env_.wineprefix->lexically_relative(*env_.home);
            if (below == ".") {
                shown = "~";
            } else if (!below.empty() && *below.begin() != "..") {
                shown = "~/" + below.string();
            }
        }
        places.push_back("WINEPREFIX（" + shown + "）");
    }
    if (!env_.home) return places;
    places.insert(places.end(), {"Steam 的 Proton 前缀", "~/Games（Lutris）", "Bottles", "~/.wine"});
    return places;
}

}  // namespace tavrik::platform::linux_layer

namespace tavrik::platform {

std::shared_ptr<const GameFolders> game_folders() {
    // Built on the first call, which C++ makes thread-safe for a local static; later changes to
    // the environment are not seen.
    static const auto folders =
        std::make_shared<const linux_layer::LinuxGameFolders>(linux_layer::GameFoldersEnv::from_process());
    return folders;
}

}  // namespace tavrik::platform
