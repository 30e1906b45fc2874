// Pipes and links put where the updater expects its files: every reader refuses them at once
// instead of waiting for a writer (a check or a helper that hangs keeps the update locks, and
// every later start would end silently).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/files.h"
#include "core/uuid.h"
#include "support/env.h"
#include "support/pipes.h"
#include "support/temp_dir.h"
#include "update_world.h"
#include "updates/bundle.h"
#include "updates/check.h"
#include "updates/helper.h"
#include "updates/journal.h"
#include "updates/start.h"

namespace tavrik::updates {

namespace fs = std::filesystem;
using test::hangs;
using test::TempDir;

namespace {

class SpecialFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(world_.make_installation());
        ASSERT_TRUE(world_.stage({}));
    }
    // Puts a pipe at `path` in place of whatever was there.
    fs::path pipe_at(const fs::path& path) {
        fs::remove(path);
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
        return path;
    }

    TempDir dir_;
    test::release::UpdateWorld world_{dir_.path(), TAVRIK_FAKE_UPDATE};
    test::ScopedEnv data_{"TAVRIK_DATA_DIR", world_.data.string()};
};

}  // namespace

TEST(BoundedReads, RefuseAPipeALinkAndAFolderWithoutWaiting) {
    TempDir dir;
    test::write_text(dir / "file", "text");
    fs::create_symlink(dir / "file", dir / "link");
    fs::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    for (const char* name : {"fifo", "link", "folder"}) {
        Result<std::string> read = std::string("(not run)");
        EXPECT_EQ(hangs([&] { read = read_file_limited(dir / name, 100); }, {dir / "fifo"}, name), "");
        ASSERT_FALSE(read) << name << " was read: " << *read;
        EXPECT_EQ(read.error().full_text(), "文件类型或大小无效") << name;

        Result<std::string> plain = std::string("(not run)");
        EXPECT_EQ(hangs([&] { plain = files::read_file(dir / name); }, {dir / "fifo"}, name), "");
        EXPECT_FALSE(plain) << name << " was read: " << *plain;
    }
    EXPECT_EQ(read_file_limited(dir / "file", 100).value(), "text");
    EXPECT_EQ(files::read_file(dir / "link", 100, files::Links::Follow).value(), "text");
}

TEST_F(SpecialFiles, APipeInPlaceOfAnUpdateFileHangsNoCheckNoHelperAndNoStart) {
    // Each file of tools-updates a reader opens, in turn replaced by a pipe.
    for (const char* name : {"pending/latest.json", "rejected", "pending/bundle.zip"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(world_.stage({}));
        fs::remove(world_.updates / "rejected");
        const fs::path pipe = pipe_at(world_.updates / name);

        UpdateCheckReport report{std::nullopt, UpToDate{}};
        EXPECT_EQ(hangs([&] { report = run_update_check(true, world_.settings()); }, {pipe}, "the preparing check"),
                  "");

        Result<HelperOutcome> helper = HelperOutcome::NotHelper;
        EXPECT_EQ(hangs(
                      [&] {
                          helper = run_update_helper({"helper", "--update-helper", world_.install.string(), "0"},
                                                     world_.settings());
                      },
                      {pipe}, "the helper"),
                  "");
        EXPECT_TRUE(helper) << helper.error().full_text();
        // A pipe is never read: in place of the manifest or the archive it makes the folder no
        // package (or a damaged one), which the helper clears; elsewhere it stays.
        EXPECT_EQ(fs::exists(pipe), std::string(name) == "rejected");
    }

    const fs::path record = pipe_at(world_.updates / "last-error.txt");
    Result<std::optional<std::string>> shown = std::optional<std::string>{};
    EXPECT_EQ(hangs([&] { shown = read_last_update_error(); }, {record}, "reading the error record"), "");
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error().message(), "无法读取更新错误记录");
}

TEST(SpecialFilesInTurn, APipeAtALockTheLogOrTheRecordEndsStartCheckQuitAndHelperWithItsError) {
    // Which of the four refuse (with the error) when a pipe is at the file; the others go on as
    // usual. The start is the one of a program that finds an unfinished installation. A helper
    // records what stopped it, as any failed installation.
    // The error names the file with its whole path, so that users know which data folder it is.
    const struct {
        const char* file;
        const char* step;
        bool start, check, quit, helper;
        const char* cause = "不是普通文件";
    } cases[] = {
        {"install.log", "无法打开安装日志", false, false, true, false},
        {"spawn.lock", "无法打开更新锁文件", false, false, true, false},
        {"install.lock", "无法打开更新锁文件", true, false, true, true},
        {"update.lock", "无法打开更新锁文件", true, true, false, true},
        {"unfinished-install.json", "无法读取安装进度记录", true, false, false, false, "文件类型或大小无效"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TempDir dir;
        test::release::UpdateWorld world{dir.path(), TAVRIK_FAKE_UPDATE};
        test::ScopedEnv data{"TAVRIK_DATA_DIR", world.data.string()};
        ASSERT_TRUE(world.make_installation());
        ASSERT_TRUE(world.stage({}));
        const fs::path pipe = world.updates / c.file;
        const std::string error = std::string(c.step) + " " + pipe.string() + "：" + c.cause;
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
        const bool pipe_is_record = pipe == journal_path(world.updates);
        auto refused = [&, &expected_error = error](const char* step, bool expected, const Error* error) {
            if (!expected) {
                EXPECT_EQ(error, nullptr) << step << " failed: " << error->full_text();
            } else if (error == nullptr) {
                ADD_FAILURE() << step << " went on past the pipe";
            } else {
                EXPECT_EQ(error->message(), expected_error) << step << ": " << error->full_text();
            }
        };

        // Start: the test for a running installation, then the finishing of the recorded one.
        Result<bool> running = false;
        EXPECT_EQ(hangs([&] { running = install_in_progress(); }, {pipe}, "the installation test"), "");
        EXPECT_EQ(running.has_value(), std::string(c.file) != "install.lock");
        if (!pipe_is_record) {
            // An installation that stopped before its swap: finishing it takes the new version's
            // folder out and leaves the old one, which is what the install folder holds.
            ASSERT_TRUE(write_install_journal(world.updates, {.old_version = "1.0.0",
                                                              .new_version = "1.1.0",
                                                              .install = fs::canonical(world.install),
                                                              .uuid = new_uuid_v4()}));
        }
        StartPlan started;
        EXPECT_EQ(hangs([&] { started = plan_start(world.settings()); }, {pipe}, "the start"), "");
        // A start that could not finish runs nothing that may be unchecked: it says why. One
        // that finished runs the program installed.
        if (c.start) {
            ASSERT_EQ(started.kind, StartPlan::Kind::Refuse) << "the start went on past the pipe";
            EXPECT_NE(started.refusal.find(error), std::string::npos) << started.refusal;
        } else {
            EXPECT_EQ(started.kind, StartPlan::Kind::HandOver) << started.refusal;
            EXPECT_EQ(started.program, fs::canonical(world.install) / "Tavrik-Tools");
        }
        const auto shown = read_last_update_error();
        ASSERT_TRUE(shown) << shown.error().full_text();
        EXPECT_FALSE(shown->has_value()) << **shown;
        if (!pipe_is_record) fs::remove(journal_path(world.updates));
        // Finishing may have cleared the package away; the quit below needs one.
        if (!fs::exists(world.updates / "pending" / "latest.json")) {
            ASSERT_TRUE(world.stage({}));
        }

        UpdateCheckReport report{std::nullopt, UpToDate{}};
        EXPECT_EQ(hangs([&] { report = run_update_check(true, world.settings()); }, {pipe}, "the check"), "");
        refused("the check", c.check, report.outcome ? nullptr : &report.outcome.error());

        Result<> quit;
        EXPECT_EQ(hangs([&] { quit = spawn_update_helper(world.settings()); }, {pipe}, "the quit"), "");
        refused("the quit", c.quit, quit ? nullptr : &quit.error());
        // Nothing took the pipe's place or removed it.
        const auto still_a_pipe = [&] {
            struct stat info {};
            return ::lstat(pipe.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
        };
        EXPECT_TRUE(still_a_pipe());

        // What a helper does with a record it cannot read is not this test's matter: only that
        // it ends in time.
        Result<HelperOutcome> helper = HelperOutcome::NotHelper;
        EXPECT_EQ(hangs(
                      [&] {
                          helper = run_update_helper({"helper", "--update-helper", world.install.string(), "0"},
                                                     world.settings());
                      },
                      {pipe}, "the helper"),
                  "");
        if (!pipe_is_record) {
            refused("the helper", c.helper, helper ? nullptr : &helper.error());
            EXPECT_TRUE(still_a_pipe());
            if (c.helper) {
                const auto recorded = read_last_update_error();
                ASSERT_TRUE(recorded && *recorded) << "the helper recorded nothing";
                EXPECT_EQ(**recorded, error);
            }
        }
    }
}

}  // namespace tavrik::updates
