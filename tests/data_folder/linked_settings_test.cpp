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
#include "core/settings_file.h"
#include "support/acl.h"
#include "support/ordinary_user.h"
#include "support/pipes.h"
#include "support/temp_dir.h"
#include "tools/local_warning/settings.h"
#include "tools/local_warning/tabs_file.h"
#include "tools/preferences/preferences.h"
#include "tools/window_shortcuts/shortcuts_file.h"

// Users who keep their dotfiles with GNU stow or in a synced folder have the program's settings
// files as links to files elsewhere. Each file is loaded through its links and saved through
// them, the way its own owner does it. A save never writes over what its owner has not read,
// and keeps what its user set on the file.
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

// What a load gave, in a few words: the fields the cases look at, or the text users read.
using Load = std::function<std::string(const fs::path& data)>;
using State = settings_file::FileState;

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
    std::string saved;    // what loading gives after the change was saved over a file that loaded
    std::string merged;   // ... over `kept`, which its owner could not load at start
    std::string missing;  // what loading gives when there is no file
    std::string refused;  // what loading gives for a pipe or a folder: its usual outcome
    std::string damaged;  // what loading gives for a file that does not parse
    Load load;
    // Saves one change of the user's to the defaults as the file's owner does, having found
    // the file as `state` when it read it at start.
    std::function<Result<>(const fs::path& data, State state)> save;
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
    const std::string next = ws::default_window_shortcuts().next;
    return {
        {"tools.json", R"({"channel": "Intel"})", "channel Intel, origin ", "channel , origin Jita",
         "channel Intel, origin Jita", "channel , origin ", "无法读取 <path>：不是普通文件",
         "工具配置损坏，请修复 tools.json 后重试",
         [](const fs::path& data) {
             auto loaded = prefs::load_preferences_from(data / "tools.json");
             if (!loaded) return shown(loaded.error(), data / "tools.json");
             return "channel " + loaded->channel + ", origin " + loaded->origin;
         },
         [](const fs::path& data, State state) -> Result<> {
             prefs::Preferences p;
             p.origin = "Jita";
             auto saved = prefs::save_preferences_change(data / "tools.json", state, {}, p, clock().now());
             if (!saved) return fail(saved.error());
             return {};
         }},
        {"multibox-shortcuts.json", R"({"next": "F5", "clients": {"EVE - A": "Ctrl+Shift+A"}})",
         "next F5, previews Ctrl+Alt+Space, A Ctrl+Shift+A", "next " + next + ", previews F6",
         "next F5, previews F6, A Ctrl+Shift+A", "next " + next + ", previews Ctrl+Alt+Space",
         "无法读取快捷键设置：不是普通文件", "快捷键设置损坏",
         [](const fs::path& data) {
             auto loaded = ws::load_window_shortcuts(data / "multibox-shortcuts.json");
             if (!loaded) return shown(loaded.error(), data);
             std::string text = "next " + loaded->next + ", previews " + loaded->previews;
             for (const auto& [key, hotkey] : loaded->clients) text += ", " + key.substr(6) + " " + hotkey;
             return text;
         },
         [](const fs::path& data, State state) -> Result<> {
             ws::Preferences p;
             p.previews = "F6";
             const auto path = data / "multibox-shortcuts.json";
             auto planned = ws::plan_window_shortcuts(path, state, {}, p);
             if (!planned) return fail(planned.error());
             return ws::write_window_shortcuts(path, *planned, clock().now());
         }},
        {"local-warning.json", R"({"volume": 35})", "volume 35", "volume 70, silent", "volume 35, silent", "volume 70",
         "volume 70 · 无法读取报警设置：不是普通文件", "volume 70",
         [](const fs::path& data) {
             std::optional<Error> unreadable;
             const auto settings = lw::load_settings(data, &unreadable);
             std::string text = "volume " + std::to_string(static_cast<int>(settings.volume));
             if (!settings.voice_enabled) text += ", silent";
             return with_problem(text, unreadable);
         },
         [](const fs::path& data, State state) -> Result<> {
             lw::Settings s;
             s.voice_enabled = false;
             auto saved = lw::save_settings_change(data, state, {}, s, clock());
             if (!saved) return fail(saved.error());
             return {};
         }},
        {"ocr-tabs.json", R"([{"id": "a", "title": "EVE - A", "interval": 5}])", "tabs: a", "tabs: b", "tabs: b a",
         "tabs:", "tabs: · 无法读取识别设置：不是普通文件", "tabs:",
         [](const fs::path& data) {
             std::optional<Error> unreadable;
             const auto tabs = lw::load_tabs(data, &unreadable);
             return with_problem(tab_ids(tabs), unreadable);
         },
         [](const fs::path& data, State state) -> Result<> {
             auto saved = lw::save_tabs_change(data, state, {}, {{"b", "EVE - B", 7}}, clock());
             if (!saved) return fail(saved.error());
             return {};
         }},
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
        const auto saved = file.save(data, State::Loaded);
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
        ASSERT_TRUE(file.save(data, State::Loaded));
        expect_links_stay(file);
        EXPECT_EQ(entries(sync), std::vector<std::string>{file.name});
        EXPECT_EQ(file.load(data), file.saved);
        unlink(file);
    }
}

// A damaged file, private here: its owner's first save sets it aside beside the file the links
// end at, byte for byte and private as it was, and the file saved in its place is as private.
TEST_F(LinkedSettings, ADamagedFileIsKeptAsideBesideItselfByTheFirstSaveAndItsReplacementStaysPrivate) {
    for (const SettingsFile& file : settings_files()) {
        SCOPED_TRACE(file.name);
        const fs::path real = link(file);
        const std::string damage = std::string(file.kept).substr(0, file.kept.size() / 2);
        write_text(real, damage);
        ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
        EXPECT_EQ(file.load(data), file.damaged);
        EXPECT_EQ(entries(sync), std::vector<std::string>{file.name});  // loading changes nothing
        ASSERT_TRUE(file.save(data, State::Damaged));
        expect_links_stay(file);
        EXPECT_EQ(file.load(data), file.saved);
        EXPECT_EQ(fs::status(real).permissions(), fs::perms::owner_read | fs::perms::owner_write);
        const auto names = entries(sync);
        ASSERT_EQ(names.size(), 2u);
        EXPECT_EQ(names[0], file.name);
        EXPECT_TRUE(names[1].starts_with(std::string(file.name) + ".broken-")) << names[1];
        EXPECT_EQ(read_text(sync / names[1]), damage);
        EXPECT_EQ(fs::status(sync / names[1]).permissions(), fs::perms::owner_read | fs::perms::owner_write);
        for (const auto& name : names) fs::remove(sync / name);
        unlink(file);
    }
}

// A file that did not load at start but reads and parses by the first save (made readable, or
// repaired, meanwhile): the change goes into what it holds, and nothing is set aside.
TEST_F(LinkedSettings, AFileThatReadsByTheFirstSaveTakesTheChangeIntoWhatItHolds) {
    for (const SettingsFile& file : settings_files()) {
        for (const State start : {State::Unreadable, State::Damaged}) {
            SCOPED_TRACE(std::string(file.name) + (start == State::Damaged ? ", repaired" : ", made readable"));
            const fs::path real = link(file);
            write_text(real, file.kept);
            ASSERT_TRUE(file.save(data, start));
            expect_links_stay(file);
            EXPECT_EQ(file.load(data), file.merged);
            EXPECT_EQ(entries(sync), std::vector<std::string>{file.name});
            unlink(file);
        }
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

            // What could not be read is never saved over, in the program's own folder or elsewhere:
            // neither by a save that reads it again nor by one that takes it for loaded.
            for (const State state : {State::Unreadable, State::Loaded}) {
                Result<> saved;
                EXPECT_EQ(test::hangs([&] { saved = file.save(data, state); }, {path, sync / "pipe"}, what), "");
                ASSERT_FALSE(saved) << what;
                EXPECT_EQ(saved.error().cause(), ErrorCause::NotRegularFile)
                    << what << ": " << saved.error().full_text();
                EXPECT_TRUE(c.still_there()) << what;
                EXPECT_EQ(entries(data), std::vector<std::string>{file.name}) << what;  // no temporary left
            }
            fs::remove(path);
        }
    }
    EXPECT_EQ(entries(sync), (std::vector<std::string>{"folder", "pipe"}));
}

// A file its user cannot read (mode 000 here, read as a user without root's overrides) loads
// as its owner's message says, is neither set aside nor replaced by the defaults, and each
// save fails the same way for as long as it cannot be read. Made readable, the next save
// writes the change into what it holds.
TEST_F(LinkedSettings, AFileThatCannotBeReadStaysAsItIsUntilItReadsAndThenTakesTheChange) {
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
                const auto saved = file.save(data, State::Unreadable);
                ASSERT_FALSE(saved);
                EXPECT_TRUE(user_text(saved.error().message(), saved.error()).ends_with("：权限不足"))
                    << saved.error().full_text();
            }
        }
        expect_links_stay(file);
        EXPECT_EQ(entries(sync), std::vector<std::string>{file.name});  // nothing set aside, no temporary
        ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
        EXPECT_EQ(read_text(real), file.kept);
        {
            test::OrdinaryUser user;
            ASSERT_TRUE(file.save(data, State::Unreadable));
        }
        EXPECT_EQ(file.load(data), file.merged);
        EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        EXPECT_EQ(entries(sync), std::vector<std::string>{file.name});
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
        ASSERT_TRUE(file.save(data, State::Loaded));
        expect_links_stay(file);
        EXPECT_EQ(fs::status(real).permissions(), fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(file.load(data), file.saved);

        write_text(real, file.kept);
        ASSERT_EQ(::chmod(real.c_str(), 0444), 0);
        const ino_t before = inode_of(real);
        const auto refused = file.save(data, State::Loaded);
        ASSERT_FALSE(refused);
        EXPECT_TRUE(user_text(refused.error().message(), refused.error()).ends_with("：权限不足"))
            << refused.error().full_text();
        EXPECT_EQ(inode_of(real), before);
        EXPECT_EQ(read_text(real), file.kept);
        EXPECT_EQ(entries(sync), std::vector<std::string>{file.name});
        unlink(file);
    }
}

// A file shared through an ACL, with a named user and group, and an attribute of its user's:
// each save keeps them, and the owning group keeps r-- (the mode's group bits are the mask).
TEST_F(LinkedSettings, ASaveKeepsTheACLAndTheUserAttributesOfTheFileTheLinksEndAt) {
    if (const auto reason = test::no_acl_or_attributes(sync)) GTEST_SKIP() << *reason;
    const std::string acl = "user::rw-,user:4242:rw-,group::r--,group:4343:r--,mask::rw-,other::---";
    for (const SettingsFile& file : settings_files()) {
        SCOPED_TRACE(file.name);
        const fs::path real = link(file);
        write_text(real, file.kept);
        ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
        ASSERT_TRUE(test::set_acl(real, acl));
        ASSERT_TRUE(test::set_attribute(real, "user.origin", "synced"));
        {
            test::OrdinaryUser user;
            if (!user.ok()) GTEST_SKIP() << "cannot change this thread's capabilities";
            const auto saved = file.save(data, State::Loaded);
            ASSERT_TRUE(saved) << saved.error().full_text();
        }
        expect_links_stay(file);
        EXPECT_EQ(file.load(data), file.saved);
        EXPECT_EQ(test::acl_text(real), acl);
        EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::group_write);
        EXPECT_EQ(test::attribute(real, "user.origin"), "synced");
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
        ASSERT_TRUE(file.save(data, State::Loaded));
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
