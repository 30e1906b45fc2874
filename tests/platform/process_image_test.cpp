// Naming a process's executable from /proc, including programs run by Wine.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "platform/x11/process_image.h"
#include "support/temp_dir.h"

namespace tavrik::platform::x11 {
namespace {

using tools::clients::ProcessImageError;

// Builds a stand-alone /proc tree in a temporary directory, which process_image takes as its
// second argument, so the pids are free choices and a deleted executable or a Wine loader needs no
// real process.
class ProcessImageTest : public ::testing::Test {
protected:
    // A /proc entry with an executable link and a command line.
    void entry(std::uint32_t pid, const std::string& exe, const std::string& cmdline) {
        const auto dir = proc.path() / std::to_string(pid);
        std::filesystem::create_directories(dir);
        // An empty exe leaves the link out, so reading it fails. The target need not exist,
        // because a symlink only stores text.
        if (!exe.empty()) std::filesystem::create_symlink(exe, dir / "exe");
        test::write_text(dir / "cmdline", cmdline);
    }
    test::TempDir proc;
};

TEST_F(ProcessImageTest, NamesTheExecutableOrTheWindowsProgramUnderWine) {
    using namespace std::string_literals;
    // The s suffix keeps the null bytes that separate arguments; a plain literal would be cut at
    // the first. Link and command line disagree here, and the link must win because it is no Wine
    // loader.
    entry(100, "/opt/tools/exefile.exe", "exefile.exe\0--x\0"s);
    entry(101, "/usr/lib/wine/wine64-preloader", "C:\\EVE\\bin\\exefile.exe\0/nosplash\0"s);
    entry(102, "/home/u/proton/files/bin/wine-preloader", "Z:/games/eve/bin/exefile.exe\0"s);
    entry(103, "/opt/tools/exefile.exe (deleted)", "");
    entry(104, "", "C:\\EVE\\bin\\exefile.exe\0"s);  // the link is closed to us
    entry(105, "/usr/bin/wine", "");                   // the loader with no arguments yet

    EXPECT_EQ(process_image(100, proc.path()).value(), "/opt/tools/exefile.exe");
    EXPECT_EQ(process_image(101, proc.path()).value(), "C:\\EVE\\bin\\exefile.exe");
    EXPECT_EQ(process_image(102, proc.path()).value(), "Z:/games/eve/bin/exefile.exe");
    EXPECT_EQ(process_image(103, proc.path()).value(), "/opt/tools/exefile.exe");
    EXPECT_EQ(process_image(104, proc.path()).value(), "C:\\EVE\\bin\\exefile.exe");

    auto unreadable = process_image(105, proc.path());
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().kind, ProcessImageError::Kind::CannotRead);

    // Pid 999 has no directory at all, which is CannotOpen; pid 105 has one that yields no name,
    // which is CannotRead.
    auto gone = process_image(999, proc.path());
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().kind, ProcessImageError::Kind::CannotOpen);
    EXPECT_FALSE(gone.error().text.empty());
    EXPECT_EQ(process_image(0).error().kind, ProcessImageError::Kind::CannotOpen);
}

TEST_F(ProcessImageTest, ReadsTheRealProcEntryOfThisProgram) {
    // Without a second argument the lookup uses the real /proc.
    auto self = process_image(std::uint32_t(::getpid()));
    ASSERT_TRUE(self);
    EXPECT_EQ(std::filesystem::path(*self), std::filesystem::read_symlink("/proc/self/exe"));
}

}  // namespace
}  // namespace tavrik::platform::x11
