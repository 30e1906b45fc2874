// Runs one real copy or undo of the profile store on a given settings tree and, when asked,
// kills itself with SIGKILL at file operation N. Prints "calls <n>" and then "ok <text>" or
// "error <text>"; exits 0 or 1 (2 for wrong arguments).
//
//   tavrik_profile_fault_child <kill-at> <root> copy <source-key> <category,...> <target-key>...
//   tavrik_profile_fault_child <kill-at> <root> undo <key> <backup> [<key> <backup>]...
//
// <kill-at> 0 runs to the end. Flushes are counted but not made (see FaultFileSystem).

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "fault_file_system.h"
#include "gamesettings/profile_groups.h"
#include "tools/profiles/backups.h"
#include "tools/profiles/copy.h"

namespace {

int usage() {
    std::fputs("usage: tavrik_profile_fault_child <kill-at> <root> copy|undo ...\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    namespace pf = tavrik::tools::profiles;
    if (argc < 5) return usage();
    const std::vector<std::string> args(argv + 1, argv + argc);
    tavrik::test::FaultPlan plan;
    const auto kill_at = std::strtoull(args[0].c_str(), nullptr, 10);
    if (kill_at != 0) plan = {tavrik::test::FaultPlan::Mode::Kill, kill_at, 0};
    tavrik::test::FaultFileSystem files(tavrik::tools::profiles::real_file_system(), plan, true);
    const std::filesystem::path root = args[1];

    bool ok = false;
    std::string text;
    if (args[2] == "copy" && args.size() >= 6) {
        std::vector<std::string> keys;
        std::stringstream list(args[4]);
        for (std::string key; std::getline(list, key, ',');) keys.push_back(key);
        const std::vector<std::string> targets(args.begin() + 5, args.end());
        const auto categories = tavrik::gamesettings::sync_categories_from_keys(keys);
        auto result = pf::copy_profile(files, root, args[3], targets, categories);
        ok = result.has_value();
        text = ok ? std::to_string(result->copied) : result.error().full_text();
    } else if (args[2] == "undo" && args.size() % 2 == 1) {
        // Each target from its own backup, in order, as the page's undo does; the first failure ends it.
        ok = true;
        for (std::size_t i = 3; ok && i + 1 < args.size(); i += 2) {
            auto restored = pf::restore_backup(files, root, args[i], args[i + 1]);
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
