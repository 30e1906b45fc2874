// The helper's start at quit and helper mode with a staged package.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "support/env.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "tree.h"
#include "update_world.h"
#include "updates/helper.h"
#include "updates/install.h"
#include "updates/journal.h"
#include "updates/marks.h"

namespace tavrik::updates {

namespace fs = std::filesystem;
using test::TempDir;

namespace {

// An installed program with its data folder, for tests that either start the helper as a separate
// process or run helper mode inside the test. `old` keeps a copy of the first installation, so
// that a test which installs more than once can return to it.
class UpdateHelper : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(world_.make_installation());
        fs::copy(world_.install, dir_ / "old", fs::copy_options::recursive);
    }
    // Runs helper mode in this process, so its effects are complete when the call returns. The
    // default process ID "0" lets it proceed although the test itself is still running.
    Result<HelperOutcome> helper(const std::string& pid = "0") {
        return run_update_helper({"helper", "--update-helper", world_.install.string(), pid}, world_.settings());
    }

    TempDir dir_;
    test::release::UpdateWorld world_{dir_.path(), TAVRIK_FAKE_UPDATE};
    // Declared after world_ because it takes the data folder from it.
    test::ScopedEnv data_{"TAVRIK_DATA_DIR", world_.data.string()};
};

}  // namespace

TEST_F(UpdateHelper, StartsACopyOfTheProgramDetachedWhenAPackageWaits) {
    // Having nothing to do is a success, so the result alone does not tell whether a helper was
    // started. The copy of the program is the evidence, here and in the tests below.
    ASSERT_TRUE(spawn_update_helper(world_.settings()));  // nothing staged
    EXPECT_FALSE(fs::exists(world_.updates / "update-helper"));

    ASSERT_TRUE(world_.stage({}));
    // A rename and not a copy: nothing is left under the pending name, so only the kept package
    // can cause the start.
    fs::rename(world_.pending, world_.updates / "previous");  // a kept package counts too
    ASSERT_TRUE(spawn_update_helper(world_.settings()));
    const fs::path log = world_.updates / "install.log";
    // The line the started program logs: its switch, the resolved install folder and the process
    // ID of the program that started it, which is this test.
    const std::string expected = "fake update: --update-helper " + fs::canonical(world_.install).string() + " " +
                                 std::to_string(::getpid()) + "\n";
    // The helper runs on its own after the call has returned, so the log is polled until the whole
    // line is there; an incomplete line simply does not match yet.
    ASSERT_TRUE(test::wait_until([&] { return test::read_text(log) == expected; })) << test::read_text(log);
    struct stat info {};
    ASSERT_EQ(::stat((world_.updates / "update-helper").c_str(), &info), 0);
    // The mask keeps the permission and special bits and drops the file type, so the mode must be
    // exactly 0755.
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    // The helper runs from a copy in the updates folder, outside the install folder that an
    // installation replaces.
    EXPECT_EQ(test::read_text(world_.updates / "update-helper"), test::read_text(world_.install / "Tavrik-Tools"));

    // A second start appends to the log.
    ASSERT_TRUE(spawn_update_helper(world_.settings()));
    // Both starts come from this one process, so the second line equals the first, process ID
    // included.
    ASSERT_TRUE(test::wait_until([&] { return test::read_text(log) == expected + expected; }));
}

TEST_F(UpdateHelper, StartsNoneWhileAnotherProcessStartsOrInstalls) {
    ASSERT_TRUE(world_.stage({}));
    // Either lock alone is enough to hold back the start, and that is not an error. `held` ends
    // with each round, so the first lock is free again before the second is tried.
    for (const char* lock_name : {"spawn.lock", "install.lock"}) {
        auto held = open_lock_file(lock_name);
        ASSERT_TRUE(held && held->try_lock_exclusive());
        EXPECT_TRUE(spawn_update_helper(world_.settings())) << lock_name;
        EXPECT_FALSE(fs::exists(world_.updates / "update-helper")) << lock_name;
    }
    // A folder where the helper's copy goes is named as the step that failed, and what the
    // next start shows says so.
    fs::create_directories(world_.updates / "update-helper");
    auto blocked = spawn_update_helper(world_.settings());
    ASSERT_FALSE(blocked);
    // The recorded text joins the failed step, its path and the reason.
    EXPECT_EQ(recorded_text(blocked.error()),
              "无法准备更新辅助程序 " + (world_.updates / "update-helper").string() + "：不是普通文件");
    // Clears the way, so that the refusal below cannot come from this folder.
    fs::remove(world_.updates / "update-helper");

    // A program that cannot update itself as a whole reports why.
    auto settings = world_.settings();
    // The package is still staged, so the refusal comes from the program's location and not from a
    // lack of work.
    settings.executable = "/proc/self/exe";
    auto refused = spawn_update_helper(settings);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "当前程序不是可自动更新的完整安装包，请下载工具箱完整安装包");
}

TEST_F(UpdateHelper, InstallsThenRemovesThePackageAndTheErrorRecord) {
    ASSERT_TRUE(world_.stage({}));
    // A message from an earlier failure must not outlive a successful installation, or the next
    // start would show it.
    test::write_text(world_.updates / "last-error.txt", "old failure");
    auto outcome = helper();
    ASSERT_TRUE(outcome) << outcome.error().full_text();
    EXPECT_EQ(*outcome, HelperOutcome::Handled);
    // Compares whole trees, so a file left over from 1.0.0 would fail this as surely as a missing
    // new one.
    EXPECT_EQ(test::snapshot(world_.install), test::snapshot(world_.root / "build" / "1.1.0" / "Tavrik-Tools"));
    EXPECT_FALSE(fs::exists(world_.pending));
    EXPECT_FALSE(fs::exists(world_.updates / "last-error.txt"));
}

TEST_F(UpdateHelper, RecordsAFailedInstallationAndKeepsThePackage) {
    // With this behaviour the new version fails its start check, so the helper gets as far as
    // putting it in place and has to go back.
    ASSERT_TRUE(world_.stage({.behaviour = "exit1"}));
    fs::rename(world_.pending, world_.updates / "previous");  // installed from the kept package
    const auto old_tree = test::snapshot(world_.install);
    auto outcome = helper();
    // The installation failed, yet the call succeeds: the failure goes to the user through
    // last-error.txt, not through the result.
    ASSERT_TRUE(outcome) << outcome.error().full_text();
    EXPECT_EQ(test::snapshot(world_.install), old_tree);
    EXPECT_EQ(test::read_text(world_.updates / "last-error.txt"), "更新失败，已恢复旧版：新版启动检查失败");
    // The package that was waiting as `previous` is now the pending one, so a later quit can try
    // it again.
    EXPECT_TRUE(fs::exists(world_.pending / "latest.json"));
    EXPECT_FALSE(fs::exists(world_.updates / "previous"));
}

// A staged package that shows itself damaged can never be installed: the helper records why
// and removes it, so the next quit has nothing to try again (the next check downloads anew).
TEST_F(UpdateHelper, ADamagedPackageIsRecordedAndGoes) {
    // An empty `shown` matches every text, because every string starts with the empty one. For the
    // manifest cut short, only the separate check for a nonempty record says anything.
    const struct {
        const char* name;
        std::function<void()> damage;
        std::string shown;  // the start of what the next start shows
    } cases[] = {
        {"a manifest cut short",
         [&] {
             const std::string text = test::read_text(world_.pending / "latest.json");
             test::write_text(world_.pending / "latest.json", text.substr(0, text.size() / 2));
         },
         ""},
        {"an archive other than its manifest names",
         [&] { test::write_text(world_.pending / "bundle.zip", test::read_text(world_.pending / "bundle.zip") + "x"); },
         "安装前更新包校验失败"},
        {"no archive", [&] { fs::remove(world_.pending / "bundle.zip"); }, "无法读取更新包"},
    };
    const auto old_tree = test::snapshot(world_.install);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Staged anew in each round, since the helper removed the damaged package of the round
        // before. The installation needs no reset because no round changes it.
        ASSERT_TRUE(world_.stage({}));
        c.damage();
        auto outcome = helper();
        ASSERT_TRUE(outcome) << outcome.error().full_text();
        EXPECT_EQ(test::snapshot(world_.install), old_tree);
        const std::string shown = test::read_text(world_.updates / "last-error.txt");
        EXPECT_FALSE(shown.empty());
        EXPECT_TRUE(shown.starts_with(c.shown)) << shown;
        EXPECT_FALSE(fs::exists(world_.pending));
        // No backup or update folder may remain beside the installation either.
        EXPECT_EQ(world_.siblings(), std::vector<std::string>{});
        // With the package gone, a further quit must find no work; a copy of the program here
        // would mean it starts a helper again for nothing.
        ASSERT_TRUE(spawn_update_helper(world_.settings()));
        EXPECT_FALSE(fs::exists(world_.updates / "update-helper")) << "a helper started with nothing to do";
    }
}

TEST_F(UpdateHelper, RefusesAProcessIdThatIsNoNumber) {
    ASSERT_TRUE(world_.stage({}));
    // The ID has to be a plain unsigned 32-bit decimal number: 4294967296 is 2^32, one more than
    // the largest value, and a minus sign counts as an invalid digit. "\xff" is not valid UTF-8
    // and gets a message of its own.
    const struct {
        std::string pid;
        std::string error;
    } cases[] = {
        {"\xff", "无效的进程 ID"},
        {"12a", "invalid digit found in string"},
        {"-1", "invalid digit found in string"},
        {"", "cannot parse integer from empty string"},
        {"4294967296", "number too large to fit in target type"},
    };
    for (const auto& c : cases) {
        auto outcome = helper(c.pid);
        ASSERT_FALSE(outcome) << c.pid;
        EXPECT_EQ(outcome.error().full_text(), c.error);
    }
    // The argument is refused before the package is touched, so it stays for a proper start.
    EXPECT_TRUE(fs::exists(world_.pending / "bundle.zip"));
}

// A record of another install folder (sharing this data folder) is that folder's: the quit's
// helper runs and changes nothing of it, whatever its record says, and installs this folder's
// package, known by its mark alone while the other record stays.
TEST_F(UpdateHelper, LeavesAnotherFoldersInstallationAloneAndInstallsThisOnesPackage) {
    const std::string uuid = "0b7e3c52-8f7a-4c1e-9d3b-5a6f7e8d9c0b";
    const fs::path other = world_.root / "other" / "Tavrik-Tools";
    fs::create_directories(other.parent_path());
    // Sets the other folder up as an update in progress: the old version lies under the backup
    // name that carries the record's uuid, and the new one, built to fail its start check, is in
    // place. Acting on the record could therefore show up as a changed tree.
    fs::copy(world_.install, other.parent_path() / (".tavrik-tools-backup-" + uuid), fs::copy_options::recursive);
    ASSERT_TRUE(world_.make_bundle({.behaviour = "exit1"}));
    fs::copy(world_.root / "build" / "1.1.0" / "Tavrik-Tools", other, fs::copy_options::recursive);
    // Taken of the parent folder, so it covers the installation, its backup and anything that
    // might be added beside them.
    const auto other_tree = test::snapshot(other.parent_path());
    for (const Health health : {Health::Unknown, Health::Passed}) {
        SCOPED_TRACE(health == Health::Unknown ? "unchecked" : "passed");
        // The first round leaves 1.1.0 installed; the second has to start from 1.0.0 again.
        fs::remove_all(world_.install);
        fs::copy(dir_ / "old", world_.install, fs::copy_options::recursive);
        ASSERT_TRUE(write_install_journal(world_.updates, {"1.0.0", "1.1.0", other, uuid, health, ""}));
        const std::string record = test::read_text(journal_path(world_.updates));
        ASSERT_TRUE(world_.stage({}));
        auto outcome = helper();
        ASSERT_TRUE(outcome) << outcome.error().full_text();
        EXPECT_EQ(test::snapshot(other.parent_path()), other_tree);
        // Compared as text, so even rewriting the record with the same meaning in another form
        // would fail.
        EXPECT_EQ(test::read_text(journal_path(world_.updates)), record);
        EXPECT_EQ(test::snapshot(world_.install), test::snapshot(world_.root / "build" / "1.1.0" / "Tavrik-Tools"));
        // The mark belongs to this folder, found by its resolved path, and must be gone once the
        // installation is complete.
        EXPECT_FALSE(fs::exists(mark_path(world_.updates, fs::canonical(world_.install))));
        EXPECT_FALSE(fs::exists(world_.pending));
        EXPECT_FALSE(fs::exists(world_.updates / "last-error.txt"))
            << test::read_text(world_.updates / "last-error.txt");
        EXPECT_FALSE(fs::exists(world_.updates / "rejected"));
        EXPECT_EQ(world_.siblings(), std::vector<std::string>{});
    }
}

// The quit starts a helper when it has work for this program's folder, and only then: a
// package, what is left of one, an unfinished installation of this folder, folders to remove;
// not for another folder's record or a damaged one that is not this folder's. The helper
// removes what is left.
TEST_F(UpdateHelper, StartsAtQuitOnlyWithWorkForThisFolderAndRemovesWhatIsLeft) {
    const std::string uuid = "0b7e3c52-8f7a-4c1e-9d3b-5a6f7e8d9c0b";
    const fs::path install = fs::canonical(world_.install);
    const fs::path leftover = world_.parent / (".tavrik-tools-backup-" + uuid);
    // `prepare` sets up the only thing present in the updates folder and beside the installation,
    // and `starts` says whether that counts as work for this program's folder.
    const struct {
        const char* name;
        std::function<void()> prepare;
        bool starts;
    } cases[] = {
        {"nothing", [] {}, false},
        {"another folder's record",
         [&] {
             ASSERT_TRUE(write_install_journal(world_.updates,
                                               {"1.0.0", "1.1.0", world_.root / "other", uuid, Health::Unknown, ""}));
         },
         false},
        {"a damaged record nothing ties to this folder", [&] { test::write_text(journal_path(world_.updates), "{"); },
         false},
        {"a damaged record beside this folder's backup",
         [&] {
             // A damaged record cannot say which folder it belongs to. The backup beside the
             // installation is what ties it to this one, and it makes the difference from the case
             // above.
             fs::create_directories(leftover);
             test::write_text(journal_path(world_.updates), "{");
         },
         true},
        {"this folder's mark",
         [&] {
             ASSERT_TRUE(write_unchecked_mark(world_.updates, {install, "1.0.0", "1.1.0", uuid, {}}));
         },
         true},
        {"a package folder without its manifest", [&] { fs::create_directories(world_.pending / "probe"); }, true},
        {"a kept package folder without its manifest",
         [&] { test::write_text(world_.updates / "previous" / "bundle.zip", "zip"); }, true},
        {"a folder to remove",
         [&] {
             test::write_text(leftover / "lib" / "data.bin", "old data");
             // The file is a JSON array of paths, here with the one folder that is still to be
             // removed.
             test::write_text(world_.updates / "leftovers.json", "[\"" + leftover.string() + "\"]");
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears both places a case can write to. A helper copy left by an earlier case would make
        // the next one look as if it had started a helper.
        for (const auto& name : test::entries(world_.updates)) fs::remove_all(world_.updates / name);
        for (const auto& name : world_.siblings()) fs::remove_all(world_.parent / name);
        c.prepare();
        ASSERT_TRUE(spawn_update_helper(world_.settings()));
        EXPECT_EQ(fs::exists(world_.updates / "update-helper"), c.starts);
        // Picks the two package cases by words in their names; renaming them would silently skip
        // these checks.
        if (c.starts && std::string(c.name).find("without its manifest") != std::string::npos) {
            // What the helper does with them.
            ASSERT_TRUE(helper());
            EXPECT_FALSE(fs::exists(world_.pending));
            EXPECT_FALSE(fs::exists(world_.updates / "previous"));
        }
        if (std::string(c.name) == "a folder to remove") {
            // Run in this process, so the removal is finished when the call returns, with no need
            // to wait for the started copy.
            ASSERT_TRUE(helper());
            EXPECT_EQ(world_.siblings(), std::vector<std::string>{});
            EXPECT_FALSE(fs::exists(world_.updates / "leftovers.json"));
        }
    }
}

}  // namespace tavrik::updates
