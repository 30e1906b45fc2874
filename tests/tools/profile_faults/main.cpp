// Runs one real copy or undo of the profile store on a given settings tree and, when asked,
// kills itself with SIGKILL at file operation N. Prints "calls <n>" and then "ok <text>" or
// "error <text>"; exits 0 or 1 (2 for wrong arguments).
//
//   tavrik_profile_fault_child <kill-at> <root> copy <source-key> <category,...> <target-key>...
//   tavrik_profile_fault_child <kill-at> <root> undo <key> <backup> [<key> <backup>]...
//
// <kill-at> 0 runs to the end. In the batch form the child copies <template> to <work>/<N> for
// each N from <first> to <last> and runs the operation there in a forked process killed at
// call N (no new program is started for each N); <root> and the backups are then relative to
// <template>. It prints "killed <N>" or "ended <N> <status>" for each N.
//
//   tavrik_profile_fault_child batch <first> <last> <template> <work> <root> copy|undo ...
//
// Flushes are counted but not made (see FaultFileSystem).

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "fault_file_system.h"
#include "gamesettings/profile_groups.h"
#include "tools/profiles/backups.h"
#include "tools/profiles/copy.h"

namespace {

namespace fs = std::filesystem;
namespace pf = tavrik::tools::profiles;

int usage() {
    std::fputs(
        "usage: tavrik_profile_fault_child <kill-at> <root> copy|undo ...\n"
        "       tavrik_profile_fault_child batch <first> <last> <template> <work> <root> copy|undo ...\n",
        stderr);
    return 2;
}

// The operation of args (mode and its arguments) on root; backups are read below `base` when
// they are relative.
int run(std::uint64_t kill_at, const fs::path& root, const std::vector<std::string>& args, const fs::path& base) {
    tavrik::test::FaultPlan plan;
    if (kill_at != 0) plan = {tavrik::test::FaultPlan::Mode::Kill, kill_at, 0};
    tavrik::test::FaultFileSystem files(pf::real_file_system(), plan, true);
    bool ok = false;
    std::string text;
    if (args.size() >= 4 && args[0] == "copy") {
        std::vector<std::string> keys;
        std::stringstream list(args[2]);
        for (std::string key; std::getline(list, key, ',');) keys.push_back(key);
        const std::vector<std::string> targets(args.begin() + 3, args.end());
        auto result =
            pf::copy_profile(files, root, args[1], targets, tavrik::gamesettings::sync_categories_from_keys(keys));
        ok = result.has_value();
        text = ok ? std::to_string(result->copied) : result.error().full_text();
    } else if (args.size() >= 3 && args[0] == "undo" && args.size() % 2 == 1) {
        // Each target from its own backup, in order, as the page's undo does; the first failure ends it.
        ok = true;
        for (std::size_t i = 1; ok && i + 1 < args.size(); i += 2) {
            auto restored = pf::restore_backup(files, root, args[i], base / args[i + 1]);
            if (!restored) {
                ok = false;
                text = restored.error().full_text();
            }
        }
    } else {
        return usage();
    }
    std::printf("calls %zu\n%s %s\n", files.calls().size(), ok ? "ok" : "error", text.c_str());
    return ok ? 0 : 1;
}

int batch(const std::vector<std::string>& args) {
    if (args.size() < 7) return usage();
    const auto first = std::strtoull(args[1].c_str(), nullptr, 10);
    const auto last = std::strtoull(args[2].c_str(), nullptr, 10);
    const fs::path source_tree = args[3];
    const fs::path work = args[4];
    const std::vector<std::string> op(args.begin() + 6, args.end());
    for (std::uint64_t n = first; n <= last; ++n) {
        const fs::path dest = work / std::to_string(n);
        fs::copy(source_tree, dest, fs::copy_options::recursive);
        std::fflush(stdout);
        const pid_t pid = ::fork();
        if (pid < 0) return 1;
        if (pid == 0) {
            // Output of the operation itself is not wanted here.
            std::freopen("/dev/null", "w", stdout);
            const fs::path base = fs::canonical(dest);
            ::_exit(run(n, base / args[5], op, base));
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
            std::printf("killed %llu\n", static_cast<unsigned long long>(n));
        } else {
            std::printf("ended %llu %d\n", static_cast<unsigned long long>(n), status);
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "batch") return batch(args);
    if (args.size() < 4) return usage();
    const std::vector<std::string> op(args.begin() + 2, args.end());
    return run(std::strtoull(args[0].c_str(), nullptr, 10), args[1], op, "/");
}
