// The helper killed (SIGKILL) or failed (EIO) at each system call that changes the disk or
// starts or waits for a child, one call at a time: strace -e inject=<call>:...:when=<N>, N =
// 1, 2, ... until a run ends before the N-th call. The install path must hold exactly the old
// tree or exactly the new one, and that program must pass a health run.
#include <signal.h>

#include "e2e.h"

namespace tavrik::test {

namespace fs = std::filesystem;

namespace {

// Calls of the helper that change the disk or start or wait for a child. (Files are created
// by openat, whose kill point is covered by the write, fchmod or fsync that follows it; most
// openat calls are the loader's and reads.)
const std::vector<std::string> kCalls = {"write",  "fsync",    "mkdir", "chmod",  "fchmod", "renameat2", "rename",
                                         "unlink", "unlinkat", "rmdir", "clone3", "wait4",  "kill",      "flock"};
const std::vector<std::string> kRollbackCalls = {"renameat2", "write", "fsync", "unlinkat", "wait4"};

class KillWalk : public E2e {
protected:
    void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
        // Under the sanitizers the helper's system calls are also its runtime's (which gives up
        // when one of its own fails), and the walks would take minutes; the release build walks.
        GTEST_SKIP() << "walked in the release build";
#endif
        E2e::SetUp();
        ASSERT_TRUE(world_.stage({.behaviour = behaviour_}));
        new_tree_ = snapshot(world_.root / "build" / "1.1.0" / "Tavrik-Tools");
        fs::copy(world_.pending, dir_ / "staged", fs::copy_options::recursive);
        fs::copy(world_.install, dir_ / "pristine", fs::copy_options::recursive);
    }

    // Back to the start: the old installation, the staged package, no records.
    void reset() {
        for (const auto& name : entries(world_.parent)) fs::remove_all(world_.parent / name);
        fs::copy(dir_ / "pristine", world_.install, fs::copy_options::recursive | fs::copy_options::create_hard_links);
        for (const auto& name : entries(world_.updates)) {
            if (name != "install.log") fs::remove_all(world_.updates / name);
        }
        fs::copy(dir_ / "staged", world_.pending, fs::copy_options::recursive);
    }

    // Runs the installed program's health check in a probe folder of its own.
    bool passes_health_run(const std::string& version) {
        const fs::path probe = dir_ / "probe-run" / "tools-updates" / "pending" / "probe";
        fs::remove_all(probe);
        fs::create_directories(probe);
        auto bundle = updates::read_bundle_manifest(world_.install);
        if (!bundle) return false;
        auto run =
            process::run({.program = world_.install / bundle->entry,
                          .args = {"--update-health", version},
                          .working_dir = world_.install,
                          .env = {{"TAVRIK_DATA_DIR", probe.string()}, {"QT_QPA_PLATFORM", std::string("offscreen")}}},
                         {.input = std::nullopt,
                          .out = process::Output::capture(),
                          .err = process::Output::capture(),
                          .time_limit = std::chrono::seconds(30)});
        return run && run->status.code == 0 && read_text(probe / "ready") == "ready";
    }

    // The tree rule after one run; returns which tree is installed ("old", "new" or "other").
    std::string check_tree(const std::string& where) {
        const auto tree = snapshot(world_.install);
        const std::string which = tree == old_tree_ ? "old" : tree == new_tree_ ? "new" : "other";
        EXPECT_NE(which, "other") << where;
        for (const auto& name : world_.siblings()) {
            EXPECT_EQ(name.rfind(".tavrik-tools-", 0), 0u) << where << ": " << name;
        }
        return which;
    }

    // One walk over the calls with the given strace action; returns what it found: the
    // runs per call and how often each tree was left installed.
    std::string walk(const std::string& action, const std::vector<std::string>& calls) {
        int runs = 0;
        std::map<std::string, int> left;
        std::string per_call;
        for (const std::string& call : calls) {
            int call_runs = 0;
            for (int n = 1;; ++n) {
                reset();
                const fs::path trace = dir_ / "trace.txt";
                const std::string where = call + " " + action + " #" + std::to_string(n);
                const auto result =
                    run_helper({"strace", "-o", trace.string(), "-e", std::string("trace=") + call, "-e",
                                std::string("inject=") + call + ":" + action + ":when=" + std::to_string(n)});
                ++runs;
                ++call_runs;
                const std::string traced = read_text(trace);
                const bool fired = traced.find("INJECTED") != std::string::npos ||
                                   traced.find("killed by SIGKILL") != std::string::npos;
                const std::string which = check_tree(where);
                if (fired) ++left[which];
                if (behaviour_ != "confirm") {
                    // The new version fails its probe: no run may report success.
                    EXPECT_TRUE(result.status.code != 0 || fs::exists(world_.updates / "last-error.txt")) << where;
                    if (fired && which == "old") {
                        EXPECT_EQ(run_helper().status.code, 0) << where;
                        EXPECT_EQ(check_tree(where + ", run again"), "old") << where;
                        EXPECT_EQ(read_text(world_.updates / "rejected"), "1.1.0") << where;
                    }
                } else if (action == "signal=KILL") {
                    if (which == "old") {
                        EXPECT_TRUE(passes_health_run("1.0.0")) << where;
                        const auto again = run_helper();
                        EXPECT_EQ(again.status.code, 0) << where;
                        EXPECT_EQ(check_tree(where + ", run again"), "new") << where;
                    } else if (which == "new") {
                        EXPECT_TRUE(passes_health_run("1.1.0")) << where;
                    }
                } else {
                    const bool success = result.status.code == 0 && !fs::exists(world_.updates / "last-error.txt");
                    if (success) {
                        EXPECT_EQ(which, "new") << where << "\n" << read_text(trace) << read_text(log());
                    }
                }
                if (!fired) {
                    EXPECT_EQ(result.status.code, 0) << where;
                    EXPECT_EQ(which, behaviour_ == "confirm" ? "new" : "old") << where;
                    break;
                }
                if (::testing::Test::HasFailure()) return "failed";
            }
            per_call += " " + call + " " + std::to_string(call_runs - 1);
        }
        return std::to_string(runs) + " runs; injections per call:" + per_call + "; left the old tree " +
               std::to_string(left["old"]) + " times, the new tree " + std::to_string(left["new"]) + " times";
    }

    std::map<std::string, std::string> new_tree_;
    std::string behaviour_ = "confirm";
};

// The same with a new version whose health run fails, over the calls of the rollback.
class RollbackKillWalk : public KillWalk {
protected:
    void SetUp() override {
        behaviour_ = "exit1";
        KillWalk::SetUp();
    }
};

}  // namespace

TEST_F(KillWalk, AKilledHelperLeavesOneWholeVersionInstalled) {
    std::printf("kill walk: %s\n", walk("signal=KILL", kCalls).c_str());
}

TEST_F(KillWalk, AFailedCallLeavesOneWholeVersionAndSuccessOnlyAfterAPassedProbe) {
    std::printf("EIO walk: %s\n", walk("error=EIO", kCalls).c_str());
}

TEST_F(RollbackKillWalk, AKilledRollbackLeavesOneWholeVersionAndNeverReportsSuccess) {
    std::printf("rollback kill walk: %s\n", walk("signal=KILL", kRollbackCalls).c_str());
}

}  // namespace tavrik::test
