#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include "platform/game_folders.h"

// The game-folders layer over a home folder and a few environment values, which
// tests give as fake homes.
namespace tavrik::platform::linux_layer {

struct GameFoldersEnv {
    std::optional<std::filesystem::path> home;
    std::optional<std::filesystem::path> wineprefix;       // WINEPREFIX; a relative one is ignored
    std::optional<std::string> login;                      // the user's login name
    std::optional<std::filesystem::path> xdg_config_home;  // XDG_CONFIG_HOME; a relative one is ignored

    // HOME (else the password entry's folder), WINEPREFIX, the login name (USER,
    // else LOGNAME, else the password entry), XDG_CONFIG_HOME; empty values count as unset.
    static GameFoldersEnv from_process();
};

// The Steam roots searched below the home folder, in order.
inline constexpr const char* kSteamRoots[] = {
    ".steam/steam",
    ".local/share/Steam",
    ".var/app/com.valvesoftware.Steam/.local/share/Steam",
};

// The launchers' folders below the home folder in which each folder is a prefix of its
// own, in order: Lutris's default games folder, then Bottles' bottles (native, Flatpak).
struct LauncherPrefixFolder {
    const char* relative;
    PrefixSource source;
};
inline constexpr LauncherPrefixFolder kLauncherPrefixFolders[] = {
    {"Games", PrefixSource::Lutris},
    {".local/share/bottles/bottles", PrefixSource::Bottles},
    {".var/app/com.usebottles.bottles/data/bottles/bottles", PrefixSource::Bottles},
};
// Entries read from one launcher folder at most (a games folder may hold anything).
inline constexpr std::size_t kMaxLauncherEntries = 1000;

// The prefix's user folder: steamuser under Proton, else the login name, else the
// only folder in drive_c/users besides Public.
std::optional<std::filesystem::path> user_folder(const std::filesystem::path& prefix, PrefixSource source,
                                                 const std::optional<std::string>& login);

// The documents folder by the rules of xdg-user-dir: XDG_DOCUMENTS_DIR of
// user-dirs.dirs ("$HOME/..." or an absolute path), else ~/Documents.
std::optional<std::filesystem::path> xdg_documents_dir(const GameFoldersEnv& env);

class LinuxGameFolders final : public GameFolders {
public:
    explicit LinuxGameFolders(GameFoldersEnv env) : env_(std::move(env)) {}

    std::vector<WinePrefix> prefixes() const override;
    std::optional<std::filesystem::path> xdg_documents() const override { return xdg_documents_dir(env_); }
    std::optional<std::filesystem::path> home() const override { return env_.home; }
    std::vector<std::string> search_places() const override;

private:
    std::vector<std::filesystem::path> steam_libraries(const std::filesystem::path& root) const;
    // A bad library list is told once per file and version (path, size, change time).
    bool first_warning_for(const std::filesystem::path& file) const;

    GameFoldersEnv env_;
    mutable std::mutex warned_mutex_;
    mutable std::set<std::tuple<std::string, std::uintmax_t, std::int64_t>> warned_;
};

}  // namespace tavrik::platform::linux_layer
