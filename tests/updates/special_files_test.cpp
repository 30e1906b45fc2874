// Pipes and links put where the updater expects its files: every reader refuses them at once
// instead of waiting for a writer (a check or a helper that hangs keeps the update locks, and
// every later start would end silently).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>

#include "core/files.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "update_world.h"
#include "updates/bundle.h"
#include "updates/check.h"
#include "updates/helper.h"

namespace tavrik::updates {

namespace fs = std::filesystem;
using test::TempDir;

namespace {

// Runs `step` on a thread of its own; when it has not returned in time, a writer opens and
// closes every pipe in `pipes` so a reader blocked on one sees its end, and the step counts
// as hung. Returns "" when the step returned in time, else what hung.
std::string hangs(const std::function<void()>& step, const std::vector<fs::path>& pipes, const std::string& what) {
    auto done = std::async(std::launch::async, step);
    if (done.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return "";
    for (const auto& pipe : pipes) {
        const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    }
    done.wait();
    return what + " waited more than 10 s on a pipe";
}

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
        // A pipe is never read: in place of the manifest it makes the folder no package, which
        // the helper clears; elsewhere it stays.
        EXPECT_EQ(fs::exists(pipe), std::string(name) != "pending/latest.json");
    }

    const fs::path record = pipe_at(world_.updates / "last-error.txt");
    Result<std::optional<std::string>> shown = std::optional<std::string>{};
    EXPECT_EQ(hangs([&] { shown = read_last_update_error(); }, {record}, "reading the error record"), "");
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error().message(), "无法读取更新错误记录");
}

}  // namespace tavrik::updates
