// A user's start of the installed program after a helper was killed between the swap and its
// outcome: the start finishes the installation first and never shows a version that has not
// passed its health run.
//
// How a test tells a start's outcomes apart, from its own output (tavrik=debug):
//   a window          "update state created" (the program's window is made first)
//   ended at once     exit code 0 and nothing printed (a start during an installation is silent)
//   handed over       "starting the installed program" program=<path> record=<uuid>, then the
//                     output of that program (the same process id)
//   refused           "start refused" error=<details> shown=<what the window says>, and a
//                     window with that text only (the process waits until it is closed)
// The finishing itself is logged in install.log.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>

#include "e2e.h"
#include "updates/marks.h"

namespace tavrik::test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

ino_t inode_of(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Ends what still runs from `folder` (a refused start's window, a program a test left there).
void end_programs_in(const fs::path& folder) {
    for (const pid_t pid : programs_running_from(folder)) ::kill(pid, SIGKILL);
}

// Each file below `root` by its identity (inode and size) and each folder, as one map: the
// trees here are made of hard links and moved by renames, so equal maps are the same files,
// without reading the large program file as a snapshot does.
std::map<std::string, std::string> identities(const fs::path& root) {
    std::map<std::string, std::string> tree;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        struct stat info {};
        ::lstat(it->path().c_str(), &info);
        tree[it->path().lexically_relative(root).generic_string()] =
            S_ISDIR(info.st_mode) ? "folder" : std::to_string(info.st_ino) + " " + std::to_string(info.st_size);
    }
    return tree;
}

class StartE2e : public E2e {
protected:
    // As E2e's, without its snapshot of the program file: the trees are told apart by
    // identities().
    void SetUp() override {
        install_old_version();
        if (!HasFatalFailure()) old_ids_ = identities(world_.install);
    }
    void TearDown() override { end_programs_in(fs::weakly_canonical(world_.parent)); }

    fs::path backup() const { return world_.parent / (".tavrik-tools-backup-" + uuid_); }
    fs::path record() const { return updates::journal_path(world_.updates); }

    // A helper killed after the swap: the new version installed and unchecked, the old one
    // in the backup folder, the package it came from staged. The new version is the test
    // program too, which passes a health run for 1.1.0 only when it runs as that version.
    void interrupt(const fs::path& install) {
        if (install == world_.install) fs::rename(world_.install, backup());
        fs::create_directories(install / "lib");
        std::error_code linked;
        fs::create_hard_link(TAVRIK_UPDATE_E2E, install / entry_, linked);
        if (linked) fs::copy_file(TAVRIK_UPDATE_E2E, install / entry_);
        write_text(install / "lib" / "data.bin", "new data");
        ASSERT_TRUE(release::write_bundle_json(install, "1.1.0", entry_));
        new_ids_ = identities(install);
        write_text(record(), R"({"old_version":"1.0.0","new_version":"1.1.0","install":")" + install.string() +
                                 R"(","uuid":")" + uuid_ + R"(","health":"unknown","failure":""})");
        ASSERT_TRUE(world_.stage({}));
    }
    void interrupt() { interrupt(world_.install); }
    // The same with the mark that the helper writes before the swap.
    void interrupt_marked() {
        interrupt();
        auto manifest = updates::look_at_manifest(world_.install);
        ASSERT_TRUE(manifest && manifest->state == updates::ManifestLook::State::Present);
        ASSERT_TRUE(updates::write_unchecked_mark(
            world_.updates, {fs::canonical(world_.install), "1.0.0", "1.1.0", uuid_, manifest->identity}));
        fs::create_directory(world_.parent / (".tavrik-tools-update-" + uuid_));
    }

    // Back to the old installation alone.
    void reinstall() {
        end_programs_in(fs::weakly_canonical(world_.parent));
        for (const auto& name : world_.siblings()) fs::remove_all(world_.parent / name);
        fs::remove_all(world_.install);
        for (const char* name : {"rejected", "last-error.txt", "unfinished-install.json"}) {
            fs::remove(world_.updates / name);
        }
        ASSERT_TRUE(world_.make_installation("1.0.0", entry_, TAVRIK_UPDATE_E2E));
        old_ids_ = identities(world_.install);
    }
    // Which version the install folder holds: "old", "new" (unchanged since interrupt()) or "other".
    std::string installed() const {
        const auto ids = identities(world_.install);
        return ids == old_ids_ ? "old" : ids == new_ids_ ? "new" : "other";
    }

    std::vector<process::EnvChange> as_version(const std::string& version) const {
        auto environment = env();
        environment.push_back({"TAVRIK_UPDATE_TEST_PROGRAM_VERSION", version});
        return environment;
    }

    // Starts what is installed and waits until it has printed `awaited`; returns what it
    // printed.
    std::string start_installed(const std::vector<process::EnvChange>& env, const std::string& awaited,
                                const std::vector<std::string>& prefix = {}) {
        const fs::path output = dir_ / "output.txt";
        fs::remove(output);
        auto child = start_program(world_.install / entry_, env, output, prefix);
        EXPECT_TRUE(child);
        if (!child) return std::string();
        EXPECT_TRUE(wait_until([&] { return read_text(output).find(awaited) != std::string::npos; }, 60000))
            << read_text(output) << read_text(log());
        (void)child->kill();
        (void)child->wait();
        return read_text(output);
    }

    const std::string uuid_ = "0b7e3c52-8f7a-4c1e-9d3b-5a6f7e8d9c0b";
    std::map<std::string, std::string> old_ids_;
    std::map<std::string, std::string> new_ids_;
};

}  // namespace

// The user starts what is installed: that start runs nothing of the unchecked version but
// finishes the installation (its health run), and then the program then installed starts with
// its window. A version whose health run fails is taken out and rejected, and the new start
// shows why; one that passes stays. A damaged record is decided from the folders.
TEST_F(StartE2e, AStartAfterAnInterruptedInstallationFinishesItAndThenStartsTheInstalledProgram) {
    interrupt();
    std::string shown = start_installed(env(), "last update installation failed");
    EXPECT_EQ(installed(), "old") << "the old version is not back";
    EXPECT_EQ(world_.siblings(), std::vector<std::string>{});
    EXPECT_EQ(read_text(world_.updates / "rejected"), "1.1.0");
    EXPECT_FALSE(fs::exists(record()));
    EXPECT_NE(shown.find("starting the installed program program=" + world_.install.string() + "/" + entry_ +
                         " record=" + uuid_),
              std::string::npos)
        << shown;
    EXPECT_NE(shown.find("error=更新失败，已恢复旧版：新版启动检查失败"), std::string::npos) << shown;
    EXPECT_NE(read_text(log()).find("exit code 1"), std::string::npos) << read_text(log());  // its health run

    // A damaged record beside an installation's backup blocks nothing: what is installed has its
    // health run, the record is kept beside install.log, the backup of another version is no
    // longer needed, and the program tells it as a notice, not as an error.
    fs::copy(world_.install, backup(), fs::copy_options::recursive | fs::copy_options::create_hard_links);
    ASSERT_TRUE(release::write_bundle_json(backup(), "0.9.0", entry_));
    write_text(record(), "{\"old_version\":");
    shown = start_installed(env(), "last update installation notice");
    EXPECT_NE(
        shown.find("notice=安装进度记录已损坏（已另存为 unfinished-install.damaged.json）；已重新检查当前安装的版本 "
                   "1.0.0，它能正常启动"),
        std::string::npos)
        << shown;
    EXPECT_EQ(shown.find("last update installation failed"), std::string::npos) << shown;
    EXPECT_FALSE(fs::exists(record()));
    EXPECT_EQ(read_text(updates::damaged_journal_path(world_.updates)), "{\"old_version\":");
    EXPECT_EQ(installed(), "old");
    EXPECT_EQ(world_.siblings(), std::vector<std::string>{});

    // The same started as the new version, which passes: it stays, and the old one goes.
    reinstall();
    interrupt();
    shown = start_installed(as_version("1.1.0"), "update state created");
    EXPECT_EQ(installed(), "new") << "the new version is not kept";
    EXPECT_EQ(world_.siblings(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(world_.updates / "rejected"));
    EXPECT_FALSE(fs::exists(record()));
    EXPECT_FALSE(fs::exists(world_.pending));
    EXPECT_FALSE(fs::exists(world_.updates / "last-error.txt"));
}

// Two starts within a moment of each other (a user who clicks twice): one finishes, the other
// shows the same notice while it waits for the first and then ends, or starts what is
// installed once the first is done; nobody shows the unchecked version, and the installed
// program runs within seconds, not after the 60 s and 90 s waits of a start that counted the
// other as a program still running.
TEST_F(StartE2e, TwoStartsAtOnceShowOnlyAVersionThatPassedAndTheInstalledOneRunsWithinSeconds) {
    for (const bool passes : {false, true}) {
        SCOPED_TRACE(passes ? "a new version that passes" : "a new version whose health run exits 1");
        reinstall();
        interrupt();
        const ino_t unchecked = inode_of(world_.install / entry_);
        const auto environment = passes ? as_version("1.1.0") : env();
        const fs::path outputs[] = {dir_ / "first.txt", dir_ / "second.txt"};
        for (const auto& output : outputs) fs::remove(output);

        const auto began = Clock::now();
        auto first = start_program(world_.install / entry_, environment, outputs[0]);
        auto second = start_program(world_.install / entry_, environment, outputs[1]);
        ASSERT_TRUE(first && second);
        auto seen = [&](const std::string& what) {
            return read_text(outputs[0]).find(what) != std::string::npos ||
                   read_text(outputs[1]).find(what) != std::string::npos;
        };
        // The installed program is handed over to within 10 s; its window follows.
        EXPECT_TRUE(wait_until([&] { return seen("starting the installed program"); }, 10000))
            << read_text(outputs[0]) << read_text(outputs[1]) << read_text(log());
        const double handed = std::chrono::duration<double>(Clock::now() - began).count();
        ASSERT_TRUE(wait_until([&] { return seen("update state created"); }, 60000));
        const double window = std::chrono::duration<double>(Clock::now() - began).count();
        std::printf("%s: handed over after %.2f s, window after %.2f s\n", passes ? "passing" : "failing", handed,
                    window);

        // Each start either ended at once or made a window of what is installed, and every
        // window is of the installed file, never of the unchecked one.
        EXPECT_TRUE(wait_until([&] {
            for (int i = 0; i < 2; ++i) {
                auto& child = i == 0 ? first : second;
                const std::string text = read_text(outputs[i]);
                const bool ended = child->try_wait().value_or(std::nullopt).has_value();
                if (!ended && text.find("update state created") == std::string::npos) return false;
            }
            return true;
        }));
        for (int i = 0; i < 2; ++i) {
            auto& child = i == 0 ? first : second;
            const std::string text = read_text(outputs[i]);
            EXPECT_EQ(text.find("start refused"), std::string::npos) << text;
            if (text.find("update state created") != std::string::npos) {
                const ino_t running = inode_of("/proc/" + std::to_string(child->pid()) + "/exe");
                EXPECT_EQ(running, inode_of(world_.install / entry_)) << text;
                if (!passes) {
                    EXPECT_NE(running, unchecked) << "a window of the version that failed\n" << text;
                }
            } else {
                // The one that waited said so on the screen.
                auto status = child->wait();
                ASSERT_TRUE(status);
                EXPECT_EQ(status->code, 0) << text;
                EXPECT_NE(text.find("start notice shown"), std::string::npos) << text;
                EXPECT_NE(text.find("another start finishes the last update, waiting for it"), std::string::npos)
                    << text;
            }
        }
        EXPECT_EQ(installed(), passes ? "new" : "old");
        EXPECT_EQ(fs::exists(world_.updates / "rejected"), !passes);
        EXPECT_FALSE(fs::exists(record()));
        (void)first->kill();
        (void)second->kill();
    }
}

// A record that names another install folder is that folder's: a start of this one starts
// itself and leaves the record and the other folder as they are.
TEST_F(StartE2e, AStartWithARecordOfAnotherFolderStartsItself) {
    const fs::path other = world_.parent / "Other";
    interrupt(other);
    const auto other_tree = identities(other);
    const std::string record_text = read_text(record());
    const std::string shown = start_installed(env(), "update state created");
    EXPECT_NE(shown.find("an unfinished installation of another folder is left alone"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("starting the installed program"), std::string::npos) << shown;
    EXPECT_EQ(read_text(record()), record_text);
    EXPECT_TRUE(identities(other) == other_tree);
    EXPECT_EQ(installed(), "old");
    EXPECT_EQ(read_text(log()).find("finishing an interrupted installation"), std::string::npos) << read_text(log());
}

// A start that cannot finish the installation opens nothing of the unchecked version: it says
// why, and the record stays for the next start.
TEST_F(StartE2e, AStartThatCannotFinishOpensNoUncheckedVersionAndSaysWhy) {
    std::optional<process::Child> still_running;
    const struct {
        const char* name;
        std::function<std::vector<std::string>()> prepare;  // returns the start's command prefix
        std::string reason;
        std::string advice;  // what can help, after the reason
    } cases[] = {
        {"the record cannot be read",
         [&] {
             return std::vector<std::string>{"strace", "-f",
                                             "-o",     (dir_ / "trace.txt").string(),
                                             "-P",     record().string(),
                                             "-e",     "trace=openat,read",
                                             "-e",     "inject=read:error=EIO"};
         },
         "无法读取安装进度记录 " + record().string() + "：磁盘读写错误", "请检查磁盘空间和权限后再启动。"},
        {"no copy of the old version to go back to",
         [&] {
             fs::remove_all(backup());
             return std::vector<std::string>{};
         },
         "找不到旧版本，无法恢复",
         "请下载工具箱完整安装包，解压到 " + fs::canonical(world_.install).string() + " 后再启动。"},
        {"a program of the unchecked version still runs",
         [&] {
             fs::copy_file("/bin/sleep", world_.install / "lib" / "sleep");
             auto running = process::Child::start(
                 {.program = world_.install / "lib" / "sleep", .args = {"60"}, .working_dir = {}, .env = {}});
             EXPECT_TRUE(running);
             if (running) still_running.emplace(std::move(*running));
             return std::vector<std::string>{};
         },
         "新版进程未退出，旧版备份已保留", "请关闭所有正在运行的工具箱后再启动。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reinstall();
        interrupt();
        const auto prefix = c.prepare();
        const auto unchecked = identities(world_.install);
        const std::string shown = start_installed(env(), "start refusal shown", prefix);
        EXPECT_EQ(shown.find("update state created"), std::string::npos) << shown;
        EXPECT_EQ(shown.find("starting the installed program"), std::string::npos) << shown;
        EXPECT_NE(shown.find("shown=上次的更新没有完成，工具箱暂时不能启动：" + c.reason), std::string::npos) << shown;
        EXPECT_TRUE(shown.find("。" + c.advice + "\n") != std::string::npos) << shown;
        EXPECT_NE(shown.find("start refusal shown"), std::string::npos) << shown;
        EXPECT_TRUE(fs::exists(record()));
        EXPECT_TRUE(identities(world_.install) == unchecked);
        EXPECT_FALSE(fs::exists(world_.updates / "last-error.txt")) << read_text(world_.updates / "last-error.txt");
        still_running.reset();
    }
}

// A damaged record keeps no update from being installed: the next quit's helper decides it
// from the folders when it is this folder's (a backup beside it), and installs the staged
// package, and the next start says what happened; a damaged record that is not this folder's
// stays as it is, and the package installs all the same.
TEST_F(StartE2e, ADamagedRecordThenTheNextQuitInstallsTheStagedPackage) {
    for (const bool tied : {true, false}) {
        SCOPED_TRACE(tied ? "a backup beside" : "nothing of an installation beside");
        reinstall();
        fs::remove(updates::damaged_journal_path(world_.updates));
        fs::remove(world_.updates / "last-notice.txt");
        ASSERT_TRUE(world_.stage({}));
        if (tied) fs::copy(world_.install, backup(), fs::copy_options::recursive | fs::copy_options::create_hard_links);
        write_text(record(), "{\"new_version\":\"1.1");
        EXPECT_EQ(run_helper().status.code, 0) << read_text(log());
        EXPECT_TRUE(snapshot(world_.install) == snapshot(world_.root / "build" / "1.1.0" / "Tavrik-Tools"))
            << read_text(log());  // the fake new version: small
        EXPECT_FALSE(fs::exists(world_.pending));
        EXPECT_FALSE(fs::exists(world_.updates / "last-error.txt")) << read_text(world_.updates / "last-error.txt");
        if (tied) {
            EXPECT_EQ(world_.siblings(), std::vector<std::string>{});  // the backup is no longer needed
            EXPECT_FALSE(fs::exists(record()));
            EXPECT_EQ(read_text(updates::damaged_journal_path(world_.updates)), "{\"new_version\":\"1.1");
            EXPECT_EQ(read_text(world_.updates / "last-notice.txt"),
                      "安装进度记录已损坏（已另存为 unfinished-install.damaged.json）；已重新检查当前安装的版本 "
                      "1.0.0，它能正常启动");
        } else {
            EXPECT_EQ(read_text(record()), "{\"new_version\":\"1.1");
            EXPECT_FALSE(fs::exists(world_.updates / "last-notice.txt"));
        }
    }
}

// A start on a terminal that finishes an installation writes its lines into install.log
// without colour codes, and its own lines on the terminal with them.
TEST_F(StartE2e, AStartOnATerminalWritesNoColourIntoInstallLog) {
    interrupt();
    auto environment = as_version("1.1.0");
    environment.push_back({"NO_COLOR", std::nullopt});
    const fs::path terminal = dir_ / "terminal.txt";
    // python3's pty.spawn runs the program on a pseudo-terminal and copies what it writes.
    auto python = process::Child::start(
        {.program = "python3",
         .args = {"-c", "import pty, sys; pty.spawn(sys.argv[1:])", (world_.install / entry_).string()},
         .working_dir = {},
         .env = environment},
        {.out = process::Output::append_to(terminal), .err = process::Output::append_to(terminal)});
    ASSERT_TRUE(python) << python.error().full_text();
    EXPECT_TRUE(
        wait_until([&] { return read_text(terminal).find("update state created") != std::string::npos; }, 60000))
        << read_text(terminal) << read_text(log());
    (void)python->kill();
    (void)python->wait();
    const std::string written = read_text(log());
    EXPECT_NE(written.find("finishing an interrupted installation before the start"), std::string::npos) << written;
    EXPECT_EQ(written.find('\x1b'), std::string::npos) << written;
    EXPECT_NE(read_text(terminal).find("\x1b["), std::string::npos) << read_text(terminal);
}

// A folder in state S (the helper killed after the swap, the new version's health run not yet
// run) that the user renamed, moved elsewhere or copied: no start from the new place opens a
// window of the new version, whose health run fails, in two starts. A renamed or moved folder
// gets the old version back and keeps nothing naming the old place; a copy has no backup of
// its own and is refused, and the original keeps its own.
TEST_F(StartE2e, AFolderRenamedMovedOrCopiedAfterTheSwapOpensNoWindowOfTheFailingVersion) {
    const struct {
        const char* name;
        bool copy;
        bool elsewhere;
    } changes[] = {{"renamed", false, false}, {"moved elsewhere", false, true}, {"copied", true, false}};
    for (const auto& change : changes) {
        SCOPED_TRACE(change.name);
        reinstall();
        interrupt_marked();
        const ino_t unchecked = inode_of(world_.install / entry_);
        const fs::path old_place = fs::canonical(world_.install);
        const fs::path place = change.elsewhere ? world_.root / "elsewhere" / "Tavrik-Tools" : world_.parent / "Moved";
        fs::remove_all(place);
        fs::create_directories(place.parent_path());
        if (change.copy) {
            auto copied = process::run({.program = "cp",
                                        .args = {"-a", world_.install.string(), place.string()},
                                        .working_dir = {},
                                        .env = {}});
            ASSERT_TRUE(copied && copied->status.success());
        } else {
            fs::rename(world_.install, place);
        }
        for (int start = 1; start <= 2; ++start) {
            const fs::path output = dir_ / "output.txt";
            fs::remove(output);
            auto child = start_program(place / entry_, env(), output);
            ASSERT_TRUE(child);
            bool ended = false;
            ASSERT_TRUE(wait_until(
                [&] {
                    const std::string text = read_text(output);
                    ended = child->try_wait().value_or(std::nullopt).has_value();
                    return ended || text.find("update state created") != std::string::npos ||
                           text.find("start refusal shown") != std::string::npos;
                },
                60000))
                << read_text(output) << read_text(log());
            const std::string text = read_text(output);
            if (text.find("update state created") != std::string::npos) {
                EXPECT_FALSE(change.copy) << text;
                EXPECT_NE(inode_of("/proc/" + std::to_string(child->pid()) + "/exe"), unchecked)
                    << "start " << start << ": a window of the version that failed\n"
                    << text;
            } else {
                EXPECT_TRUE(change.copy) << "start " << start << "\n" << text << read_text(log());
                EXPECT_NE(text.find("找不到旧版本，无法恢复"), std::string::npos) << text;
            }
            (void)child->kill();
            (void)child->wait();
            end_programs_in(fs::weakly_canonical(place.parent_path()));
        }
        auto marks = updates::unchecked_marks(world_.updates);
        ASSERT_TRUE(marks);
        if (change.copy) {
            EXPECT_TRUE(fs::exists(backup()));
            EXPECT_TRUE(fs::exists(updates::mark_path(world_.updates, old_place)));
            EXPECT_NE(read_text(record()).find(old_place.string()), std::string::npos);
        } else {
            // Nothing of the installation is left, nor anything naming the old place.
            EXPECT_FALSE(fs::exists(record()));
            EXPECT_TRUE(marks->empty());
            EXPECT_EQ(world_.siblings(),
                      change.elsewhere ? std::vector<std::string>{} : std::vector<std::string>{"Moved"});
            if (change.elsewhere) EXPECT_EQ(entries(place.parent_path()), std::vector<std::string>{"Tavrik-Tools"});
            EXPECT_EQ(read_text(world_.updates / "rejected"), "1.1.0");
        }
        fs::remove_all(place);
        fs::remove_all(world_.root / "elsewhere");
        for (const auto& name : entries(world_.updates)) {
            if (name.starts_with("unchecked-")) fs::remove(world_.updates / name);
        }
    }
}

}  // namespace tavrik::test
