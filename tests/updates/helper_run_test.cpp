// The helper's start at quit and helper mode with a staged package.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/env.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "tree.h"
#include "update_world.h"
#include "updates/helper.h"

namespace tavrik::updates {

namespace fs = std::filesystem;
using test::TempDir;

namespace {

class UpdateHelper : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(world_.make_installation()); }
    Result<HelperOutcome> helper(const std::string& pid = "0") {
        return run_update_helper({"helper", "--update-helper", world_.install.string(), pid}, world_.settings());
    }

    TempDir dir_;
    test::release::UpdateWorld world_{dir_.path(), TAVRIK_FAKE_UPDATE};
    test::ScopedEnv data_{"TAVRIK_DATA_DIR", world_.data.string()};
};

}  // namespace

TEST_F(UpdateHelper, StartsACopyOfTheProgramDetachedWhenAPackageWaits) {
    ASSERT_TRUE(spawn_update_helper(world_.settings()));  // nothing staged
    EXPECT_FALSE(fs::exists(world_.updates / "update-helper"));

    ASSERT_TRUE(world_.stage({}));
    fs::rename(world_.pending, world_.updates / "previous");  // a kept package counts too
    ASSERT_TRUE(spawn_update_helper(world_.settings()));
    const fs::path log = world_.updates / "install.log";
    const std::string expected = "fake update: --update-helper " + fs::canonical(world_.install).string() + " " +
                                 std::to_string(::getpid()) + "\n";
    ASSERT_TRUE(test::wait_until([&] { return test::read_text(log) == expected; })) << test::read_text(log);
    struct stat info {};
    ASSERT_EQ(::stat((world_.updates / "update-helper").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    EXPECT_EQ(test::read_text(world_.updates / "update-helper"), test::read_text(world_.install / "Tavrik-Tools"));

    // A second start appends to the log.
    ASSERT_TRUE(spawn_update_helper(world_.settings()));
    ASSERT_TRUE(test::wait_until([&] { return test::read_text(log) == expected + expected; }));
}

TEST_F(UpdateHelper, StartsNoneWhileAnotherProcessStartsOrInstalls) {
    ASSERT_TRUE(world_.stage({}));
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
    EXPECT_EQ(recorded_text(blocked.error()), "无法准备更新辅助程序 update-helper：不是普通文件");
    fs::remove(world_.updates / "update-helper");

    // A program that cannot update itself as a whole reports why.
    auto settings = world_.settings();
    settings.executable = "/proc/self/exe";
    auto refused = spawn_update_helper(settings);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "当前程序不是可自动更新的完整安装包，请下载工具箱完整安装包");
}

TEST_F(UpdateHelper, InstallsThenRemovesThePackageAndTheErrorRecord) {
    ASSERT_TRUE(world_.stage({}));
    test::write_text(world_.updates / "last-error.txt", "old failure");
    auto outcome = helper();
    ASSERT_TRUE(outcome) << outcome.error().full_text();
    EXPECT_EQ(*outcome, HelperOutcome::Handled);
    EXPECT_EQ(test::snapshot(world_.install), test::snapshot(world_.root / "build" / "1.1.0" / "Tavrik-Tools"));
    EXPECT_FALSE(fs::exists(world_.pending));
    EXPECT_FALSE(fs::exists(world_.updates / "last-error.txt"));
}

TEST_F(UpdateHelper, RecordsAFailedInstallationAndKeepsThePackage) {
    ASSERT_TRUE(world_.stage({.behaviour = "exit1"}));
    fs::rename(world_.pending, world_.updates / "previous");  // installed from the kept package
    const auto old_tree = test::snapshot(world_.install);
    auto outcome = helper();
    ASSERT_TRUE(outcome) << outcome.error().full_text();
    EXPECT_EQ(test::snapshot(world_.install), old_tree);
    EXPECT_EQ(test::read_text(world_.updates / "last-error.txt"), "更新失败，已恢复旧版：新版启动检查失败");
    EXPECT_TRUE(fs::exists(world_.pending / "latest.json"));
    EXPECT_FALSE(fs::exists(world_.updates / "previous"));
}

TEST_F(UpdateHelper, RefusesAProcessIdThatIsNoNumber) {
    ASSERT_TRUE(world_.stage({}));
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
    EXPECT_TRUE(fs::exists(world_.pending / "bundle.zip"));
}

}  // namespace tavrik::updates
