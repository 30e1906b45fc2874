/*
 * Builds folder trees in temporary homes and checks which chat-log folder default_chat_log_dir
 * picks from them. It is called with a plain list of documents folders and with a LinuxGameFolders
 * that works the list out from a home, an optional Wine prefix and a user name. Real directories
 * are needed because the choice depends on what exists on disk.
 */
#include "tools/logs/chat_log_dir.h"

#include <gtest/gtest.h>

#include "platform/linux/linux_game_folders.h"
#include "support/temp_dir.h"

namespace tavrik::tools::logs {
namespace {

namespace fs = std::filesystem;

TEST(ChatLogDir, SavedFolderThenTheFirstDocumentsWithLogsThenSavedText) {
    test::TempDir home;
    const fs::path xdg = home / "Documents", wine = home / "prefix" / "Documents", proton = home / "pfx" / "Documents";
    fs::create_directories(wine / kChatLogsBelowDocuments);
    fs::create_directories(proton / kChatLogsBelowDocuments);
    // This folder exists but has no logs below it, so standing first in the list must not be
    // enough to be chosen.
    fs::create_directories(xdg);
    fs::create_directories(home / "chosen");
    test::write_text(home / "file", "x");
    const std::vector<fs::path> documents{xdg, wine, proton};
    struct Case {
        const char* what;
        std::optional<fs::path> saved;
        std::vector<fs::path> documents;
        std::optional<fs::path> expected;
    };
    // The rows without logs separate two outcomes: a saved path that does not exist comes back
    // unchanged, while an empty or absent one gives nullopt.
    const Case cases[] = {
        {"saved folder", home / "chosen", documents, home / "chosen"},
        {"saved missing: first documents with logs", home / "gone", documents, wine / kChatLogsBelowDocuments},
        {"saved is a file", home / "file", {proton}, proton / kChatLogsBelowDocuments},
        {"nothing saved", std::nullopt, documents, wine / kChatLogsBelowDocuments},
        {"empty saved", fs::path(), {xdg}, std::nullopt},
        {"no logs anywhere: the saved text", home / "gone", {xdg}, home / "gone"},
        {"nothing at all", std::nullopt, {}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(default_chat_log_dir(c.saved, c.documents), c.expected) << c.what;
    // Wine often links its Documents to the desktop's: a link is followed.
    fs::create_directories(home / "real" / kChatLogsBelowDocuments);
    fs::create_directory_symlink(home / "real", home / "linked");
    // The answer keeps the path through the link and is not resolved to the folder behind it.
    EXPECT_EQ(default_chat_log_dir(std::nullopt, {home / "linked"}), home / "linked" / kChatLogsBelowDocuments);
}

// Fake homes laid out like the ways the game is installed.
TEST(ChatLogDir, FindsTheLogsOfEachPrefixLayout) {
    struct Case {
        const char* what;
        fs::path documents;  // below the home; where the game writes
        bool wineprefix = false;
    };
    const Case cases[] = {
        {"desktop documents", "Documents"},
        {"default wine", ".wine/drive_c/users/alice/Documents"},
        {"steam proton", ".local/share/Steam/steamapps/compatdata/8500/pfx/drive_c/users/steamuser/Documents"},
        {"flatpak steam",
         ".var/app/com.valvesoftware.Steam/.local/share/Steam/steamapps/compatdata/8500/pfx/drive_c/users/steamuser/"
         "Documents"},
        {"WINEPREFIX", "Games/eve/drive_c/users/alice/Documents", true},
    };
    for (const Case& c : cases) {
        // A new home for each layout, so that logs left by an earlier row cannot be found in its
        // place.
        test::TempDir home;
        fs::create_directories(home.path() / c.documents / kChatLogsBelowDocuments);
        std::optional<fs::path> wineprefix;
        // The prefix is the folder that contains drive_c, two levels above the user folders.
        if (c.wineprefix) wineprefix = home.path() / "Games/eve";
        // The user passed in is alice throughout, yet the Steam rows have their logs under
        // steamuser, so that name has to be found without being given.
        const platform::linux_layer::LinuxGameFolders folders({home.path(), wineprefix, "alice", std::nullopt});
        EXPECT_EQ(default_chat_log_dir(std::nullopt, folders), home.path() / c.documents / kChatLogsBelowDocuments)
            << c.what;
        // A saved folder that is gone must not stop the search: the result is the same as with
        // nothing saved.
        EXPECT_EQ(default_chat_log_dir(home.path() / "gone", folders),
                  home.path() / c.documents / kChatLogsBelowDocuments)
            << c.what;
    }
    // Logs in both: the desktop's documents folder first, then the prefixes in the layer's order.
    test::TempDir home;
    fs::create_directories(home.path() / "Documents" / kChatLogsBelowDocuments);
    fs::create_directories(home.path() / ".wine/drive_c/users/alice/Documents" / kChatLogsBelowDocuments);
    const platform::linux_layer::LinuxGameFolders folders({home.path(), std::nullopt, "alice", std::nullopt});
    EXPECT_EQ(default_chat_log_dir(std::nullopt, folders), home.path() / "Documents" / kChatLogsBelowDocuments);
    // The comparison is exact, so it also shows that the Steam layouts, which this home does not
    // have, are left out of the list.
    EXPECT_EQ(chat_log_documents_folders(folders),
              (std::vector<fs::path>{home.path() / "Documents", home.path() / ".wine/drive_c/users/alice/Documents"}));
}

}  // namespace
}  // namespace tavrik::tools::logs
