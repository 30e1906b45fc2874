#include "core/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/error_text.h"
#include "core/json.h"
#include "core/uuid.h"
#include "support/pipes.h"
#include "support/temp_dir.h"

namespace tavrik {

using test::entries;
using test::read_text;
using test::TempDir;
using test::write_text;

TEST(ReplaceFile, TwoSavesLeaveOneFileAndNoTemporary) {
    TempDir dir;
    const auto target = dir / "tools.json";
    ASSERT_TRUE(files::replace_file(target, "first"));
    ASSERT_TRUE(files::replace_file(target, "second"));
    EXPECT_EQ(read_text(target), "second");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"tools.json"});
}

TEST(ReplaceFile, FailedReplacementKeepsOldTargetAndRemovesTemporary) {
    TempDir dir;
    // A non-empty folder where the file should go: the final rename fails.
    const auto target = dir / "tools.json";
    write_text(target / "keep", "old");
    auto result = files::replace_file(target, "new");
    ASSERT_FALSE(result);
    EXPECT_EQ(read_text(target / "keep"), "old");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"tools.json"});
}

TEST(ReplaceFile, MissingFolderFailsWithoutCreatingAnything) {
    TempDir dir;
    EXPECT_FALSE(files::replace_file(dir / "missing" / "x.json", "x"));
    EXPECT_TRUE(entries(dir.path()).empty());
}

TEST(SettingsFile, CreatesFolderAndWritesTwoSpaceForm) {
    TempDir dir;
    const auto target = dir / "new" / "deeper" / "tools.json";
    json::Value value = json::Value::object();
    value["log_directory"] = nullptr;
    value["channel"] = "情报";
    value["list"] = json::Value::array({1, 2});
    value["empty"] = json::Value::object();
    ASSERT_TRUE(json::write_settings_file(target, value));
    EXPECT_EQ(read_text(target),
              "{\n  \"log_directory\": null,\n  \"channel\": \"情报\",\n  \"list\": [\n    1,\n    2\n  ],\n"
              "  \"empty\": {}\n}");
}

TEST(Uuid, IsLowerCaseVersionFourWithVariantBits) {
    const std::string a = new_uuid_v4();
    ASSERT_EQ(a.size(), 36u);
    EXPECT_EQ(a[14], '4');
    EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos);
    for (std::size_t i : {8u, 13u, 18u, 23u}) EXPECT_EQ(a[i], '-');
    for (char c : a) EXPECT_TRUE(c == '-' || std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f'));
    EXPECT_NE(a, new_uuid_v4());
}

TEST(OpenRegular, RefusesAnythingButARegularFileInEveryModeWithoutWaitingOrWriting) {
    TempDir dir;
    write_text(dir / "target", "keep");
    std::filesystem::create_symlink(dir / "target", dir / "link");
    std::filesystem::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    // A pipe with a reader opens for writing at once: only the type check can refuse it.
    ASSERT_EQ(::mkfifo((dir / "read-pipe").c_str(), 0600), 0);
    const int reader = ::open((dir / "read-pipe").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const std::vector<std::filesystem::path> pipes{dir / "pipe", dir / "read-pipe"};

    const struct {
        files::Access access;
        const char* name;
    } modes[] = {{files::Access::Read, "read"},
                 {files::Access::Write, "write"},
                 {files::Access::Append, "append"},
                 {files::Access::ReadWrite, "read-write"}};
    for (const auto& mode : modes) {
        for (const std::filesystem::path& path :
             {dir / "pipe", dir / "read-pipe", dir / "link", dir / "folder", std::filesystem::path("/dev/null")}) {
            const std::string what = std::string(mode.name) + " " + path.filename().string();
            Result<files::Descriptor> opened = fail("(not run)");
            EXPECT_EQ(test::hangs([&] { opened = files::open_regular(path, mode.access); }, pipes, what), "");
            ASSERT_FALSE(opened) << what;
            EXPECT_EQ(opened.error().cause(), ErrorCause::NotRegularFile) << what << ": " << opened.error().full_text();
            EXPECT_EQ(user_text("无法保存设置", opened.error()), "无法保存设置：不是普通文件");
        }
    }
    EXPECT_EQ(read_text(dir / "target"), "keep");
    char byte = 0;
    EXPECT_EQ(::read(reader, &byte, 1), 0) << "something was written into the pipe";
    ::close(reader);

    // The readers and the lock built on it refuse the same way.
    for (const char* name : {"pipe", "link", "folder"}) {
        Result<std::string> read = std::string("(not run)");
        EXPECT_EQ(test::hangs([&] { read = files::read_file(dir / name); }, pipes, name), "");
        ASSERT_FALSE(read) << name;
        EXPECT_EQ(read.error().cause(), ErrorCause::NotRegularFile) << name;
        Result<files::FileLock> lock = fail("(not run)");
        EXPECT_EQ(test::hangs([&] { lock = files::FileLock::open(dir / name); }, pipes, name), "");
        ASSERT_FALSE(lock) << name << " was taken as a lock file";
        EXPECT_EQ(lock.error().cause(), ErrorCause::NotRegularFile) << name;
    }
    EXPECT_EQ(files::read_file(dir / "link", 100, files::Links::Follow).value(), "keep");
}

TEST(OpenRegular, RegularFilesOpenBlockingAndOnlyWritingEmptiesThem) {
    TempDir dir;
    const struct {
        files::Access access;
        const char* name;
        std::string after;  // the file's text after "+" is written through the descriptor
    } modes[] = {{files::Access::Read, "read", "old"},
                 {files::Access::Write, "write", "+"},
                 {files::Access::Append, "append", "old+"},
                 {files::Access::ReadWrite, "read-write", "+ld"}};
    for (const auto& mode : modes) {
        const auto path = dir / mode.name;
        write_text(path, "old");
        auto opened = files::open_regular(path, mode.access);
        ASSERT_TRUE(opened) << mode.name << ": " << opened.error().full_text();
        EXPECT_EQ(::fcntl(opened->get(), F_GETFL) & O_NONBLOCK, 0) << mode.name;
        EXPECT_EQ(::write(opened->get(), "+", 1), mode.access == files::Access::Read ? -1 : 1) << mode.name;
        ASSERT_TRUE(opened->close());
        EXPECT_EQ(read_text(path), mode.after) << mode.name;
    }
    // Writing creates a missing file with the given mode (less the umask); reading does not.
    const mode_t mask = ::umask(022);
    auto created = files::open_regular(dir / "new", files::Access::Append, files::Links::Refuse, 0600);
    ::umask(mask);
    ASSERT_TRUE(created);
    struct stat info {};
    ASSERT_EQ(::fstat(created->get(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    auto missing = files::open_regular(dir / "missing", files::Access::Read);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().cause(), ErrorCause::MissingFile);
}

TEST(FileLock, SharedTestIsRefusedWhileAnotherProcessHoldsTheLock) {
    TempDir dir;
    const auto path = dir / "tools-updates" / "install.lock";
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto lock = files::FileLock::open(path);
        if (!lock || !lock->try_lock_exclusive() ) _exit(2);
        char byte = 'x';
        (void)!::write(ready[1], &byte, 1);
        (void)!::read(release[0], &byte, 1);
        _exit(0);
    }
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);

    auto lock = files::FileLock::open(path);
    ASSERT_TRUE(lock) << lock.error().full_text();
    auto attempt = lock->try_lock_shared();
    ASSERT_TRUE(attempt);
    EXPECT_EQ(*attempt, files::FileLock::Attempt::Held);

    (void)!::write(release[1], &byte, 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);

    attempt = lock->try_lock_shared();
    ASSERT_TRUE(attempt);
    EXPECT_EQ(*attempt, files::FileLock::Attempt::Acquired);
}

TEST(FileLock, OpeningCreatesFolderAndKeepsContents) {
    TempDir dir;
    const auto path = dir / "a" / "b.lock";
    { ASSERT_TRUE(files::FileLock::open(path)); }
    write_text(path, "keep");
    { ASSERT_TRUE(files::FileLock::open(path)); }
    EXPECT_EQ(read_text(path), "keep");
}

}  // namespace tavrik
