// The helper killed (SIGKILL) or failed (EIO) at each system call that changes the disk or
// starts or waits for a child, one call at a time: strace -e inject=<call>:...:when=<N>, N =
// 1, 2, ... until a run ends before the N-th call. The install path must hold exactly the old
// tree or exactly the new one; after a kill the next helper run finishes what was left, and
// then the install path holds the old version or a new one whose health run passed.
//
// Each step is made cheap rather than dropped: the installation is a small tree (the fake
// program as its entry, a few files), the helper is copied once and reused, the trees are put
// back by hard links, and the helper waits on its health run's end rather than polling.
#include <signal.h>

#include "e2e.h"
#include "support/sanitizers.h"

namespace tavrik::test {

namespace fs = std::filesystem;

namespace {

// Calls of the helper that change the disk or start or wait for a child. (Files are created
// by openat, whose kill point is covered by the write, fchmod or fsync that follows it; most
// openat calls are the loader's and reads.)
const std::vector<std::string> kCalls = {"write",  "fsync",    "mkdir", "chmod",  "fchmod", "renameat2", "rename",
                                         "unlink", "unlinkat", "rmdir", "clone3", "wait4",  "kill",      "flock"};
const std::vector<std::string> kRollbackCalls = {"renameat2", "write", "fsync", "unlinkat", "wait4"};

// What a health run of the fake new version prints first (into install.log).
const std::string kHealthRun = "fake update health run: ";

class KillWalk : public E2e {
protected:
    void SetUp() override {
#if TAVRIK_ADDRESS_SANITIZER
        // Under the sanitizers the helper's system calls are also its runtime's (which gives up
        // when one of its own fails), and the walks would take minutes; the release build walks.
        GTEST_SKIP() << "walked in the release build";
#endif
        E2e::SetUp();
        // A small installation: the fake program as its entry instead of the whole program.
        fs::remove_all(world_.install);
        ASSERT_TRUE(world_.make_installation("1.0.0", entry_));
        old_tree_ = snapshot(world_.install);
        ASSERT_TRUE(world_.stage({.behaviour = behaviour_}));
        new_tree_ = snapshot(world_.root / "build" / "1.1.0" / "Tavrik-Tools");
        fs::copy(world_.pending, dir_ / "staged", fs::copy_options::recursive);
        fs::copy(world_.install, dir_ / "pristine", fs::copy_options::recursive);
    }

    // Back to the start: the old installation, the staged package, no records (the helper's
    // copy and install.log stay).
    void reset() {
        for (const auto& name : entries(world_.parent)) fs::remove_all(world_.parent / name);
        fs::copy(dir_ / "pristine", world_.install, fs::copy_options::recursive | fs::copy_options::create_hard_links);
        for (const auto& name : entries(world_.updates)) {
            if (name != "install.log" && name != "update-helper") fs::remove_all(world_.updates / name);
        }
        fs::copy(dir_ / "staged", world_.pending, fs::copy_options::recursive | fs::copy_options::create_hard_links);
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

    // The health runs of the new version since install.log had `from` bytes, by outcome word.
    std::string health_runs_since(std::size_t from) const {
        const std::string text = read_text(log());
        std::string runs;
        for (auto at = text.find(kHealthRun, from); at != std::string::npos; at = text.find(kHealthRun, at + 1)) {
            const auto end = text.find('\n', at);
            runs += text.substr(at + kHealthRun.size(), end - at - kHealthRun.size()) + ";";
        }
        return runs;
    }

    // After a kill: the next helper run finishes what the killed one left.
    void check_next_run(const std::string& where, std::size_t log_before) {
        const auto again = run_helper();
        EXPECT_EQ(again.status.code, 0) << where << "\n" << read_text(log()).substr(log_before);
        const std::string which = check_tree(where + ", next run");
        EXPECT_FALSE(fs::exists(updates::journal_path(world_.updates)))
            << where << ": the installation is still unfinished";
        if (behaviour_ == "confirm") {
            // Installed at last, and never without a health run since the swap.
            EXPECT_EQ(which, "new") << where;
            EXPECT_NE(health_runs_since(log_before).find("confirm;"), std::string::npos)
                << where << ": the new version is installed without a health run\n"
                << read_text(log()).substr(log_before);
            EXPECT_FALSE(fs::exists(world_.pending)) << where;
        } else {
            // Its health run fails: the old version is back and the new one rejected.
            EXPECT_EQ(which, "old") << where << "\n" << read_text(log()).substr(log_before);
            EXPECT_EQ(read_text(world_.updates / "rejected"), "1.1.0") << where;
        }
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
                const std::size_t log_before = read_text(log()).size();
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
                if (!fired) {
                    EXPECT_EQ(result.status.code, 0) << where;
                    EXPECT_EQ(which, behaviour_ == "confirm" ? "new" : "old") << where;
                    break;
                }
                if (behaviour_ != "confirm") {
                    // The new version fails its probe: no run may report success.
                    EXPECT_TRUE(result.status.code != 0 || fs::exists(world_.updates / "last-error.txt")) << where;
                } else if (action == "error=EIO") {
                    const bool success = result.status.code == 0 && !fs::exists(world_.updates / "last-error.txt");
                    if (success) {
                        EXPECT_EQ(which, "new") << where << "\n" << read_text(trace) << read_text(log());
                    }
                }
                if (action == "signal=KILL") check_next_run(where, log_before);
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

TEST_F(KillWalk, AKilledHelperLeavesOneWholeVersionAndTheNextRunFinishesIt) {
    std::printf("kill walk: %s\n", walk("signal=KILL", kCalls).c_str());
}

TEST_F(KillWalk, AFailedCallLeavesOneWholeVersionAndSuccessOnlyAfterAPassedProbe) {
    std::printf("EIO walk: %s\n", walk("error=EIO", kCalls).c_str());
}

TEST_F(RollbackKillWalk, AKilledRollbackLeavesOneWholeVersionAndTheNextRunPutsTheOldOneBack) {
    std::printf("rollback kill walk: %s\n", walk("signal=KILL", kRollbackCalls).c_str());
}

}  // namespace tavrik::test
