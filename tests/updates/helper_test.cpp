/*
 * Covers the parts of the updater that need no staged package: the error record left for the next
 * start, the start check's confirmation, the choice of helper mode from the arguments, and the
 * question whether an installation is running. Each test points TAVRIK_DATA_DIR at a temporary
 * folder, and the functions find their files from that variable, so it must be set before the
 * first call. Results are checked together with the files that stay behind or disappear.
 */
#include "updates/helper.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "core/files.h"
#include "core/log.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace tavrik::updates {

using test::ScopedEnv;
using test::TempDir;

namespace {

// Sets or clears the immutable attribute; false where the file system lacks it.
bool set_immutable(const std::filesystem::path& path, bool on) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    // The present flags are read first and written back with one bit changed, so the file's other
    // attributes are kept.
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        // Setting the flag also needs the CAP_LINUX_IMMUTABLE capability, so for an ordinary user
        // this fails and the test that depends on it is skipped.
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

}  // namespace

TEST(LastUpdateError, IsReadOnceThenGone) {
    TempDir dir;
    ScopedEnv env("TAVRIK_DATA_DIR", dir.path().string());
    // There are two layers: the result says whether reading worked, the optional inside whether
    // there was a record. A missing record is a success without a value.
    auto none = read_last_update_error();
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());

    record_update_error(Error("主程序或辅助进程未退出，已取消安装").caused_by("timeout"));
    EXPECT_FALSE(std::filesystem::exists(dir / "tools-updates" / "last-error.txt"));  // folder is not created

    std::filesystem::create_directories(dir / "tools-updates");
    record_update_error(Error("主程序或辅助进程未退出，已取消安装").caused_by("timeout"));
    auto first = read_last_update_error();
    ASSERT_TRUE(first && first->has_value());
    // The record holds what users read; the English cause is for the log.
    EXPECT_EQ(**first, "主程序或辅助进程未退出，已取消安装");
    // The first read removed the file, so this one finds what a start without any failure would
    // find.
    auto second = read_last_update_error();
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->has_value());
}

TEST(LastUpdateError, ARecordThatCannotBeRemovedIsDroppedSoItIsNeverShownTwice) {
    TempDir dir;
    ScopedEnv env("TAVRIK_DATA_DIR", dir.path().string());
    const auto path = dir / "tools-updates" / "last-error.txt";
    test::write_text(path, "安装失败");
    if (!set_immutable(path, true)) GTEST_SKIP() << "file system without the immutable attribute";
    log::ScopedCapture capture;
    auto first = read_last_update_error();
    auto second = read_last_update_error();
    // Cleared before the assertions: a failing ASSERT leaves the test at once, and a file still
    // immutable could not be deleted with the temporary folder.
    set_immutable(path, false);
    for (const auto* record : {&first, &second}) {
        // The three stars go through the pointer, the result and the optional to the text itself.
        ASSERT_FALSE(*record) << "the text was returned: " << (**record ? ***record : std::string("(none)"));
        EXPECT_EQ(record->error().message(), "无法删除更新错误记录");
        EXPECT_FALSE(record->error().causes().empty());
    }
    EXPECT_TRUE(capture.contains(log::Level::Warn, "failed to remove update error record"));
}

TEST(LastUpdateError, UnreadableRecordIsAnErrorAndStays) {
    TempDir dir;
    ScopedEnv env("TAVRIK_DATA_DIR", dir.path().string());
    const auto path = dir / "tools-updates" / "last-error.txt";
    // These bytes are not valid UTF-8. The record cannot be read as text, and it is kept because
    // only a record that was read gets removed.
    test::write_text(path, "\xff\xfe");
    auto record = read_last_update_error();
    ASSERT_FALSE(record);
    EXPECT_EQ(record.error().message(), "无法读取更新错误记录");
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(HealthConfirmation, WritesReadyOnlyInTheProbeFolder) {
    TempDir dir;
    {
        const auto probe = dir / "Tavrik" / "tools-updates" / "pending" / "probe";
        std::filesystem::create_directories(probe);
        // Spells the probe folder as probe/../probe, so the check has to accept the same folder
        // under a path that is written differently.
        ScopedEnv env("TAVRIK_DATA_DIR", (probe / "..").string() + "/probe");
        ASSERT_TRUE(confirm_update_startup());
        EXPECT_EQ(test::read_text(probe / "ready"), "ready");
    }
    {
        // The block above has ended, and with it its setting of the variable. This folder does not
        // have the probe's place in the tree, so no ready file may appear.
        ScopedEnv env("TAVRIK_DATA_DIR", (dir / "elsewhere").string());
        auto result = confirm_update_startup();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), "启动检查目录无效");
        EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere" / "ready"));
    }
}

TEST(HelperMode, OnlyTheExactSwitchSelectsItAndItNeedsTwoArguments) {
    TempDir dir;
    ScopedEnv env("TAVRIK_DATA_DIR", dir.path().string());
    using Args = std::vector<std::string>;
    EXPECT_EQ(*run_update_helper(Args{"tavrik"}, {}), HelperOutcome::NotHelper);
    EXPECT_EQ(*run_update_helper(Args{"tavrik", "--UPDATE-HELPER", "a", "1"}, {}), HelperOutcome::NotHelper);
    EXPECT_EQ(*run_update_helper(Args{"tavrik", "--update-health", "1.0.0"}, {}), HelperOutcome::NotHelper);
    // Once the switch is given, a wrong number of arguments is an error and not NotHelper, so a
    // botched helper start is not taken for a normal one. One missing, both missing and one too
    // many are all refused.
    for (const Args& args : {Args{"tavrik", "--update-helper"}, Args{"tavrik", "--update-helper", "/opt/x"},
                             Args{"tavrik", "--update-helper", "/opt/x", "1", "extra"}}) {
        auto result = run_update_helper(args, {});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), "更新辅助进程参数无效");
    }
    // Nothing staged: handled without touching anything but the lock files.
    EXPECT_EQ(*run_update_helper(Args{"tavrik", "--update-helper", "/opt/x", "1234"}, {}), HelperOutcome::Handled);
    EXPECT_FALSE(std::filesystem::exists(dir / "tools-updates" / "last-error.txt"));
}

TEST(InstallInProgress, FreeLockMeansNoInstallation) {
    TempDir dir;
    ScopedEnv env("TAVRIK_DATA_DIR", (dir / "data").string());
    // The data folder does not exist yet; asking creates it together with the lock file, and a
    // lock that nobody holds is the answer "no".
    auto running = install_in_progress();
    ASSERT_TRUE(running) << running.error().full_text();
    EXPECT_FALSE(*running);
    EXPECT_TRUE(std::filesystem::exists(dir / "data" / "tools-updates" / "install.lock"));
}

}  // namespace tavrik::updates
