// The game's Wine/Proton prefixes in fake homes, and the desktop's documents folder.
#include "platform/linux/linux_game_folders.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "core/log.h"
#include "platform/fake/fake_game_folders.h"
#include "support/temp_dir.h"

namespace tavrik::platform::linux_layer {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNativeSteam = ".local/share/Steam";
constexpr const char* kFlatpakSteam = ".var/app/com.valvesoftware.Steam/.local/share/Steam";
constexpr const char* kBottles = ".local/share/bottles/bottles";
constexpr const char* kFlatpakBottles = ".var/app/com.usebottles.bottles/data/bottles/bottles";

std::string library_list(const std::vector<std::string>& paths) {
    std::string text = "\"libraryfolders\"\n{\n";
    for (std::size_t i = 0; i < paths.size(); ++i) {
        text += "\t\"" + std::to_string(i) + "\"\n\t{\n\t\t\"path\"\t\t\"" + paths[i] +
                "\"\n\t\t\"label\"\t\t\"\"\n\t\t\"apps\"\n\t\t{\n\t\t\t\"8500\"\t\t\"123\"\n\t\t}\n\t}\n";
    }
    return text + "}\n";
}

class GameFoldersTest : public ::testing::Test {
public:  // the layout builders of the table below use these
    fs::path home() const { return dir.path() / "home"; }

    // A prefix with drive_c/users holding Public and the given user folders.
    static fs::path make_prefix(const fs::path& root, const std::vector<std::string>& users) {
        fs::create_directories(root / "drive_c" / "users" / "Public");
        for (const std::string& user : users) fs::create_directories(root / "drive_c" / "users" / user);
        return root;
    }
    // A prefix whose user has played the game: it holds AppData/Local/CCP/EVE.
    static fs::path game_prefix(const fs::path& root, const std::string& user) {
        make_prefix(root, {user});
        fs::create_directories(root / "drive_c" / "users" / user / "AppData" / "Local" / "CCP" / "EVE");
        return root;
    }
    fs::path proton_prefix(const fs::path& library) const {
        return make_prefix(library / "steamapps" / "compatdata" / "8500" / "pfx", {"steamuser"});
    }
    void write_list(const fs::path& steam_root, const std::string& text) const {
        test::write_text(steam_root / "steamapps" / "libraryfolders.vdf", text);
    }

    LinuxGameFolders folders(std::optional<fs::path> wineprefix = std::nullopt) const {
        fs::create_directories(home());
        return LinuxGameFolders({home(), std::move(wineprefix), "alice", std::nullopt});
    }

    // Each prefix as "<root>|<user folder name>", roots relative to the temporary folder.
    std::vector<std::string> found(const LinuxGameFolders& layer) const {
        std::vector<std::string> text;
        for (const WinePrefix& prefix : layer.prefixes()) {
            EXPECT_EQ(prefix.user_dir.parent_path(), prefix.root / "drive_c" / "users");
            text.push_back(prefix.root.lexically_relative(dir.path()).string() + "|" +
                           prefix.user_dir.filename().string());
        }
        return text;
    }

    test::TempDir dir;
};

TEST_F(GameFoldersTest, FindsEachLayoutWithItsUserFolder) {
    struct Case {
        const char* name;
        std::function<std::optional<fs::path>(GameFoldersTest&)> build;  // returns WINEPREFIX
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"plain Wine",
         [](GameFoldersTest& t) {
             make_prefix(t.home() / ".wine", {"alice"});
             return std::nullopt;
         },
         {"home/.wine|alice"}},
        {"WINEPREFIX",
         [](GameFoldersTest& t) { return make_prefix(t.dir / "games" / "eve", {"alice"}); },
         {"games/eve|alice"}},
        {"Proton in the default library",
         [](GameFoldersTest& t) {
             t.proton_prefix(t.home() / kNativeSteam);
             t.write_list(t.home() / kNativeSteam, library_list({(t.home() / kNativeSteam).string()}));
             return std::nullopt;
         },
         {"home/.local/share/Steam/steamapps/compatdata/8500/pfx|steamuser"}},
        {"Proton in a second library",
         [](GameFoldersTest& t) {
             fs::create_directories(t.home() / kNativeSteam / "steamapps");
             t.proton_prefix(t.dir / "disk2" / "SteamLibrary");
             t.write_list(t.home() / kNativeSteam,
                          library_list({(t.home() / kNativeSteam).string(), (t.dir / "disk2" / "SteamLibrary").string()}));
             return std::nullopt;
         },
         {"disk2/SteamLibrary/steamapps/compatdata/8500/pfx|steamuser"}},
        {"Flatpak Steam",
         [](GameFoldersTest& t) {
             t.proton_prefix(t.home() / kFlatpakSteam);
             return std::nullopt;
         },
         {"home/.var/app/com.valvesoftware.Steam/.local/share/Steam/steamapps/compatdata/8500/pfx|steamuser"}},
        {"Lutris, only the prefixes that hold the game's settings",
         [](GameFoldersTest& t) {
             game_prefix(t.home() / "Games" / "eve-online", "alice");
             make_prefix(t.home() / "Games" / "another-game", {"alice"});  // no CCP/EVE: skipped
             fs::create_directories(t.home() / "Games" / "not-a-prefix" / "CCP" / "EVE");
             test::write_text(t.home() / "Games" / "notes.txt", "");
             return std::nullopt;
         },
         {"home/Games/eve-online|alice"}},
        {"Bottles and its Flatpak twin",
         [](GameFoldersTest& t) {
             game_prefix(t.home() / kBottles / "EVE", "alice");
             make_prefix(t.home() / kBottles / "Office", {"alice"});  // skipped
             game_prefix(t.home() / kFlatpakBottles / "Games", "alice");
             return std::nullopt;
         },
         {"home/.local/share/bottles/bottles/EVE|alice",
          "home/.var/app/com.usebottles.bottles/data/bottles/bottles/Games|alice"}},
        {"all at once, in search order",
         [](GameFoldersTest& t) {
             make_prefix(t.home() / ".wine", {"alice"});
             game_prefix(t.home() / kFlatpakBottles / "eve", "alice");
             game_prefix(t.home() / kBottles / "eve", "alice");
             game_prefix(t.home() / "Games" / "eve-b", "alice");
             game_prefix(t.home() / "Games" / "eve-a", "alice");
             t.proton_prefix(t.home() / kFlatpakSteam);
             t.proton_prefix(t.home() / kNativeSteam);
             t.proton_prefix(t.dir / "disk2");
             t.write_list(t.home() / kNativeSteam, library_list({(t.dir / "disk2").string()}));
             return make_prefix(t.dir / "mine", {"alice"});
         },
         {"mine|alice", "home/.local/share/Steam/steamapps/compatdata/8500/pfx|steamuser",
          "disk2/steamapps/compatdata/8500/pfx|steamuser",
          "home/.var/app/com.valvesoftware.Steam/.local/share/Steam/steamapps/compatdata/8500/pfx|steamuser",
          "home/Games/eve-a|alice", "home/Games/eve-b|alice", "home/.local/share/bottles/bottles/eve|alice",
          "home/.var/app/com.usebottles.bottles/data/bottles/bottles/eve|alice", "home/.wine|alice"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home());
        fs::remove_all(dir / "games");
        fs::remove_all(dir / "disk2");
        fs::remove_all(dir / "mine");
        GameFoldersTest& self = *this;
        const auto wineprefix = c.build(self);
        EXPECT_EQ(found(folders(wineprefix)), c.expected);
    }
}

TEST_F(GameFoldersTest, SamePrefixReachedSeveralWaysIsListedOnce) {
    const fs::path root = home() / kNativeSteam;
    const fs::path pfx = proton_prefix(root);
    fs::create_directories(home() / ".steam");
    fs::create_directory_symlink(root, home() / ".steam" / "steam");  // as Steam installs itself
    fs::create_directory_symlink(root, dir / "alias");
    write_list(root, library_list({root.string(), (dir / "alias").string(), root.string() + "/"}));
    fs::create_directory_symlink(pfx, home() / ".wine");

    log::ScopedCapture capture;
    EXPECT_EQ(found(folders(pfx)), std::vector<std::string>{"home/.local/share/Steam/steamapps/compatdata/8500/pfx|steamuser"});
    EXPECT_EQ(folders(pfx).prefixes().front().source, PrefixSource::WinePrefixVariable);
    EXPECT_FALSE(capture.contains(log::Level::Warn, "skipped a Steam library list"));
}

TEST_F(GameFoldersTest, ALauncherPrefixWithoutTheGameDoesNotHideTheSameFolderElsewhere) {
    // ~/.wine is a link to a Lutris prefix of another game: skipped as a Lutris prefix, it is
    // still ~/.wine, which counts without the game's settings folder.
    make_prefix(home() / "Games" / "other", {"alice"});
    fs::create_directory_symlink(home() / "Games" / "other", home() / ".wine");
    EXPECT_EQ(found(folders()), std::vector<std::string>{"home/.wine|alice"});
    EXPECT_EQ(folders().prefixes().front().source, PrefixSource::DefaultWine);

    // Taken as a Lutris prefix once it holds the game's settings, and then only once.
    game_prefix(home() / "Games" / "other", "alice");
    EXPECT_EQ(found(folders()), std::vector<std::string>{"home/Games/other|alice"});
    EXPECT_EQ(folders().prefixes().front().source, PrefixSource::Lutris);
}

TEST_F(GameFoldersTest, SearchPlacesFollowTheSearchOrder) {
    const std::vector<std::string> launchers = {"Steam 的 Proton 前缀", "~/Games（Lutris）", "Bottles", "~/.wine"};
    EXPECT_EQ(folders().search_places(), launchers);
    std::vector<std::string> with_variable = {"WINEPREFIX（~/games/eve）"};
    with_variable.insert(with_variable.end(), launchers.begin(), launchers.end());
    EXPECT_EQ(folders(home() / "games" / "eve").search_places(), with_variable);
    EXPECT_EQ(folders(dir / "eve").search_places().front(), "WINEPREFIX（" + (dir / "eve").string() + "）");
    EXPECT_EQ(LinuxGameFolders({std::nullopt, dir / "eve", "alice", std::nullopt}).search_places(),
              std::vector<std::string>{"WINEPREFIX（" + (dir / "eve").string() + "）"});
}

TEST_F(GameFoldersTest, BadLibraryListIsSkippedWithOneWarningAndTheRestIsFound) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& list)> make;
        bool warns;
    };
    const std::vector<Case> cases = {
        {"malformed", [](const fs::path& list) { test::write_text(list, "\"libraryfolders\" { \"0\" { \"path\" \"/x"); }, true},
        {"50 MiB", [](const fs::path& list) {
             test::write_text(list, library_list({"/nowhere"}));
             fs::resize_file(list, 50u << 20);
         }, true},
        {"a folder", [](const fs::path& list) { fs::create_directories(list); }, true},
        {"a pipe", [](const fs::path& list) { ASSERT_EQ(::mkfifo(list.c_str(), 0600), 0); }, true},
        {"no list block", [](const fs::path& list) { test::write_text(list, "\"config\" { }"); }, true},
        {"missing", [](const fs::path&) {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home());
        const fs::path root = home() / kNativeSteam;
        proton_prefix(root);
        fs::create_directories(root / "steamapps");
        c.make(root / "steamapps" / "libraryfolders.vdf");
        make_prefix(home() / ".wine", {"alice"});

        log::ScopedCapture capture;
        const LinuxGameFolders layer = folders();
        const std::vector<std::string> expected = {"home/.local/share/Steam/steamapps/compatdata/8500/pfx|steamuser",
                                                   "home/.wine|alice"};
        EXPECT_EQ(found(layer), expected);
        EXPECT_EQ(found(layer), expected);  // a second search does not warn again
        int warnings = 0;
        for (const log::Record& record : capture.records()) {
            if (record.level == log::Level::Warn) {
                ++warnings;
                EXPECT_EQ(record.message, "skipped a Steam library list");
                EXPECT_EQ(record.field("path"), (root / "steamapps" / "libraryfolders.vdf").string());
                EXPECT_FALSE(record.field("error").empty());
            }
        }
        EXPECT_EQ(warnings, c.warns ? 1 : 0);
    }
}

TEST_F(GameFoldersTest, LibrariesAndPrefixesThatLeadNowhereAreSkipped) {
    const fs::path root = home() / kNativeSteam;
    fs::create_directories(root / "steamapps");
    fs::create_directories(dir / "empty-library" / "steamapps" / "compatdata" / "8500" / "pfx");  // no drive_c/users
    proton_prefix(dir / "good");
    write_list(root, library_list({(dir / "gone").string(), "relative/lib", (dir / "empty-library").string(),
                                   (dir / "good").string()}));
    fs::create_directories(home() / ".wine" / "drive_c");  // a prefix without users
    EXPECT_EQ(found(folders(dir / "missing-prefix")),
              std::vector<std::string>{"good/steamapps/compatdata/8500/pfx|steamuser"});
}

TEST_F(GameFoldersTest, UserFolderIsSteamuserUnderProtonElseTheLoginElseTheOnlyOne) {
    struct Case {
        std::vector<std::string> users;  // besides Public
        PrefixSource source;
        std::optional<std::string> login;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {{"steamuser", "alice"}, PrefixSource::Steam, "alice", "steamuser"},
        {{"steamuser", "alice"}, PrefixSource::DefaultWine, "alice", "alice"},
        {{"alice"}, PrefixSource::Steam, "alice", "alice"},
        {{"bob"}, PrefixSource::DefaultWine, "alice", "bob"},
        {{"steamuser"}, PrefixSource::WinePrefixVariable, "alice", "steamuser"},
        {{"bob", "carol"}, PrefixSource::DefaultWine, "alice", std::nullopt},
        {{}, PrefixSource::DefaultWine, "alice", std::nullopt},
        {{"bob", "carol"}, PrefixSource::DefaultWine, "..", std::nullopt},
        {{"bob"}, PrefixSource::DefaultWine, std::nullopt, "bob"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        const fs::path root = make_prefix(dir / std::to_string(n++), c.users);
        const auto user = user_folder(root, c.source, c.login);
        if (c.expected) {
            ASSERT_TRUE(user);
            EXPECT_EQ(*user, root / "drive_c" / "users" / *c.expected);
        } else {
            EXPECT_FALSE(user) << *user;
        }
    }
    EXPECT_FALSE(user_folder(dir / "no-such-prefix", PrefixSource::Steam, "alice"));
}

TEST_F(GameFoldersTest, DocumentsFolderFollowsUserDirsElseHomeDocuments) {
    struct Case {
        const char* name;
        std::optional<std::string> user_dirs;  // content of ~/.config/user-dirs.dirs
        std::string expected;                  // relative to home, or absolute
    };
    const Case cases[] = {
        {"no file", std::nullopt, "Documents"},
        {"home-relative", "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", "Dokumente"},
        {"absolute", "XDG_DOCUMENTS_DIR=\"/data/docs\"\n", "/data/docs"},
        {"escaped and spaced", "  XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\"\"\n", "My \"Docs\""},
        {"last one wins", "XDG_DOCUMENTS_DIR=\"$HOME/A\"\nXDG_DOCUMENTS_DIR=\"$HOME/B\"\n", "B"},
        {"home itself", "XDG_DOCUMENTS_DIR=\"$HOME/\"\n", ""},
        {"invalid values ignored", "XDG_DOCUMENTS_DIR=\"docs\"\nXDG_DOCUMENTS_DIR=\"$HOME/x\n#XDG_DOCUMENTS_DIR=\"/c\"\n", "Documents"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home());
        if (c.user_dirs) test::write_text(home() / ".config" / "user-dirs.dirs", *c.user_dirs);
        const fs::path expected = (home() / c.expected).lexically_normal();
        EXPECT_EQ(folders().xdg_documents(), expected);
    }

    test::write_text(dir / "config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/FromXdg\"\n");
    EXPECT_EQ(xdg_documents_dir({home(), std::nullopt, "alice", dir / "config"}), home() / "FromXdg");
    EXPECT_EQ(xdg_documents_dir({std::nullopt, std::nullopt, "alice", std::nullopt}), std::nullopt);
}

TEST_F(GameFoldersTest, DocumentsFoldersListEachRealFolderOnceAndAppDataPerPrefix) {
    const fs::path pfx = make_prefix(home() / ".wine", {"alice"});
    fs::create_directories(home() / "Documents");
    fs::create_directory_symlink(home() / "Documents", pfx / "drive_c" / "users" / "alice" / "Documents");
    const fs::path proton = proton_prefix(home() / kNativeSteam);
    const LinuxGameFolders layer = folders();
    EXPECT_EQ(documents_folders(layer),
              (std::vector<fs::path>{proton / "drive_c/users/steamuser/Documents", pfx / "drive_c/users/alice/Documents"}));
    EXPECT_EQ(local_app_data_folders(layer),
              (std::vector<fs::path>{proton / "drive_c/users/steamuser/AppData/Local",
                                     pfx / "drive_c/users/alice/AppData/Local"}));

    const fake::FakeGameFolders fake({}, dir / "docs", dir.path());
    EXPECT_EQ(documents_folders(fake), std::vector<fs::path>{dir / "docs"});
}

}  // namespace
}  // namespace tavrik::platform::linux_layer
