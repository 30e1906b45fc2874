#include "core/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <regex>

#include "core/error_text.h"
#include "core/json.h"
#include "core/uuid.h"
#include "support/acl.h"
#include "support/ordinary_user.h"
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

// A folder that cannot be made carries the cause of the system's error, which users read in
// Chinese (the kernel's /proc takes no new folders).
TEST(FilesTest, AFolderThatCannotBeMadeSaysWhy) {
    auto made = files::create_dirs("/proc/tavrik-test/folder");
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().cause(), ErrorCause::MissingFile) << made.error().full_text();
}

ino_t inode_of(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

struct stat status_of(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info;
}

std::string read_settings(const std::filesystem::path& path) {
    auto text = files::read_settings_file(path);
    EXPECT_EQ(text.state, files::SettingsText::State::Read) << text.error.full_text();
    return text.bytes;
}

// Settings files kept as links the way GNU stow and synced folders keep them: a relative link
// into a package folder, which itself links on with an absolute path.
TEST(LinkedSettingsFile, ReadAndReplacedThroughChainsOfRelativeAndAbsoluteLinks) {
    TempDir dir;
    const auto real = dir / "sync" / "tools.json";
    write_text(real, "old");
    std::filesystem::create_directories(dir / "data");
    std::filesystem::create_directories(dir / "stow");
    std::filesystem::create_symlink("../stow/tools.json", dir / "data" / "tools.json");
    std::filesystem::create_symlink(real, dir / "stow" / "tools.json");
    const auto path = dir / "data" / "tools.json";

    const auto followed = files::follow_links(path);
    ASSERT_TRUE(followed) << followed.error().full_text();
    EXPECT_TRUE(std::filesystem::equivalent(*followed, real));
    EXPECT_EQ(read_settings(path), "old");

    const ino_t before = inode_of(real);
    ASSERT_TRUE(files::save_settings_file(path, "new"));
    EXPECT_EQ(read_text(real), "new");
    EXPECT_NE(inode_of(real), before);  // a new file took the old one's place
    EXPECT_TRUE(std::filesystem::is_symlink(path));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "stow" / "tools.json"));
    EXPECT_EQ(std::filesystem::read_symlink(path), "../stow/tools.json");
    for (const char* folder : {"data", "stow", "sync"}) {
        EXPECT_EQ(entries(dir / folder), std::vector<std::string>{"tools.json"}) << folder;  // no temporary left
    }

    // A relative link inside a linked folder counts from where that folder really is: ".."
    // is the real folder's parent, not the parent the path names.
    std::filesystem::create_directories(dir / "deep" / "inner");
    write_text(dir / "deep" / "ocr-tabs.json", "[]");
    std::filesystem::create_symlink("../ocr-tabs.json", dir / "deep" / "inner" / "ocr-tabs.json");
    std::filesystem::create_symlink(dir / "deep" / "inner", dir / "data" / "inner");
    EXPECT_EQ(read_settings(dir / "data" / "inner" / "ocr-tabs.json"), "[]");
    ASSERT_TRUE(files::save_settings_file(dir / "data" / "inner" / "ocr-tabs.json", "[1]"));
    EXPECT_EQ(read_text(dir / "deep" / "ocr-tabs.json"), "[1]");
    EXPECT_FALSE(std::filesystem::exists(dir / "data" / "ocr-tabs.json"));
}

TEST(LinkedSettingsFile, ADanglingLinkReadsAsMissingAndGetsItsFileWhereTheFolderExists) {
    TempDir dir;
    std::filesystem::create_directories(dir / "data");
    std::filesystem::create_directories(dir / "sync");
    std::filesystem::create_symlink("../sync/tools.json", dir / "data" / "tools.json");
    const auto path = dir / "data" / "tools.json";
    EXPECT_EQ(files::read_settings_file(path).state, files::SettingsText::State::Missing);

    ASSERT_TRUE(files::save_settings_file(path, "first"));
    EXPECT_TRUE(std::filesystem::is_symlink(path));
    EXPECT_EQ(read_text(dir / "sync" / "tools.json"), "first");

    // The link's folder is gone: nothing is created anywhere, the link stays as it was.
    std::filesystem::create_symlink("../gone/x.json", dir / "data" / "x.json");
    auto nowhere = files::save_settings_file(dir / "data" / "x.json", "x");
    ASSERT_FALSE(nowhere);
    EXPECT_EQ(nowhere.error().cause(), ErrorCause::MissingFile);
    EXPECT_FALSE(std::filesystem::exists(dir / "gone"));
    EXPECT_EQ(entries(dir / "data"), (std::vector<std::string>{"tools.json", "x.json"}));

    // A file where a folder on the way should be: no such file either, and nothing to save into.
    write_text(dir / "file", "x");
    const auto text = files::read_settings_file(dir / "file" / "tools.json");
    EXPECT_EQ(text.state, files::SettingsText::State::NotAFolder) << text.error.full_text();
    EXPECT_FALSE(files::save_settings_file(dir / "file" / "tools.json", "x"));
    EXPECT_EQ(read_text(dir / "file"), "x");
}

// What cannot be read is never taken for a damaged file, nor saved over: a pipe, folder, device
// or loop, whether it stands at the path or at the end of its links.
TEST(LinkedSettingsFile, PipesFoldersDevicesAndLoopsAreRefusedAtOnceAndLeftAsTheyWere) {
    TempDir dir;
    std::filesystem::create_directories(dir / "data");
    std::filesystem::create_directories(dir / "elsewhere" / "folder");
    ASSERT_EQ(::mkfifo((dir / "elsewhere" / "pipe").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir / "data" / "pipe").c_str(), 0600), 0);
    std::filesystem::create_directories(dir / "data" / "folder");
    std::filesystem::create_symlink("../elsewhere/pipe", dir / "data" / "to-pipe");
    std::filesystem::create_symlink(dir / "elsewhere" / "folder", dir / "data" / "to-folder");
    std::filesystem::create_symlink("/dev/null", dir / "data" / "to-device");
    std::filesystem::create_symlink("loop-b", dir / "data" / "loop-a");
    std::filesystem::create_symlink("loop-a", dir / "data" / "loop-b");
    const std::vector<std::filesystem::path> pipes{dir / "elsewhere" / "pipe", dir / "data" / "pipe"};

    for (const char* name : {"pipe", "folder", "to-pipe", "to-folder", "to-device", "loop-a"}) {
        const auto path = dir / "data" / name;
        files::SettingsText read;
        EXPECT_EQ(test::hangs([&] { read = files::read_settings_file(path); }, pipes, name), "");
        EXPECT_EQ(read.state, files::SettingsText::State::Unreadable) << name;
        EXPECT_EQ(read.error.cause(), ErrorCause::NotRegularFile) << name << ": " << read.error.full_text();

        Result<> saved = fail("(not run)");
        EXPECT_EQ(test::hangs([&] { saved = files::save_settings_file(path, "x"); }, pipes, name), "");
        ASSERT_FALSE(saved) << name;
        EXPECT_EQ(saved.error().cause(), ErrorCause::NotRegularFile) << name << ": " << saved.error().full_text();

        Result<std::optional<std::filesystem::path>> aside = fail("(not run)");
        EXPECT_EQ(test::hangs([&] { aside = files::set_aside_settings_file(path, {}); }, pipes, name), "");
        EXPECT_TRUE(!aside || !*aside) << name << " was set aside";
    }
    EXPECT_TRUE(std::filesystem::is_fifo(dir / "data" / "pipe"));
    EXPECT_TRUE(std::filesystem::is_fifo(dir / "elsewhere" / "pipe"));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "data" / "folder"));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "elsewhere" / "folder"));
    EXPECT_EQ(entries(dir / "elsewhere"), (std::vector<std::string>{"folder", "pipe"}));
    for (const char* link : {"to-pipe", "to-folder", "to-device", "loop-a", "loop-b"}) {
        EXPECT_TRUE(std::filesystem::is_symlink(dir / "data" / link)) << link;
    }
    EXPECT_EQ(entries(dir / "data").size(), 7u);  // no temporary left anywhere
}

// A save keeps what the user set on the file it replaces.
TEST(SettingsFileSave, KeepsThePermissionBitsOfTheFileItReplaces) {
    TempDir dir;
    const auto path = dir / "tools.json";
    for (const mode_t mode : {0600, 0640, 0604, 0664, 0666, 0700}) {
        write_text(path, "old");
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        const ino_t before = inode_of(path);
        const auto saved = files::save_settings_file(path, "new");
        ASSERT_TRUE(saved) << std::oct << mode << ": " << saved.error().full_text();
        EXPECT_NE(inode_of(path), before) << std::oct << mode;  // replaced, not written in place
        EXPECT_EQ(status_of(path).st_mode & 07777, mode) << std::oct << mode;
        EXPECT_EQ(read_text(path), "new") << std::oct << mode;
        EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"tools.json"});
        std::filesystem::remove(path);
    }
    // A new file: 0644 less the umask.
    const mode_t mask = ::umask(027);
    ASSERT_TRUE(files::save_settings_file(path, "first"));
    ::umask(mask);
    EXPECT_EQ(status_of(path).st_mode & 07777, 0640u);
}

// Root keeps the owner and group of a user's file; a group that cannot be kept gets no more
// than others have, so the file is not opened to a group its user did not choose.
TEST(SettingsFileSave, KeepsTheOwnerAndGroupWhereItMay) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root gives a file to another owner";
    TempDir dir;
    const auto path = dir / "tools.json";
    write_text(path, "old");
    ASSERT_EQ(::chown(path.c_str(), 4242, 4343), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0660), 0);
    ASSERT_TRUE(files::save_settings_file(path, "new"));
    EXPECT_EQ(status_of(path).st_uid, 4242u);
    EXPECT_EQ(status_of(path).st_gid, 4343u);
    EXPECT_EQ(status_of(path).st_mode & 07777, 0660u);

    // Without the right to change owners a foreign group cannot be kept: the new file is ours,
    // and its group bits are cut to what others may (none here, read for 0664).
    for (const auto& [mode, expected] : {std::pair<mode_t, mode_t>{0660, 0600}, {0664, 0644}}) {
        ASSERT_EQ(::chown(path.c_str(), 0, 4343), 0);
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        test::OrdinaryUser no_chown({CAP_CHOWN});
        if (!no_chown.ok()) GTEST_SKIP() << "cannot change this thread's capabilities";
        ASSERT_TRUE(files::save_settings_file(path, "again"));
        EXPECT_EQ(status_of(path).st_gid, ::getegid()) << std::oct << mode;
        EXPECT_EQ(status_of(path).st_mode & 07777, expected) << std::oct << mode;
    }

    // With an ACL the group entry is cut so, and the named entries and the mask stay.
    if (const auto reason = test::no_acl_or_attributes(dir.path())) GTEST_SKIP() << *reason;
    ASSERT_EQ(::chown(path.c_str(), 0, 4343), 0);
    ASSERT_TRUE(test::set_acl(path, "user::rw-,user:4242:rw-,group::rw-,mask::rw-,other::r--"));
    test::OrdinaryUser no_chown({CAP_CHOWN});
    ASSERT_TRUE(files::save_settings_file(path, "third"));
    EXPECT_EQ(status_of(path).st_gid, ::getegid());
    EXPECT_EQ(test::acl_text(path), "user::rw-,user:4242:rw-,group::r--,mask::rw-,other::r--");
}

// An ACL with named entries and the user's own attributes go with the file, whether a save
// replaces it or it was set aside first: the owning group keeps r-- (the mode's group bits are
// the ACL's mask, rw- here) and the named entries stay. Attributes of the system stay behind.
TEST(SettingsFileSave, KeepsTheACLAndTheUserAttributesOfTheFileItReplacesOrSetsAside) {
    TempDir dir;
    if (const auto reason = test::no_acl_or_attributes(dir.path())) GTEST_SKIP() << *reason;
    const std::string acl = "user::rw-,user:4242:rw-,group::r--,group:4343:r--,mask::rw-,other::---";
    const auto path = dir / "tools.json";
    for (const bool set_aside : {false, true}) {
        SCOPED_TRACE(set_aside ? "set aside first" : "replaced");
        write_text(path, "old");
        ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
        ASSERT_TRUE(test::set_acl(path, acl)) << std::strerror(errno);
        ASSERT_TRUE(test::set_attribute(path, "user.origin", "synced"));
        const bool trusted = test::set_attribute(path, "trusted.tavrik", "root's");  // where the test may
        const ino_t before = inode_of(path);
        {
            test::OrdinaryUser user({CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER, CAP_CHOWN, CAP_SYS_ADMIN});
            if (!user.ok()) GTEST_SKIP() << "cannot change this thread's capabilities";
            std::optional<std::filesystem::path> aside;
            if (set_aside) {
                aside = files::set_aside_settings_file(path, {}).value();
                ASSERT_TRUE(aside);
            }
            const auto saved = aside ? files::save_settings_file(path, "new", *aside) : files::save_settings_file(path, "new");
            ASSERT_TRUE(saved) << saved.error().full_text();
        }
        EXPECT_NE(inode_of(path), before);
        EXPECT_EQ(read_text(path), "new");
        EXPECT_EQ(test::acl_text(path), acl);
        EXPECT_EQ(status_of(path).st_mode & 07777, 0660u);
        EXPECT_EQ(test::attribute(path, "user.origin"), "synced");
        if (trusted) {
            EXPECT_EQ(test::attribute(path, "trusted.tavrik"), std::nullopt);
        }
        for (const auto& name : entries(dir.path())) std::filesystem::remove(dir / name);
    }
}

// A file its user made read-only is not replaced, and says so as writing it would: also for
// root, whom the bits do not stop, since none of them allows writing.
TEST(SettingsFileSave, AFileWithoutWritePermissionIsNotReplaced) {
    TempDir dir;
    const auto path = dir / "multibox-shortcuts.json";
    for (const bool ordinary : {false, true}) {
        for (const mode_t mode : {0444, 0400, 0000}) {
            const std::string what = (ordinary ? "as an ordinary user, mode " : "mode ") + std::to_string(mode);
            write_text(path, "old");
            ASSERT_EQ(::chmod(path.c_str(), mode), 0);
            const ino_t before = inode_of(path);
            std::optional<test::OrdinaryUser> user;
            if (ordinary) user.emplace();
            if (user && !user->ok()) GTEST_SKIP() << "cannot change this thread's capabilities";
            const auto saved = files::save_settings_file(path, "new");
            const auto aside = files::set_aside_settings_file(path, {});
            user.reset();
            ASSERT_FALSE(saved) << what;
            EXPECT_EQ(saved.error().cause(), ErrorCause::Permission) << what << ": " << saved.error().full_text();
            EXPECT_EQ(user_text("无法保存快捷键设置", saved.error()), "无法保存快捷键设置：权限不足") << what;
            ASSERT_FALSE(aside) << what;
            EXPECT_EQ(aside.error().cause(), ErrorCause::Permission) << what;
            EXPECT_EQ(inode_of(path), before) << what;
            EXPECT_EQ(status_of(path).st_mode & 07777, mode) << what;
            EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"multibox-shortcuts.json"}) << what;
            ::chmod(path.c_str(), 0644);
            EXPECT_EQ(read_text(path), "old") << what;
        }
    }
}

// A file that cannot be read is no first run and no damage: it reads as unreadable, and no
// save replaces it while it stays so.
TEST(SettingsFileSave, AFileThatCannotBeReadIsNeitherTakenForDamagedNorSavedOver) {
    TempDir dir;
    const auto path = dir / "local-warning.json";
    for (const mode_t mode : {0000, 0200}) {
        write_text(path, "{\"volume\": 35}");
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        test::OrdinaryUser user;
        if (!user.ok()) GTEST_SKIP() << "cannot change this thread's capabilities";
        const auto text = files::read_settings_file(path);
        EXPECT_EQ(text.state, files::SettingsText::State::Unreadable) << std::oct << mode;
        EXPECT_EQ(text.error.cause(), ErrorCause::Permission) << text.error.full_text();
        const auto saved = files::save_settings_file(path, "{}");
        ASSERT_FALSE(saved) << std::oct << mode;
        EXPECT_EQ(saved.error().cause(), ErrorCause::Permission) << saved.error().full_text();
        EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"local-warning.json"});
        ::chmod(path.c_str(), 0644);
        EXPECT_EQ(read_settings(path), "{\"volume\": 35}");
    }
}

// A file that does not parse moves aside under a name of its own, never over another.
TEST(SettingsFileSetAside, MovesTheFileToAFreshNameBesideItself) {
    TempDir dir;
    const auto path = dir / "ocr-tabs.json";
    const auto now = std::chrono::system_clock::now();
    EXPECT_EQ(files::set_aside_settings_file(path, now).value(), std::nullopt);  // nothing there

    write_text(path, "first");
    const auto first = files::set_aside_settings_file(path, now).value();
    ASSERT_TRUE(first);
    EXPECT_TRUE(std::regex_match(first->filename().string(), std::regex(R"(ocr-tabs\.json\.broken-\d{8}-\d{6})")))
        << *first;
    EXPECT_EQ(first->parent_path(), dir.path());
    // The same second again: the first one is never replaced.
    for (const char* text : {"second", "third"}) {
        write_text(path, text);
        ASSERT_TRUE(files::set_aside_settings_file(path, now).value());
    }
    EXPECT_EQ(read_text(*first), "first");
    EXPECT_EQ(read_text(first->string() + "-2"), "second");
    EXPECT_EQ(read_text(first->string() + "-3"), "third");
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(entries(dir.path()).size(), 3u);

    // A private file stays private where it was set aside, and so does the file saved in its
    // place (a new file would be 0644 less the umask).
    write_text(path, "private");
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    const auto fourth = files::set_aside_settings_file(path, now).value();
    ASSERT_TRUE(fourth);
    EXPECT_EQ(status_of(*fourth).st_mode & 07777, 0600u);
    const mode_t mask = ::umask(022);
    const auto saved = files::save_settings_file(path, "[]", *fourth);
    ::umask(mask);
    ASSERT_TRUE(saved) << saved.error().full_text();
    EXPECT_EQ(status_of(path).st_mode & 07777, 0600u);
    EXPECT_EQ(read_text(*fourth), "private");
}

// Files of the updater are never read or replaced through a link: the replacement takes the
// link's place and leaves what it pointed to alone.
TEST(ReplaceFile, ReplacesALinkItselfNeverWhatItPointsTo) {
    TempDir dir;
    write_text(dir / "elsewhere", "keep");
    std::filesystem::create_symlink(dir / "elsewhere", dir / "ready");
    ASSERT_TRUE(files::replace_file(dir / "ready", "new"));
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "ready"));
    EXPECT_EQ(read_text(dir / "ready"), "new");
    EXPECT_EQ(read_text(dir / "elsewhere"), "keep");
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
