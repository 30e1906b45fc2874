// Fault tables: a copy to three targets, and the undo of that copy, with one file operation
// failing once, with every write failing from one operation on (a full disk), and with the
// process killed at one operation. Whatever happens, every target stays whole, and a target
// that holds its new bytes has a verified backup of its old ones.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "fault_file_system.h"
#include "gamesettings/profile_groups.h"
#include "support/sanitizers.h"
#include "platform/fake/fake_process_list.h"
#include "tools/profile_groups/sync_jobs.h"
#include "tools/profiles/backups.h"
#include "tools/profiles/listing.h"
#include "tools/profiles/settings_root.h"
#include "tree.h"

extern char** environ;

namespace tavrik::tools::profiles {
namespace {

namespace pg = profile_groups;
using test::FaultFileSystem;
using test::FaultPlan;
using test::FileOp;

const std::vector<std::string> kKeys = {"overview", "windows", "shortcuts", "chat", "market", "audio"};

using test::real;

// The real file system without its flushes: the tables test failures, not power loss, and
// thousands of flushes would only slow them.
FileSystem& quick() {
    static thread_local FaultFileSystem* files = nullptr;
    static thread_local std::uint64_t uses = 0;
    // A fresh one now and then keeps its call record small.
    if (files == nullptr || ++uses % 1000 == 0) {
        delete files;
        files = new FaultFileSystem(real(), {}, true);
    }
    return *files;
}

platform::fake::FakeProcessList& quiet_processes() {
    static platform::fake::FakeProcessList list;
    static const bool ready = (list.set({{1, "init", "/sbin/init", {"/sbin/init"}}}), true);
    (void)ready;
    return list;
}

struct World {
    test::SettingsTree tree;
    std::string source_key = "srv/settings_Default/core_char_1.dat";
    std::vector<std::string> keys = {"srv/settings_Default/core_char_2.dat", "srv/settings_Default/core_char_3.dat",
                                     "srv/settings_b/core_char_4.dat"};
    std::vector<std::string> old_bytes;
    std::vector<std::string> new_bytes;

    World() {
        // The same files for every run of a table (made once).
        struct Bytes {
            std::string source = test::settings_bytes(1, 2000);
            std::vector<std::string> old_bytes, new_bytes;
            Bytes() {
                for (std::uint32_t i = 0; i < 3; ++i) {
                    old_bytes.push_back(test::settings_bytes(20 + i, 2000));
                    new_bytes.push_back(
                        *gamesettings::merge_categories(source, old_bytes.back(), gamesettings::all_sync_categories()));
                }
            }
        };
        static const Bytes bytes;
        tree.put(source_key, bytes.source);
        old_bytes = bytes.old_bytes;
        new_bytes = bytes.new_bytes;
        for (std::size_t i = 0; i < keys.size(); ++i) tree.put(keys[i], old_bytes[i]);
    }

    pg::CopyJobResult copy(FileSystem& files) const {
        return pg::copy_selected_categories(files, quiet_processes(), tree.root(), source_key, keys, kKeys);
    }

    // The targets and their backups as a good copy leaves them (written directly, which is
    // quicker than copying); the world's old and new bytes swap roles for the undo.
    std::vector<pg::UndoTarget> copy_for_undo() {
        std::vector<pg::UndoTarget> targets;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const fs::path profile = tree.root() / keys[i];
            const fs::path backup = profile.parent_path() / "tavrik-backups" /
                                    (profile.filename().string() + "." + std::string(38, '0') + "1." +
                                     "0b7a1c2e-3d4f-4a5b-8c6d-7e8f9a0b1c2d.bak");
            test::write_text(backup, old_bytes[i]);
            test::write_text(manifest_path(backup), backup_manifest_text(keys[i], old_bytes[i]));
            test::write_text(profile, new_bytes[i]);
            targets.push_back({keys[i], fs::canonical(backup)});
        }
        std::swap(old_bytes, new_bytes);
        return targets;
    }

    std::string bytes(std::size_t i) const { return tree.get(keys[i]); }
};

// Every target holds its old or its new bytes, and one with its new bytes has a backup that
// verifies and holds its old bytes, which a restore puts back exactly.
void expect_whole_at(const fs::path& settings_root, const World& w, const std::string& label) {
    const fs::path root = fs::canonical(settings_root);
    auto listing = list_profiles(quick(), root);
    ASSERT_TRUE(listing) << label;
    for (std::size_t i = 0; i < w.keys.size(); ++i) {
        const std::string now = test::read_text(root / w.keys[i]);
        ASSERT_TRUE(now == w.old_bytes[i] || now == w.new_bytes[i]) << label << ": target " << i << " is torn";
        if (now != w.new_bytes[i]) continue;
        const Profile profile = *find_profile(*listing, w.keys[i]);
        std::optional<fs::path> good;
        for (const auto& entry : fs::directory_iterator(profile.path.parent_path() / "tavrik-backups")) {
            if (!parse_backup_name(profile.path, entry.path())) continue;
            auto verified = verify_backup(quick(), root, profile, entry.path());
            if (verified && verified->contents == w.old_bytes[i]) good = entry.path();
        }
        ASSERT_TRUE(good) << label << ": target " << i << " has new bytes and no verified backup of its old ones";
        auto restored = restore_backup(quick(), root, w.keys[i], *good);
        ASSERT_TRUE(restored) << label << ": " << restored.error().full_text();
        ASSERT_EQ(test::read_text(root / w.keys[i]), w.old_bytes[i]) << label;
    }
}

void expect_whole(World& w, const std::string& label) { expect_whole_at(w.tree.root(), w, label); }

// The error call n (of this kind) is made to fail with: writes and flushes alternate between
// an I/O error and a full disk, creations between a full disk and a name taken.
std::vector<int> errors_for(FileOp op, std::uint64_t n) {
    switch (op) {
        case FileOp::Write:
        case FileOp::Sync:
        case FileOp::SyncDir:
            return {n % 2 ? EIO : ENOSPC};
        case FileOp::Create:
        case FileOp::MakeDir:
            return {n % 2 ? ENOSPC : EEXIST};
        default:
            return {EIO};
    }
}

std::vector<FileOp> baseline_calls(const std::function<void(FileSystem&)>& run) {
    FaultFileSystem counting(real(), {}, true);
    run(counting);
    return counting.calls();
}

std::string label_of(const char* table, std::uint64_t n, FileOp op, int error) {
    return std::string(table) + " at call " + std::to_string(n) + " (" + std::string(file_op_name(op)) + ", " +
           std::to_string(error) + ")";
}

TEST(CopyFaults, OneShotFailureAtEveryCall) {
    World probe;
    const auto calls = baseline_calls([&](FileSystem& files) { ASSERT_TRUE(probe.copy(files).ok); });
    ASSERT_GT(calls.size(), 100u);
    int failures = 0;
    for (std::uint64_t n = 1; n <= calls.size(); ++n) {
        for (const int error : errors_for(calls[n - 1], n)) {
            const std::string label = label_of("one-shot", n, calls[n - 1], error);
            World w;
            FaultFileSystem files(real(), {FaultPlan::Mode::OneShot, n, error}, true);
            const auto result = w.copy(files);
            ASSERT_TRUE(files.fired()) << label;
            ASSERT_TRUE(w.tree.pending_files().empty()) << label;
            for (std::size_t i = 0; i < w.keys.size(); ++i) {
                ASSERT_EQ(w.bytes(i), result.ok ? w.new_bytes[i] : w.old_bytes[i]) << label << ": " << result.text;
            }
            if (!result.ok) {
                ++failures;
                ASSERT_FALSE(result.text.empty()) << label;
            }
            ASSERT_NO_FATAL_FAILURE(expect_whole(w, label));
        }
    }
    EXPECT_GT(failures, 100);
}

TEST(CopyFaults, FullDiskFromEveryWrite) {
    World probe;
    const auto calls = baseline_calls([&](FileSystem& files) { ASSERT_TRUE(probe.copy(files).ok); });
    for (std::uint64_t n = 1; n <= calls.size(); ++n) {
        if (!test::writes_to_disk(calls[n - 1])) continue;
        const std::string label = label_of("full disk", n, calls[n - 1], ENOSPC);
        World w;
        FaultFileSystem files(real(), {FaultPlan::Mode::Persist, n, ENOSPC}, true);
        const auto result = w.copy(files);
        ASSERT_FALSE(result.ok) << label;
        ASSERT_TRUE(w.tree.pending_files().empty()) << label;
        ASSERT_NO_FATAL_FAILURE(expect_whole(w, label));
    }
}

TEST(UndoFaults, OneShotFailureAtEveryCallThenRetry) {
    World probe;
    const auto probe_targets = probe.copy_for_undo();
    const auto calls = baseline_calls([&](FileSystem& files) {
        const auto undone = pg::undo_last_copy(files, quiet_processes(), probe.tree.root(), probe_targets);
        ASSERT_TRUE(undone.ok) << undone.text;
    });
    for (std::uint64_t n = 1; n <= calls.size(); ++n) {
        for (const int error : errors_for(calls[n - 1], n)) {
            const std::string label = label_of("undo one-shot", n, calls[n - 1], error);
            World w;
            const auto targets = w.copy_for_undo();
            FaultFileSystem files(real(), {FaultPlan::Mode::OneShot, n, error}, true);
            const auto result = pg::undo_last_copy(files, quiet_processes(), w.tree.root(), targets);
            ASSERT_TRUE(w.tree.pending_files().empty()) << label;
            // The targets before the failure are restored, the rest untouched.
            for (std::size_t i = 0; i < w.keys.size(); ++i) {
                const bool restored = result.ok || i < result.restored;
                ASSERT_EQ(w.bytes(i), restored ? w.new_bytes[i] : w.old_bytes[i]) << label << ": " << result.text;
            }
            if (result.ok) continue;
            // A retry of the targets not yet restored ends every target in its state before the copy.
            const std::vector<pg::UndoTarget> rest(targets.begin() + static_cast<long>(result.restored), targets.end());
            auto retried = pg::undo_last_copy(quick(), quiet_processes(), w.tree.root(), rest);
            ASSERT_TRUE(retried.ok) << label << ": " << retried.text;
            for (std::size_t i = 0; i < w.keys.size(); ++i) ASSERT_EQ(w.bytes(i), w.new_bytes[i]) << label;
        }
    }
}

TEST(UndoFaults, FullDiskFromEveryWrite) {
    World probe;
    const auto probe_targets = probe.copy_for_undo();
    const auto calls = baseline_calls([&](FileSystem& files) {
        const auto undone = pg::undo_last_copy(files, quiet_processes(), probe.tree.root(), probe_targets);
        ASSERT_TRUE(undone.ok) << undone.text;
    });
    for (std::uint64_t n = 1; n <= calls.size(); ++n) {
        if (!test::writes_to_disk(calls[n - 1])) continue;
        const std::string label = label_of("undo full disk", n, calls[n - 1], ENOSPC);
        World w;
        const auto targets = w.copy_for_undo();
        FaultFileSystem files(real(), {FaultPlan::Mode::Persist, n, ENOSPC}, true);
        const auto result = pg::undo_last_copy(files, quiet_processes(), w.tree.root(), targets);
        ASSERT_FALSE(result.ok) << label;
        ASSERT_TRUE(w.tree.pending_files().empty()) << label;
        ASSERT_NO_FATAL_FAILURE(expect_whole(w, label));
    }
}

// Runs the fault child; its exit status and output.
struct ChildResult {
    int status = 0;
    std::string output;
};

ChildResult run_child(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::string program = TAVRIK_FAULT_CHILD;
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    int pipe_fds[2];
    EXPECT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    ChildResult result;
    EXPECT_EQ(rc, 0);
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) result.output.append(buffer, n);
    ::close(pipe_fds[0]);
    ::waitpid(pid, &result.status, 0);
    return result;
}

std::uint64_t child_calls(const ChildResult& r) {
    EXPECT_TRUE(r.output.starts_with("calls ")) << r.output;
    return std::stoull(r.output.substr(6));
}

// Runs the fault child in its batch form: the operation killed at every call from 1 to total,
// each on a copy of the world's tree below a folder of its own, and checks every copy.
void expect_killed_whole(World& w, const std::vector<std::string>& op, std::uint64_t total, const char* name) {
    test::TempDir work;
    std::vector<std::string> args = {"batch",  "1", std::to_string(total), w.tree.base().string(), work.path().string(),
                                     "CCP/EVE"};
    args.insert(args.end(), op.begin(), op.end());
    const auto r = run_child(args);
    ASSERT_EQ(r.status, 0) << r.output.substr(0, 400);
    std::istringstream lines(r.output);
    std::uint64_t n = 0;
    for (std::string word; lines >> word;) {
        std::uint64_t number = 0;
        lines >> number;
        if (word == "ended") {
            int status = 0;
            lines >> status;
        }
        ++n;
        const std::string label = std::string(name) + " killed at call " + std::to_string(number);
        ASSERT_EQ(word, "killed") << label;
        ASSERT_EQ(number, n) << label;
        ASSERT_NO_FATAL_FAILURE(expect_whole_at(work.path() / std::to_string(number) / "CCP/EVE", w, label));
    }
    ASSERT_EQ(n, total);
}

TEST(CopyFaults, KilledAtEveryCall) {
#if TAVRIK_ADDRESS_SANITIZER
    // As the update walks: a walk kills a sanitized child at every call for minutes, and what it
    // proves does not depend on the sanitizers; the release build walks.
    GTEST_SKIP() << "walked in the release build";
#endif
    World probe;
    std::vector<std::string> op = {"copy", probe.source_key, "overview,windows,shortcuts,chat,market,audio"};
    op.insert(op.end(), probe.keys.begin(), probe.keys.end());
    // The number of calls of a whole copy, from a run in place.
    std::vector<std::string> dry = {"0", probe.tree.root().string()};
    dry.insert(dry.end(), op.begin(), op.end());
    const auto total = child_calls(run_child(dry));
    ASSERT_EQ(probe.bytes(0), probe.new_bytes[0]);
    World w;
    expect_killed_whole(w, op, total, "copy");
}

TEST(UndoFaults, KilledAtEveryCall) {
#if TAVRIK_ADDRESS_SANITIZER
    // As the update walks: a walk kills a sanitized child at every call for minutes, and what it
    // proves does not depend on the sanitizers; the release build walks.
    GTEST_SKIP() << "walked in the release build";
#endif
    auto undo_op = [](const std::vector<pg::UndoTarget>& targets, const fs::path& base) {
        std::vector<std::string> op = {"undo"};
        for (const auto& t : targets) {
            op.push_back(t.key);
            op.push_back(base.empty() ? t.backup.string() : t.backup.lexically_relative(base).string());
        }
        return op;
    };
    World probe;
    const auto probe_targets = probe.copy_for_undo();
    std::vector<std::string> dry = {"0", probe.tree.root().string()};
    const auto dry_op = undo_op(probe_targets, {});
    dry.insert(dry.end(), dry_op.begin(), dry_op.end());
    const auto total = child_calls(run_child(dry));
    ASSERT_EQ(probe.bytes(2), probe.new_bytes[2]);
    World w;
    const auto targets = w.copy_for_undo();
    expect_killed_whole(w, undo_op(targets, fs::canonical(w.tree.base())), total, "undo");
}

}  // namespace
}  // namespace tavrik::tools::profiles
