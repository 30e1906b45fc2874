#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Where the game keeps its files on this machine. The game runs under Wine or
// Proton, so the Windows known folders it writes to (Documents, AppData/Local) lie
// inside a Wine prefix: drive_c/users/<user>/...
namespace tavrik::platform {

enum class PrefixSource {
    WinePrefixVariable,  // WINEPREFIX
    Steam,               // a Steam library's steamapps/compatdata/8500/pfx (Proton)
    Lutris,              // a folder of Lutris's games folder, ~/Games/<name>
    Bottles,             // a bottle of Bottles (native or Flatpak)
    DefaultWine,         // ~/.wine
};

struct WinePrefix {
    std::filesystem::path root;      // the prefix folder, which holds drive_c
    PrefixSource source = PrefixSource::DefaultWine;
    std::filesystem::path user_dir;  // drive_c/users/<user>

    std::filesystem::path documents() const { return user_dir / "Documents"; }
    std::filesystem::path local_app_data() const { return user_dir / "AppData" / "Local"; }
    bool operator==(const WinePrefix&) const = default;
};

class GameFolders {
public:
    virtual ~GameFolders() = default;

    // The game's prefixes that exist and have a user folder, in this order: WINEPREFIX;
    // each Steam root's libraries (the root itself, then those its
    // steamapps/libraryfolders.vdf lists); the launchers' prefix folders (Lutris, then
    // Bottles), whose prefixes count only when they hold the game's settings folder;
    // ~/.wine. No real path comes twice.
    virtual std::vector<WinePrefix> prefixes() const = 0;
    // Where prefixes() looks, in its order, as short Chinese phrases for a user who wants
    // to know why the game's folders were not found (home written as "~").
    virtual std::vector<std::string> search_places() const = 0;
    // The documents folder of the desktop (user-dirs.dirs, else ~/Documents); it may
    // not exist. None when the home folder is unknown.
    virtual std::optional<std::filesystem::path> xdg_documents() const = 0;
    // The user's home folder (what stands for the Windows user profile); none when unknown.
    virtual std::optional<std::filesystem::path> home() const = 0;
};

// Each prefix's Documents, then the desktop's documents folder; a folder reached
// twice (Wine links a prefix's Documents to the desktop's) is given once.
std::vector<std::filesystem::path> documents_folders(const GameFolders& folders);
// Each prefix's AppData/Local, in prefix order.
std::vector<std::filesystem::path> local_app_data_folders(const GameFolders& folders);

// The layer of this build over the process's environment (safe to use from any thread).
std::shared_ptr<const GameFolders> game_folders();

}  // namespace tavrik::platform
