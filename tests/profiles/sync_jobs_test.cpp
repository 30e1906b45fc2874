// The game-running guard over the process list (/proc and the fake), and the copy and undo jobs.

#include "tools/profile_groups/sync_jobs.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "fault_file_system.h"
#include "gamesettings/profile_groups.h"
#include "platform/fake/fake_process_list.h"
#include "platform/x11/proc_process_list.h"
#include "tools/profiles/backups.h"
#include "tree.h"

extern char** environ;

namespace tavrik::tools::profile_groups {
namespace {

using gamesettings::SyncCategory;
using platform::ProcessInfo;
using profiles::FileSystem;

using test::real;

// Table rows first check the matcher alone, then the guard is run over whole lists, where one
// matching process is enough to refuse.
TEST(GameGuard, WhichProcessesAreTheGame) {
    struct Case {
        ProcessInfo process;
        bool game;
    };
    // The fields are pid, name, executable path and command line. The rows show that a match on
    // the name, on the file name of the executable or on that of the first argument is enough, in
    // upper or lower case and with Windows or Unix separators. The whole file name must match:
    // exefile.exe.bak does not count.
    const Case cases[] = {
        {{10, "exefile.exe", "", {}}, true},
        {{10, "EXEFILE.EXE", "", {}}, true},
        {{10, "exefile", "/usr/bin/x", {"x"}}, true},
        {{10, "eve online", "", {}}, true},
        {{10, "wine64-preload", "/usr/lib/wine/wine64-preloader", {"C:\\EVE\\bin\\ExeFile.exe", "/noconsole"}}, true},
        {{10, "sleep", "/opt/games/EVE.EXE", {"sleep"}}, true},
        {{10, "sleep", "/usr/bin/sleep", {"/usr/bin/sleep", "exefile.exe"}}, false},  // only the first element
        {{10, "evelauncher.exe", "/x/evelauncher.exe", {"evelauncher.exe"}}, false},
        {{10, "exefile.exe.bak", "", {}}, false},
        {{10, "", "", {}}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_game_process(c.process), c.game) << c.process.name;

    // A working system has at least one process, so an empty list is taken as a failed check and
    // gives the same message as a list that reports an error.
    platform::fake::FakeProcessList list;
    EXPECT_EQ(ensure_game_closed(list).error().message(), kCannotCheckProcesses);  // an empty list
    list.set_error("no /proc");
    EXPECT_EQ(ensure_game_closed(list).error().message(), kCannotCheckProcesses);
    // The error is cleared first, so that the next two answers come from the lists set here.
    list.set_error(std::nullopt);
    list.set({{1, "init", "/sbin/init", {"/sbin/init"}}, {2, "bash", "/bin/bash", {"-bash"}}});
    EXPECT_TRUE(ensure_game_closed(list));
    // Neither the name wine nor its path matches; the first argument alone gives the game away,
    // behind a harmless first process.
    list.set({{1, "init", "/sbin/init", {"/sbin/init"}}, {77, "wine", "/usr/bin/wine", {"Z:\\EVE\\exefile.exe"}}});
    EXPECT_EQ(ensure_game_closed(list).error().message(), kGameRunning);
}

// Builds a small process folder in a temporary directory and reads it through the same class that
// serves the real one.
TEST(ProcProcessList, ReadsNameExecutableAndCommandLine) {
    test::TempDir proc;
    // An empty comm or cmdline means that the file is left out. The last line still makes the
    // folder, so a process without either file can be set up.
    auto process = [&](const std::string& pid, const std::string& comm, const std::string& cmdline) {
        if (!comm.empty()) test::write_text(proc / pid / "comm", comm);
        if (!cmdline.empty()) test::write_text(proc / pid / "cmdline", cmdline);
        std::filesystem::create_directories(proc / pid);
    };
    // The length is given because a plain literal would end at its first zero byte: 10 characters,
    // a zero, 6 characters and a zero make 18.
    process("1", "systemd\n", std::string("/sbin/init\0splash\0", 18));
    process("42", "exefile.exe\n", std::string("C:\\EVE\\bin\\exefile.exe\0", 23));
    // The link's target need not exist on this machine; the test expects the path stored in the
    // link.
    std::filesystem::create_symlink("/usr/lib/wine/wine64-preloader", proc / "42" / "exe");
    process("43", "kworker/0:1\n", "");        // a kernel thread: no command line
    process("44", "", std::string("x\0", 2));  // ended while listed: no name
    process("self", "x\n", "");                // not a process id
    test::write_text(proc / "uptime", "1 1");

    auto list = platform::x11::ProcProcessList(proc.path()).processes();
    ASSERT_TRUE(list) << list.error().full_text();
    // A directory is read in no fixed order, so the entries are sorted by pid before they are
    // compared by index.
    std::sort(list->begin(), list->end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
    // Pids 1, 42 and 43 remain: 44 has no name, self is not a number and uptime is no process.
    ASSERT_EQ(list->size(), 3u);
    // The newline after the name is gone, the arguments are split at the zero bytes, and a missing
    // exe link gives an empty path without dropping the process.
    EXPECT_EQ((*list)[0], (ProcessInfo{1, "systemd", "", {"/sbin/init", "splash"}}));
    EXPECT_EQ((*list)[1],
              (ProcessInfo{42, "exefile.exe", "/usr/lib/wine/wine64-preloader", {"C:\\EVE\\bin\\exefile.exe"}}));
    EXPECT_EQ((*list)[2], (ProcessInfo{43, "kworker/0:1", "", {}}));

    // A folder that cannot be read and a folder without processes end in the same refusal by the
    // guard.
    platform::x11::ProcProcessList missing(proc / "nowhere");
    EXPECT_FALSE(missing.processes());
    EXPECT_EQ(ensure_game_closed(missing).error().message(), kCannotCheckProcesses);
    test::TempDir empty;
    platform::x11::ProcProcessList nothing(empty.path());
    EXPECT_EQ(ensure_game_closed(nothing).error().message(), kCannotCheckProcesses);
}

// A child running `program` with the given argument vector, stopped at the end of the scope.
class StandIn {
public:
    // The arguments are taken by value because argv points into these strings, which must stay
    // alive and writable until the spawn returns. The first argument is independent of the program
    // path, so a process can run under a foreign command line.
    StandIn(const std::string& program, std::vector<std::string> args) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    }
    ~StandIn() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// The stand-in as the real list sees it, once the new program runs.
std::optional<ProcessInfo> find_in_proc(pid_t pid) {
    // 200 attempts with 5 ms between them give the child at least a second to appear; after that
    // the caller gets nullopt and its test fails.
    for (int attempt = 0; attempt < 200; ++attempt) {
        auto list = platform::x11::ProcProcessList().processes();
        for (const auto& p : *list) {
            if (p.pid == static_cast<std::uint32_t>(pid) && p.name != "tavrik_profiles") {
                if (!p.command.empty() && p.command.back() == "30") return p;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
}

// Runs real processes that look like the game in two ways, by file name and by first argument, and
// expects the guard to find both.
TEST(GameGuard, StandInsOnTheRealProcessList) {
    const std::string sleep = std::filesystem::exists("/bin/sleep") ? "/bin/sleep" : "/usr/bin/sleep";
    platform::x11::ProcProcessList list;
    {
        // sleep copied as exefile.exe.
        test::TempDir dir;
        // Linux takes a process name from the file that is executed, so a copy under this name is
        // enough to be listed as exefile.exe.
        std::filesystem::copy_file(sleep, dir / "exefile.exe");
        // The 30 keeps the process alive for 30 seconds and is also the mark find_in_proc looks
        // for.
        StandIn game((dir / "exefile.exe").string(), {(dir / "exefile.exe").string(), "30"});
        auto info = find_in_proc(game.pid());
        ASSERT_TRUE(info);
        EXPECT_EQ(info->name, "exefile.exe");
        EXPECT_TRUE(is_game_process(*info));
        EXPECT_EQ(ensure_game_closed(list).error().message(), kGameRunning);
    }
    {
        // sleep started under the Windows path of the game.
        StandIn game(sleep, {"C:\\Games\\EVE\\bin\\EXEFILE.EXE", "30"});
        auto info = find_in_proc(game.pid());
        ASSERT_TRUE(info);
        EXPECT_EQ(info->name, "sleep");
        EXPECT_EQ(info->command.front(), "C:\\Games\\EVE\\bin\\EXEFILE.EXE");
        EXPECT_TRUE(is_game_process(*info));
        EXPECT_EQ(ensure_game_closed(list).error().message(), kGameRunning);
    }
}

// A fresh tree with one source profile and three targets, plus a process list that lets the guard
// pass. Tests change single parts of it to provoke a failure.
struct JobWorld {
    test::SettingsTree tree;
    std::string source_key = "srv/settings_Default/core_char_1.dat";
    std::vector<std::string> keys = {"srv/settings_Default/core_char_2.dat", "srv/settings_Default/core_char_3.dat",
                                     "srv/settings_Default/core_char_4.dat"};
    std::string source = test::settings_bytes(1);
    // The targets' first bytes, at the same index as their keys.
    std::vector<std::string> before;
    platform::fake::FakeProcessList processes;

    JobWorld() {
        tree.put(source_key, source);
        // Seeds 30, 31 and 32 differ from each other and from the source's seed 1, so mixed-up
        // files show in a comparison.
        for (std::uint32_t i = 0; i < 3; ++i) {
            before.push_back(test::settings_bytes(30 + i));
            tree.put(keys[i], before.back());
        }
        // The guard refuses an empty list, so a copy needs at least this one process.
        processes.set({{1, "init", "/sbin/init", {"/sbin/init"}}});
    }
    // Reads the targets in the order of keys, so the result compares directly with before.
    std::vector<std::string> now() const {
        std::vector<std::string> out;
        for (const auto& k : keys) out.push_back(tree.get(k));
        return out;
    }
    // The file system is a parameter so that a test can count the calls or make one fail.
    CopyJobResult copy(FileSystem& files, const std::vector<std::string>& option_keys) {
        return copy_selected_categories(files, processes, tree.root(), source_key, keys, option_keys);
    }
    // Pairs each target with the backup at the same index; at() throws if the copy returned fewer
    // backups than there are targets.
    std::vector<UndoTarget> undo_targets(const CopyJobResult& copied) const {
        std::vector<UndoTarget> out;
        for (std::size_t i = 0; i < keys.size(); ++i) out.push_back({keys[i], copied.backups.at(i)});
        return out;
    }
};

TEST(SyncJobs, CopyTakesTheKeysCategoriesInTheirOwnOrder) {
    JobWorld w;
    // The keys come out of order, with windows twice, an unknown one and Market in the wrong case.
    // Three categories remain, as listed in expected.
    auto copied = w.copy(real(), {"overview", "windows", "chat", "bogus", "windows", "Market"});
    ASSERT_TRUE(copied.ok) << copied.text;
    EXPECT_EQ(copied.text, "已同步 3 个配置文件，创建 3 份备份。重启 EVE 后生效。");
    const std::vector<SyncCategory> expected = {SyncCategory::Windows, SyncCategory::Overview, SyncCategory::Chat};
    for (std::size_t i = 0; i < 3; ++i) {
        // The merge is repeated on the bytes from before the copy, since the targets on disk are
        // already merged.
        EXPECT_EQ(w.now()[i], *gamesettings::merge_categories(w.source, w.before[i], expected));
    }
    auto undone = undo_last_copy(real(), w.processes, w.tree.root(), w.undo_targets(copied));
    EXPECT_TRUE(undone.ok);
    EXPECT_EQ(undone.text, "已撤销并恢复 3 个目标配置文件");
    EXPECT_EQ(w.now(), w.before);
}

TEST(SyncJobs, ErrorsShowTheirOwnMessageOnly) {
    JobWorld w;
    w.tree.put(w.keys[1], "garbage");
    auto copied = w.copy(real(), {"windows"});
    EXPECT_FALSE(copied.ok);
    EXPECT_EQ(copied.text, "无法合并目标 " + w.keys[1]);  // without the merge's own cause
}

// Both jobs get valid input, so nothing but the guard can stop them.
TEST(SyncJobs, GuardStopsCopyAndUndoBeforeAnyFile) {
    JobWorld w;
    auto copied = w.copy(real(), {"windows"});
    ASSERT_TRUE(copied.ok);
    const auto after_copy = w.now();
    w.processes.set({{1, "init", "/sbin/init", {}}, {9, "exefile.exe", "", {}}});
    // With an empty plan this wrapper lets calls through and records them, which lets the test
    // prove that none was made.
    test::FaultFileSystem counting(real(), {}, false);
    auto blocked_copy = w.copy(counting, {"windows"});
    EXPECT_EQ(blocked_copy.text, kGameRunning);
    auto blocked_undo = undo_last_copy(counting, w.processes, w.tree.root(), w.undo_targets(copied));
    EXPECT_EQ(blocked_undo.text, kGameRunning);
    w.processes.set({});
    EXPECT_EQ(w.copy(counting, {"windows"}).text, kCannotCheckProcesses);
    EXPECT_TRUE(counting.calls().empty());  // no file was read or written
    EXPECT_EQ(w.now(), after_copy);
}

TEST(SyncJobs, UndoPutsBackTheBackupsOfItsOwnCopy) {
    JobWorld w;
    auto a = w.copy(real(), {"windows", "chat"});
    ASSERT_TRUE(a.ok);
    const auto after_a = w.now();
    // Copy B writes its backups (of the bytes after A) and then fails in its commit.
    int renames = 0;
    test::FaultFileSystem failing(real(), {}, false);
    // Right before B's second rename the source gets other bytes, which makes B abort. The hook
    // writes through the tree, not through the wrapper, so it does not count itself.
    failing.before_call = [&](test::FileOp op, std::uint64_t) {
        if (op == test::FileOp::Rename && ++renames == 2) w.tree.put(w.source_key, test::settings_bytes(77));
    };
    auto b = w.copy(failing, {"overview"});
    ASSERT_FALSE(b.ok);
    EXPECT_TRUE(b.text.starts_with("Copy aborted: ")) << b.text;
    EXPECT_EQ(w.now(), after_a);
    // The newest backup of each target now holds the bytes after A ...
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(test::read_text(w.tree.backups_of(w.keys[i]).back()), after_a[i]);
    // ... but the undo restores A's own backups: the bytes before A.
    auto undone = undo_last_copy(real(), w.processes, w.tree.root(), w.undo_targets(a));
    ASSERT_TRUE(undone.ok) << undone.text;
    EXPECT_EQ(w.now(), w.before);
}

TEST(SyncJobs, RetriedUndoLeavesRestoredTargetsAlone) {
    JobWorld w;
    auto copied = w.copy(real(), {"windows"});
    ASSERT_TRUE(copied.ok);
    const auto targets = w.undo_targets(copied);
    // The second target's replacement fails once: the call number of the second rename comes
    // from a dry run of the same undo on a world of its own.
    {
        // The probe is built from the same seeds and copies the same category, so its undo makes
        // the same calls in the same order as the one to be broken.
        JobWorld probe;
        auto probe_copy = probe.copy(real(), {"windows"});
        test::FaultFileSystem count(real(), {}, true);
        ASSERT_TRUE(undo_last_copy(count, probe.processes, probe.tree.root(), probe.undo_targets(probe_copy)).ok);
        std::uint64_t second_rename = 0;
        // The plan counts calls from 1 but the vector from 0: a second rename at index 9 becomes
        // call number 10.
        for (std::size_t i = 0, seen = 0; i < count.calls().size(); ++i) {
            if (count.calls()[i] == test::FileOp::Rename && ++seen == 2) second_rename = i + 1;
        }
        ASSERT_GT(second_rename, 0u);
        // Only that one call fails, with EIO; the calls after it go through.
        test::FaultFileSystem once(real(), {test::FaultPlan::Mode::OneShot, second_rename, EIO}, true);
        auto undone = undo_last_copy(once, w.processes, w.tree.root(), targets);
        ASSERT_FALSE(undone.ok);
        EXPECT_EQ(undone.restored, 1u);
        EXPECT_TRUE(undone.text.starts_with("Copy aborted: Atomic replacement failed: ")) << undone.text;
    }
    // The failed undo keeps what it had restored: the first target has its old bytes, the other
    // two still the copied ones.
    EXPECT_EQ(w.tree.get(w.keys[0]), w.before[0]);
    EXPECT_NE(w.tree.get(w.keys[1]), w.before[1]);
    EXPECT_NE(w.tree.get(w.keys[2]), w.before[2]);

    // The retry gets the targets not yet restored: the first is not written again.
    struct stat first_before {};
    ::stat((w.tree.root() / w.keys[0]).c_str(), &first_before);
    const auto first_backups = w.tree.backups_of(w.keys[0]).size();
    auto retried = undo_last_copy(real(), w.processes, w.tree.root(), {targets[1], targets[2]});
    ASSERT_TRUE(retried.ok) << retried.text;
    struct stat first_after {};
    ::stat((w.tree.root() / w.keys[0]).c_str(), &first_after);
    // Replacing a file by rename gives it a new inode, so an equal inode and an equal number of
    // backups show that the first target was not touched.
    EXPECT_EQ(first_after.st_ino, first_before.st_ino);
    EXPECT_EQ(w.tree.backups_of(w.keys[0]).size(), first_backups);
    EXPECT_EQ(w.now(), w.before);
}

}  // namespace
}  // namespace tavrik::tools::profile_groups
