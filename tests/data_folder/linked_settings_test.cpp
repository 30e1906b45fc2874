#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/error_text.h"
#include "core/files.h"
#include "support/ordinary_user.h"
#include "support/pipes.h"
#include "support/temp_dir.h"
#include "tools/local_warning/settings.h"
#include "tools/local_warning/tabs_file.h"
#include "tools/preferences/preferences.h"
#include "tools/window_shortcuts/shortcuts_file.h"

// Users who keep their dotfiles with GNU stow or in a synced folder have the program's settings
// files as links to files elsewhere. Each file is loaded through its links and saved through
// them, the way its own owner does it.
namespace tavrik {
namespace {

namespace fs = std::filesystem;
namespace prefs = tools::preferences;
namespace ws = tools::window_shortcuts;
namespace lw = tools::local_warning;

using test::entries;
using test::read_text;
using test::TempDir;
using test::write_text;

// What a load gave, in a few words: the field the case looks at, or the text users read.
using Load = std::function<std::string(const fs::path& data)>;

std::string shown(const Error& error, const fs::path& path) {
    std::string text = user_text(error.message(), error);
    const auto at = text.find(path.string());
    if (at != std::string::npos) text.replace(at, path.string().size(), "<path>");
    return text;
}

struct SettingsFile {
    const char* name;
    std::string kept;     // a valid file of the user's
    std::string loaded;   // what loading `kept` gives
    std::string saved;    // what loading gives after save
    std::string missing;  // what loading gives when there is no file
    std::string refused;  // what loading gives for a pipe or a folder: its usual outcome
    std::string damaged;  // what loading gives for a file that does not parse
    Load load;
    std::function<Result<>(const fs::path& data)> save;
    // What the owner does with a damaged file before its first save (nothing for tools.json,
    // which the save simply replaces, and for the local warning's files, set aside when loaded).
    std::function<void(const fs::path& data)> set_aside;
};

const ManualClock& clock() {
    static const ManualClock clock(Clock::WallTime(std::chrono::seconds(1772600767)));
    return clock;
}

std::string tab_ids(const std::vector<lw::SavedTab>& tabs) {
    std::string text = "tabs:";
    for (const auto& tab : tabs) text += " " + tab.id;
    return text;
}

// The local warning's loads give their defaults also for a file they cannot read, and say why
// beside them.
std::string with_problem(std::string loaded, const std::optional<Error>& unreadable) {
    if (unreadable) loaded += " · " + user_text(unreadable->message(), *unreadable);
    return loaded;
}

std::vector<SettingsFile> settings_files() {
    return {
        {"tools.json", R"({"channel": "Intel"})", "channel Intel", "channel Saved", "channel ",
         "无法读取 <path>：不是普通文件", "工具配置损坏，请修复 tools.json 后重试",
         [](const fs::path& data) {
             auto loaded = prefs::load_preferences_from(data / "tools.json");
             return loaded ? "channel " + loaded->channel : shown(loaded.error(), data / "tools.json");
         },
         [](const fs::path& data) {
             prefs::Preferences p;
             p.channel = "Saved";
             return prefs::save_preferences_to(data / "tools.json", p);
         },
         [](const fs::path&) {}},
        {"multibox-shortcuts.json", R"({"next": "F5"})", "next F5", "next F6",
         "next " + ws::default_window_shortcuts().next, "无法读取快捷键设置：不是普通文件", "快捷键设置损坏",
         [](const fs::path& data) {
             auto loaded = ws::load_window_shortcuts(data / "multibox-shortcuts.json");
             return loaded ? "next " + loaded->next : shown(loaded.error(), data);
         },
         [](const fs::path& data) {
             ws::Preferences p;
             p.next = "F6";
             return ws::save_window_shortcuts(p, data / "multibox-shortcuts.json");
         },
         [](const fs::path& data) {  // before its first save
             ASSERT_TRUE(files::set_aside_settings_file(data / "multibox-shortcuts.json", clock().now()).value());
         }},
        {"local-warning.json", R"({"volume": 35})", "volume 35", "volume 50", "volume 70",
         "volume 70 · 无法读取报警设置：不是普通文件", "volume 70",
         [](const fs::path& data) {
             std::optional<Error> unreadable;
             const auto settings = lw::load_settings(data, clock(), &unreadable);
             return with_problem("volume " + std::to_string(static_cast<int>(settings.volume)), unreadable);
         },
         [](const fs::path& data) {
             lw::Settings s;
             s.volume = 50;
             return lw::save_settings(data, s);
         },
         [](const fs::path&) {}},  // kept aside when it was loaded
        {"ocr-tabs.json", R"([{"id": "a", "title": "EVE - A", "interval": 5}])", "tabs: a", "tabs: b",
         "tabs:", "tabs: · 无法读取识别设置：不是普通文件", "tabs:",
         [](const fs::path& data) {
             std::optional<Error> unreadable;
             const auto tabs = lw::load_tabs(data, clock(), &unreadable);
             return with_problem(tab_ids(tabs), unreadable);
         },
         [](const fs::path& data) {
             return lw::save_tabs(data, {{"b", "EVE - B", 7}});
         },
         [](const fs::path&) {}},  // kept aside when it was loaded
    };
}

ino_t inode_of(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// data/<name> → ../dotfiles/tavrik/<name> (relative, as stow makes it) → sync/<name> (absolute).
class LinkedSettings : public ::testing::Test {
protected:
    TempDir dir;
    fs::path data = dir / "data";
    fs::path sync = dir / "sync";
    fs::path package = dir / "dotfiles" / "tavrik";

    LinkedSettings() {
        fs::create_directories(data);
        fs::create_directories(sync);
        fs::create_directories(package);
    }

    // Links the file's place to sync/<name> through the package folder; gives the real path.
    fs::path link(const SettingsFile& file) {
        fs::create_symlink(fs::path("..") / "dotfiles" / "tavrik" / file.name, data / file.name);
        fs::create_symlink(sync / file.name, package / file.name);
        return sync / file.name;
    }
    // Removes what link() made, and the file the links end at.
    void unlink(const SettingsFile& file) {
        fs::remove(data / file.name);
        fs::remove(package / file.name);
        fs::remove(sync / file.name);
    }

    void expect_links_stay(const SettingsFile& file) {
        EXPECT_TRUE(fs::is_symlink(data / file.name)) << file.name;
        EXPECT_EQ(fs::read_symlink(data / file.name), fs::path("..") / "dotfiles" / "tavrik" / file.name);
        EXPECT_TRUE(fs::is_symlink(package / file.name)) << file.name;
        EXPECT_EQ(entries(data), std::vector<std::string>{file.name});
        EXPECT_EQ(entries(package), std::vector<std::string>{file.name});
    }
};

TEST_F(LinkedSettings, EachLoadsThroughItsLinksAndIsSavedBesideTheFileTheyEndAt) {
    for (const SettingsFile& file : settings_files()) {
        SCOPED_TRACE(file.name);
        const fs::path real = link(file);
        write_text(real, file.kept);
        EXPECT_EQ(file.load(data), file.loaded);
        EXPECT_EQ(read_text(real), file.kept);  // loading changes nothing

        const ino_t before = inode_of(real);
        const auto saved = file.save(data);
        ASSERT_TRUE(saved) << saved.error().full_text();
        expect_links_stay(file);
        EXPECT_NE(inode_of(real), before);                              // replaced in one step, not rewritten in place
        EXPECT_EQ(entries(sync), std::vector<std::string>{file.name});  // no temporary file left
        EXPECT_EQ(file.load(data), file.saved);
        unlink(file);
    }
}

TEST_F(LinkedSettings, ADanglingLinkLoadsAsNoFileAndTheSaveGivesItOne) {
    for (const SettingsFile& file : settings_files()) {
        SCOPED_TRACE(file.name);
        const fs::path real = link(file);
        EXPECT_EQ(file.load(data), file.missing);
        EXPECT_FALSE(fs::exists(real));
        ASSERT_TRUE(file.save(data));
        expect_links_stay(file);
        EXPECT_EQ(entries(sync), std::vector<std::string>{file.name});
        EXPECT_EQ(file.load(data), file.saved);
        unlink(file);
    }
}

TEST_F(LinkedSettings, ADamagedFileIsKeptAsideBesideItselfAndTheLinksStay) {
    for (const SettingsFile& file : settings_files()) {
        SCOPED_TRACE(file.name);
        const fs::path real = link(file);
        write_text(real, "{");
        EXPECT_EQ(file.load(data), file.damaged);
        file.set_aside(data);
        ASSERT_TRUE(file.save(data));
        expect_links_stay(file);
        EXPECT_EQ(file.load(data), file.saved);
        // Beside the real file: the damaged text under a name of its own, except for tools.json,
        // which a successful save replaces.
        const auto names = entries(sync);
        if (std::string(file.name) == "tools.json") {
            EXPECT_EQ(names, std::vector<std::string>{file.name});
        } else {
            ASSERT_EQ(names.size(), 2u);
            EXPECT_EQ(names[0], file.name);
            EXPECT_TRUE(names[1].starts_with(std::string(file.name) + ".b")) << names[1];
            EXPECT_EQ(read_text(sync / names[1]), "{");
        }
        for (const auto& name : names) fs::remove(sync / name);
        unlink(file);
    }
}

TEST_F(LinkedSettings, APipeOrAFolderAtEachOrAtItsLinksEndIsRefusedAtOnceAndLeftAsItWas) {
    ASSERT_EQ(::mkfifo((sync / "pipe").c_str(), 0600), 0);
    fs::create_directories(sync / "folder");
    for (const SettingsFile& file : settings_files()) {
        const fs::path path = data / file.name;
        const struct {
            const char* what;
            std::function<void()> place;
            std::function<bool()> still_there;
        } cases[] = {
            {"pipe", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, [&] { return fs::is_fifo(path); }},
            {"folder", [&] { fs::create_directory(path); }, [&] { return fs::is_directory(path); }},
            {"link to a pipe", [&] { fs::create_symlink("../sync/pipe", path); },
             [&] { return fs::is_symlink(path) && fs::is_fifo(sync / "pipe"); }},
            {"link to a folder", [&] { fs::create_symlink(sync / "folder", path); },
             [&] { return fs::is_symlink(path) && fs::is_empty(sync / "folder"); }},
        };
        for (const auto& c : cases) {
            const std::string what = std::string(file.name) + " as a " + c.what;
            c.place();
            std::string loaded;
            EXPECT_EQ(test::hangs([&] { loaded = file.load(data); }, {path, sync / "pipe"}, what), "");
            EXPECT_EQ(loaded, file.refused) << what;
            EXPECT_TRUE(c.still_there()) << what;
            EXPECT_EQ(entries(data), std::vector<std::string>{file.name}) << what;  // nothing set aside

            // What could not be read is never saved over, in the program's own folder or elsewhere.
            Result<> saved;
            EXPECT_EQ(test::hangs([&] { saved = file.save(data); }, {path, sync / "pipe"}, what), "");
            ASSERT_FALSE(saved) << what;
            EXPECT_EQ(saved.error().cause(), ErrorCause::NotRegularFile) << what << ": " << saved.error().full_text();
            EXPECT_TRUE(c.still_there()) << what;
            EXPECT_EQ(entries(data), std::vector<std::string>{file.name}) << what;  // no temporary left
            fs::remove(path);
        }
    }
    EXPECT_EQ(entries(sync), (std::vector<std::string>{"folder", "pipe"}));
}

// A file its user cannot read (mode 000 here, read as a user without root's overrides) loads
// as its owner's message says, is neither set aside nor replaced by the defaults, and each
// save fails the same way for as long as it cannot be read.
TEST_F(LinkedSettings, AFileThatCannotBeReadStaysAsItIsAndEverySaveOfItFails) {
    for (const SettingsFile& file : settings_files()) {
        SCOPED_TRACE(file.name);
        const fs::path real = link(file);
        write_text(real, file.kept);
        ASSERT_EQ(::chmod(real.c_str(), 0), 0);
        {
            test::OrdinaryUser user;
            if (!user.ok()) GTEST_SKIP() << "cannot change this thread's capabilities";
            const std::string loaded = file.load(data);
            EXPECT_NE(loaded, file.loaded);
            EXPECT_TRUE(loaded.ends_with("权限不足")) << loaded;
            for (int save = 0; save < 2; ++save) {
                const auto saved = file.save(data);
                ASSERT_FALSE(saved);
                EXPECT_TRUE(user_text(saved.error().message(), saved.error()).ends_with("：权限不足"))
                    << saved.error().full_text();
            }
        }
        expect_links_stay(file);
        EXPECT_EQ(entries(sync), std::vector<std::string>{file.name});  // nothing set aside, no temporary
        ASSERT_EQ(::chmod(real.c_str(), 0644), 0);
        EXPECT_EQ(read_text(real), file.kept);
        // Readable again, it loads as ever, and a save replaces it.
        EXPECT_EQ(file.load(data), file.loaded);
        ASSERT_TRUE(file.save(data));
        EXPECT_EQ(file.load(data), file.saved);
        unlink(file);
    }
}

// A save keeps the permissions its user gave the file at the end of the links: a private file
// stays private, and a read-only one is not replaced.
TEST_F(LinkedSettings, ASaveThroughTheLinksKeepsAPrivateFilePrivateAndLeavesAReadOnlyOne) {
    for (const SettingsFile& file : settings_files()) {
        SCOPED_TRACE(file.name);
        const fs::path real = link(file);
        write_text(real, file.kept);
        ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
        ASSERT_TRUE(file.save(data));
        expect_links_stay(file);
        EXPECT_EQ(fs::status(real).permissions(), fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(file.load(data), file.saved);

        write_text(real, file.kept);
        ASSERT_EQ(::chmod(real.c_str(), 0444), 0);
        const ino_t before = inode_of(real);
        const auto refused = file.save(data);
        ASSERT_FALSE(refused);
        EXPECT_TRUE(user_text(refused.error().message(), refused.error()).ends_with("：权限不足"))
            << refused.error().full_text();
        EXPECT_EQ(inode_of(real), before);
        EXPECT_EQ(read_text(real), file.kept);
        EXPECT_EQ(entries(sync), std::vector<std::string>{file.name});
        unlink(file);
    }
}

// An absolute link to a file that is itself a relative link pointing out of its own folder,
// reached through a linked folder: the relative link counts from the folder it really stands
// in. Taken from the first link's folder, or with its ".." cleaned up by hand, it would name
// the decoy instead.
TEST_F(LinkedSettings, ARelativeLinkOutOfItsOwnFolderBehindAnAbsoluteLinkCountsFromItsOwnFolder) {
    const fs::path stow = dir / "stow";
    fs::create_directories(stow / "pkg");
    fs::create_directories(stow / "real");
    fs::create_directory_symlink(stow / "pkg", dir / "via");
    for (const SettingsFile& file : settings_files()) {
        SCOPED_TRACE(file.name);
        // data/<name> → <dir>/via/<name> (absolute); stow/pkg/<name> → ../real/<name>.
        fs::create_symlink(dir / "via" / file.name, data / file.name);
        fs::create_symlink(fs::path("..") / "real" / file.name, stow / "pkg" / file.name);
        const fs::path real = stow / "real" / file.name;
        const fs::path decoy = dir / "real" / file.name;  // <dir>/via/../real, cleaned up by hand
        write_text(real, file.kept);
        write_text(decoy, "{");
        EXPECT_EQ(file.load(data), file.loaded);
        ASSERT_TRUE(file.save(data));
        EXPECT_EQ(file.load(data), file.saved);
        EXPECT_EQ(read_text(decoy), "{");
        EXPECT_EQ(entries(dir / "real"), std::vector<std::string>{file.name});
        EXPECT_EQ(entries(stow / "real"), std::vector<std::string>{file.name});
        EXPECT_EQ(fs::read_symlink(data / file.name), dir / "via" / file.name);
        EXPECT_EQ(fs::read_symlink(stow / "pkg" / file.name), fs::path("..") / "real" / file.name);
        for (const fs::path& path : {data / file.name, stow / "pkg" / file.name, real, decoy}) fs::remove(path);
    }
}

}  // namespace
}  // namespace tavrik
