#include "core/files.h"

#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/json.h"
#include "core/uuid.h"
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
