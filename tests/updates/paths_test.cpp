// Install folders under any name the system allows, such as a folder unpacked from an archive
// made on a Chinese Windows, whose name is in GBK: the updater's records hold the path as it is,
// records written before keep being read, and users read the name with its stray bytes escaped.
#include <gtest/gtest.h>

#include "core/error_text.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "tree.h"
#include "update_world.h"
#include "updates/bundle.h"
#include "updates/helper.h"
#include "updates/journal.h"
#include "updates/leftovers.h"
#include "updates/marks.h"
#include "updates/path_text.h"

namespace tavrik::updates {

namespace fs = std::filesystem;
using test::TempDir;

namespace {

// "游戏" in GBK: no UTF-8.
const std::string kGbk = "\xd3\xce\xcf\xb7";

}  // namespace

TEST(UpdaterRecords, HoldAnyPathAndKeepReadingTheRecordsWrittenBefore) {
    TempDir dir;
    const fs::path updates = dir / "tools-updates";
    fs::create_directories(updates);
    const std::string uuid = "0b7e3c52-8f7a-4c1e-9d3b-5a6f7e8d9c0b";
    const struct {
        const char* name;
        fs::path install;
        std::string shown;  // how users read it
    } cases[] = {
        {"plain", "/opt/Tavrik-Tools", "/opt/Tavrik-Tools"},
        {"Chinese in UTF-8", "/opt/游戏/Tavrik-Tools", "/opt/游戏/Tavrik-Tools"},
        // (Its second character happens to be a UTF-8 sequence as well.)
        {"GBK", "/opt/" + kGbk + "/Tavrik-Tools", "/opt/\\xD3\\xCEϷ/Tavrik-Tools"},
        {"a stray byte, a quote, a newline, a backslash", fs::path(std::string("/opt/a\xff\"\n\\b/Tavrik-Tools")),
         "/opt/a\\xFF\"\n\\b/Tavrik-Tools"},
        {"a sequence cut short, a surrogate", fs::path(std::string("/opt/\xe6\xb8/\xed\xa0\x80")),
         "/opt/\\xE6\\xB8/\\xED\\xA0\\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shown_path(c.install), c.shown);
        EXPECT_TRUE(check_recordable(c.install));

        const UncheckedMark mark{c.install, "1.0.0", "1.1.0", uuid, {std::string(64, 'a'), 42}, {c.install / "x"}};
        ASSERT_TRUE(write_unchecked_mark(updates, mark));
        auto read = read_unchecked_mark(updates, c.install);
        ASSERT_TRUE(read) << read.error().full_text();
        ASSERT_EQ(read->state, MarkRead::State::Mark);
        EXPECT_EQ(read->mark.install, c.install);
        EXPECT_EQ(read->mark.checked_copies, std::vector<fs::path>{c.install / "x"});
        ASSERT_TRUE(clear_unchecked_mark(updates, c.install));

        const InstallJournal journal{"1.0.0", "1.1.0", c.install, uuid, Health::Failed, "新版启动检查失败"};
        ASSERT_TRUE(write_install_journal(updates, journal));
        auto recorded = read_install_journal(updates);
        ASSERT_TRUE(recorded) << recorded.error().full_text();
        ASSERT_EQ(recorded->state, JournalRead::State::Record);
        EXPECT_EQ(recorded->journal.install, c.install);
        EXPECT_EQ(recorded->journal.backup_folder(), c.install.parent_path() / (".tavrik-tools-backup-" + uuid));

        const std::vector<fs::path> left = {c.install.parent_path() / (".tavrik-tools-update-" + uuid),
                                            "/srv/.tavrik-tools-failed-" + uuid};
        ASSERT_TRUE(write_leftovers(updates, left));
        EXPECT_EQ(read_leftovers(updates), left);
    }

    // As written before: every path a text field.
    test::write_text(journal_path(updates), R"({"old_version":"1.0.0","new_version":"1.1.0","install":"/opt/游戏/T",)"
                                            R"("uuid":")" +
                                                uuid + R"(","health":"unknown","failure":""})");
    auto recorded = read_install_journal(updates);
    ASSERT_TRUE(recorded && recorded->state == JournalRead::State::Record);
    EXPECT_EQ(recorded->journal.install, fs::path("/opt/游戏/T"));
    test::write_text(mark_path(updates, "/opt/游戏/T"),
                     R"({"install":"/opt/游戏/T","old_version":"1.0.0","new_version":"1.1.0","uuid":")" + uuid +
                         R"(","manifest":{"sha256":"ab","size":3}})");
    auto marked = read_unchecked_mark(updates, "/opt/游戏/T");
    ASSERT_TRUE(marked && marked->state == MarkRead::State::Mark);
    EXPECT_EQ(marked->mark.manifest, (ManifestIdentity{"ab", 3}));
    test::write_text(leftovers_path(updates), R"(["/opt/.tavrik-tools-backup-)" + uuid + R"(", "/etc/passwd"])");
    EXPECT_EQ(read_leftovers(updates), std::vector<fs::path>{"/opt/.tavrik-tools-backup-" + uuid});

    // Encoded bytes that are no bytes, or a NUL, name no folder: the record is damaged.
    for (const char* hex : {"2f6f7", "2f6g70", "2f006f", ""}) {
        test::write_text(journal_path(updates), R"({"old_version":"1.0.0","new_version":"1.1.0","install_hex":")" +
                                                    std::string(hex) + R"(","uuid":")" + uuid +
                                                    R"(","health":"unknown","failure":""})");
        auto read = read_install_journal(updates);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->state, JournalRead::State::Damaged) << hex;
    }

    // A path too long for a record is refused before anything is written, naming the folder.
    const fs::path endless = "/" + std::string(70'000, 'a');
    auto refused = check_recordable(endless);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message().starts_with("无法在更新记录中保存安装目录 /aaa"));
}

// The whole road under a GBK-named parent: the update installs, or its failure is recorded in
// UTF-8 for the next start; nothing is left beside the install folder, also after a second quit.
TEST(UpdaterRecords, AnInstallFolderUnderAGbkNamedParentUpdatesAndTellsItsFailure) {
    for (const char* behaviour : {"confirm", "exit1"}) {
        SCOPED_TRACE(behaviour);
        TempDir dir;
        test::release::UpdateWorld world{dir.path(), TAVRIK_FAKE_UPDATE};
        test::ScopedEnv data{"TAVRIK_DATA_DIR", world.data.string()};
        ASSERT_TRUE(world.make_installation());
        const fs::path parent = world.root / kGbk;
        fs::create_directories(parent);
        const fs::path install = parent / "Tavrik-Tools";
        fs::rename(world.install, install);
        ASSERT_TRUE(world.stage({.behaviour = behaviour}));
        auto settings = world.settings();
        settings.executable = install / "Tavrik-Tools";

        for (int quit = 1; quit <= 2; ++quit) {
            SCOPED_TRACE(quit);
            auto helper = run_update_helper({"helper", "--update-helper", install.string(), "0"}, settings);
            ASSERT_TRUE(helper) << helper.error().full_text();
            EXPECT_EQ(test::entries(parent), std::vector<std::string>{"Tavrik-Tools"});
            auto installed = read_bundle_manifest(install);
            ASSERT_TRUE(installed);
            auto shown = read_last_update_error();
            ASSERT_TRUE(shown) << shown.error().full_text();
            if (std::string(behaviour) == "confirm") {
                EXPECT_EQ(installed->version, "1.1.0");
                EXPECT_FALSE(shown->has_value()) << **shown;
            } else {
                EXPECT_EQ(installed->version, "1.0.0");
                // Told once; the second quit finds the version rejected and installs nothing.
                EXPECT_EQ(shown->value_or(""), quit == 1 ? "更新失败，已恢复旧版：新版启动检查失败" : "");
            }
        }
        EXPECT_FALSE(fs::exists(journal_path(world.updates)));
        EXPECT_FALSE(fs::exists(mark_path(world.updates, fs::canonical(install))));
    }
}

}  // namespace tavrik::updates
