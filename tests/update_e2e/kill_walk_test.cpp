// The helper killed (SIGKILL) or failed (EIO) at each system call that changes the disk or
// starts or waits for a child, one call at a time: strace -e inject=<call>:...:when=<N>, N =
// 1, 2, ... up to the number of such calls one whole run makes. The install path must hold
// exactly the old tree or exactly the new one. Then the next run finishes what was left, twice
// from the same saved state: once as the old program, and once as the program then installed
// (the test program run as the version the install folder holds), and once as a user's start
// of what is installed, followed by its quit. Every way ends with the new version only after a
// health run it passed, or with the old version back (and the new one rejected when its health
// run failed), and a start never runs a version that has not passed. The walks run with a new
// version that passes its health run and with one that fails it, and with RENAME_EXCHANGE
// refused (every renameat2 fails with EINVAL, so folders move by two plain renames).
//
// The look walks fail with EIO each question the updater asks the disk: every stat of the
// helper, and each open, read and stat of the files that decide an installation (its record,
// `ready`, bundle.json and the staged latest.json), by the helper and by a start that finds an
// installation cut short. An error is never taken for "nothing there": nothing is rejected or
// removed and nothing reported done on it, and the next run finishes right.
//
// Each step is made cheap rather than dropped: the installation is a small tree (the fake
// program, stripped, as its entry, a few files), the helper is the test program built as the
// helper alone (the whole program loads the libraries of its windows, sound and text
// recognition at every start), copied once and reused, the trees are put back by hard links,
// the helper waits on its health run's end rather than polling, the error walks stop the
// helper only at the call walked (strace's seccomp filter), one whole run ends the walk of
// every call, and a state that an earlier step of the test already left (the same trees and
// records but for the uuid) is not run again, since the next run's outcome depends on nothing
// else.
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>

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
// With RENAME_EXCHANGE refused, folders move by renameat (glibc's renameat2 without flags).
// (The calls between the moves are walked with the exchange.)
const std::vector<std::string> kNoExchangeCalls = {"renameat", "unlinkat", "wait4"};
// The helper's questions to the disk, walked over its whole run...
const std::vector<std::string> kHelperLookCalls = {"newfstatat", "statx"};
// ...and, at the files that decide an installation (a start's whole run also asks the desktop's
// fonts and plugins), each call that reads them.
const std::vector<std::string> kDecidingLookCalls = {"newfstatat", "statx", "openat", "read"};

// What a health run of the fake new version prints first (into install.log).
const std::string kHealthRun = "fake update health run: ";

// Everything below `root` with each uuid written as "UUID", as one text.
std::string fingerprint(const fs::path& root, const std::set<std::string>& skipped) {
    static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    std::string text;
    for (const auto& [name, content] : snapshot(root)) {
        if (skipped.contains(name)) continue;
        text += std::regex_replace(name, uuid, "UUID") + "\n";
        text += name.ends_with(".json") ? std::regex_replace(content, uuid, "UUID") : content;
        text += "\n";
    }
    return text;
}

// A text of one run with what differs between runs of the same step made neutral: the test's
// folder, uuids, log times, addresses and larger numbers (process ids, sizes of log lines).
std::string neutral(std::string text, const fs::path& root) {
    static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    static const std::regex time("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+Z");
    static const std::regex address("0x[0-9a-f]+");
    static const std::regex number("[0-9]{3,}");
    static const std::regex spaces(" +");
    for (auto at = text.find(root.string()); at != std::string::npos; at = text.find(root.string(), at)) {
        text.replace(at, root.string().size(), "ROOT");
    }
    text = std::regex_replace(text, uuid, "UUID");
    text = std::regex_replace(text, time, "TIME");
    text = std::regex_replace(text, address, "0x");
    text = std::regex_replace(text, number, "N");
    return std::regex_replace(text, spaces, " ");
}

// Whether a text users read holds English: any Latin letter but in the names of the updater's
// own files and in paths, which the texts name as they are.
bool has_english(const std::string& text) {
    static const std::regex file_name("/[^ ：，。；（）]*|[A-Za-z0-9_-]+\\.(lock|json|txt|zip)|update-helper");
    const std::string rest = std::regex_replace(text, file_name, "");
    return std::any_of(rest.begin(), rest.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

class KillWalk : public E2e {
protected:
    void SetUp() override {
#if TAVRIK_ADDRESS_SANITIZER
        // Under the sanitizers the helper's system calls are also its runtime's (which gives up
        // when one of its own fails), and the walks would take minutes; the release build walks.
        GTEST_SKIP() << "walked in the release build";
#endif
        sign_as_built();
        if (HasFatalFailure()) return;
        // A small installation: the fake program as its entry instead of the whole program,
        // and the helper alone as the helper.
        ASSERT_TRUE(world_.make_installation("1.0.0", entry_));
        helper_program_ = TAVRIK_UPDATE_E2E_HELPER;
        old_tree_ = snapshot(world_.install);
        ASSERT_TRUE(world_.stage({.behaviour = behaviour_}));
        new_tree_ = snapshot(world_.root / "build" / "1.1.0" / "Tavrik-Tools");
        fs::copy(world_.pending, dir_ / "staged", fs::copy_options::recursive);
        fs::copy(world_.install, dir_ / "pristine", fs::copy_options::recursive);
    }

    // Where a walk's runs begin: the old installation with the staged package, where a
    // quitting program starts the helper; or an installation cut short after the swap, where a
    // user's start finishes it.
    enum class First { Helper, Start };

    // Removes what a run may change: everything beside the install folder and in the updates
    // folder but the helper's copy and install.log.
    void clear_state() {
        for (const auto& name : entries(world_.parent)) fs::remove_all(world_.parent / name);
        for (const auto& name : entries(world_.updates)) {
            if (name != "install.log" && name != "update-helper") fs::remove_all(world_.updates / name);
        }
    }
    // Copies what a run may change from or to `saved` (by hard links: runs replace files,
    // never write into them).
    void copy_state(const fs::path& from_parent, const fs::path& from_updates, const fs::path& to_parent,
                    const fs::path& to_updates) {
        const auto links = fs::copy_options::recursive | fs::copy_options::create_hard_links;
        fs::create_directories(to_parent);
        fs::create_directories(to_updates);
        for (const auto& name : entries(from_parent)) fs::copy(from_parent / name, to_parent / name, links);
        for (const auto& name : entries(from_updates)) {
            if (name != "install.log" && name != "update-helper") {
                fs::copy(from_updates / name, to_updates / name, links);
            }
        }
    }
    void save_state(const fs::path& saved) {
        fs::remove_all(saved);
        copy_state(world_.parent, world_.updates, saved / "parent", saved / "updates");
    }
    void restore_state(const fs::path& saved) {
        clear_state();
        copy_state(saved / "parent", saved / "updates", world_.parent, world_.updates);
    }

    // Back to where a walk's runs begin.
    void reset(First first) {
        if (first == First::Start) return restore_state(dir_ / "interrupted");
        clear_state();
        fs::copy(dir_ / "pristine", world_.install, fs::copy_options::recursive | fs::copy_options::create_hard_links);
        fs::copy(dir_ / "staged", world_.pending, fs::copy_options::recursive | fs::copy_options::create_hard_links);
    }

    // Waits until nothing runs from beside the install folder: a health run outlives a helper
    // killed while it waited for it, and would change what it left.
    bool health_runs_ended() {
        const fs::path parent = fs::canonical(world_.parent);
        return wait_until([&] { return programs_running_from(parent).empty(); });
    }

    // Saves the installation a killed helper leaves once the new version is in place and its
    // health run has started, for the walks whose runs begin with a user's start.
    void save_interrupted() {
        reset(First::Helper);
        run({"strace", "-o", "/dev/null", "-e", "trace=wait4", "-e", "inject=wait4:signal=KILL:when=1"}, "1.0.0");
        ASSERT_TRUE(health_runs_ended());
        ASSERT_TRUE(fs::exists(updates::journal_path(world_.updates))) << read_text(log());
        ASSERT_EQ(check_tree("the interrupted installation"), "new");
        save_state(dir_ / "interrupted");
    }

    // The tree rule after one run; returns which tree is installed ("old", "new" or "other").
    // Folders moved by two renames leave no install folder between them ("missing"), which
    // only an interrupted run may leave.
    std::string check_tree(const std::string& where, bool interrupted = false) {
        const auto tree = snapshot(world_.install);
        const bool missing = interrupted && no_exchange_ && !fs::exists(world_.install);
        const std::string which = missing ? "missing" : tree == old_tree_ ? "old" : tree == new_tree_ ? "new" : "other";
        EXPECT_NE(which, "other") << where;
        for (const auto& name : world_.siblings()) {
            EXPECT_EQ(name.rfind(".tavrik-tools-", 0), 0u) << where << ": " << name;
        }
        return which;
    }

    // How long install.log is, and what was appended to it since it was that long: the walks'
    // runs append a few kilobytes each to the one log.
    std::size_t log_size() const {
        std::error_code ec;
        const auto size = fs::file_size(log(), ec);
        return ec ? 0 : static_cast<std::size_t>(size);
    }
    std::string log_since(std::size_t size) const {
        std::ifstream in(log(), std::ios::binary);
        in.seekg(static_cast<std::streamoff>(size));
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // The health runs of the new version in a piece of install.log, by outcome word.
    static std::string health_runs(const std::string& text) {
        std::string runs;
        for (auto at = text.find(kHealthRun); at != std::string::npos; at = text.find(kHealthRun, at + 1)) {
            const auto end = text.find('\n', at);
            runs += text.substr(at + kHealthRun.size(), end - at - kHealthRun.size()) + ";";
        }
        return runs;
    }
    static bool passed(const std::string& text) { return health_runs(text).find("confirm;") != std::string::npos; }

    // The version the install folder holds; the old one when it holds none.
    std::string installed_version(const fs::path& install = {}) const {
        auto bundle = updates::read_bundle_manifest(install.empty() ? world_.install : install);
        return bundle ? bundle->version : std::string("1.0.0");
    }

    // Runs the helper, under strace when `strace` is given, refusing RENAME_EXCHANGE when the
    // walk does, as the program of `version`.
    process::RunResult run(std::vector<std::string> strace, const std::string& version, const fs::path& install = {}) {
        if (no_exchange_) {
            if (strace.empty()) strace = {"strace", "-o", "/dev/null", "-e", "trace=renameat2"};
            strace.insert(strace.end(), {"-e", "inject=renameat2:error=EINVAL"});
        }
        return run_helper(strace,
                          version == "1.0.0"
                              ? std::vector<process::EnvChange>{}
                              : std::vector<process::EnvChange>{{"TAVRIK_UPDATE_TEST_PROGRAM_VERSION", version}},
                          install);
    }

    // How a user's start ended: it ran the installed program in its place ("handed"; the fake
    // entry prints and exits), opened its own window ("window"), showed why it may not start
    // ("refused"), or ended by itself ("ended").
    struct Started {
        std::string kind;
        std::string output;
    };

    // A user's start of what is installed. The walks' installations hold a small stand-in as
    // their program file, which knows nothing of starts; the test program is started in its
    // place as that file (TAVRIK_UPDATE_TEST_EXECUTABLE) and as the version the folder holds.
    Started start_user(const std::vector<std::string>& prefix = {}, const fs::path& install = {}) {
        const fs::path output = dir_ / "start.txt";
        fs::remove(output);
        auto environment = env();
        environment.push_back({"TAVRIK_UPDATE_TEST_PROGRAM_VERSION", installed_version(install)});
        environment.push_back(
            {"TAVRIK_UPDATE_TEST_EXECUTABLE", ((install.empty() ? world_.install : install) / entry_).string()});
        auto child = start_program(TAVRIK_UPDATE_E2E, environment, output, prefix);
        EXPECT_TRUE(child) << (child ? "" : child.error().full_text());
        if (!child) return {};
        bool ended = false;
        EXPECT_TRUE(wait_until(
            [&] {
                ended = child->try_wait().value_or(std::nullopt).has_value();
                const std::string text = read_text(output);
                return ended || text.find("update state created") != std::string::npos ||
                       text.find("start refusal shown") != std::string::npos;
            },
            60000))
            << read_text(output);
        if (!ended) {
            (void)child->kill();
            (void)child->wait();
        }
        Started started{"ended", read_text(output)};
        if (started.output.find("fake update:") != std::string::npos) started.kind = "handed";
        if (started.output.find("update state created") != std::string::npos) started.kind = "window";
        if (started.output.find("start refusal shown") != std::string::npos) started.kind = "refused";
        return started;
    }

    // After a run that a failed question to the disk cut short: the question's error was not
    // taken for "nothing there". Nothing is rejected but after a health run that failed, and
    // the staged package stays until its version is installed.
    void check_nothing_taken_for_absent(const std::string& where, const std::string& which,
                                        const std::string& first_run) {
        if (fs::exists(world_.updates / "rejected")) {
            EXPECT_EQ(behaviour_, "exit1") << where << ": a version that passed is rejected\n" << first_run;
            EXPECT_NE(health_runs(first_run).find("exit1;"), std::string::npos)
                << where << ": rejected without a health run\n"
                << first_run;
        } else if (which != "new") {
            EXPECT_TRUE(fs::exists(world_.pending / "latest.json") ||
                        fs::exists(world_.updates / "previous" / "latest.json"))
                << where << ": the staged package is gone\n"
                << first_run;
        }
    }

    // The next run after an interrupted one, from the saved state, as the program of `version`;
    // `first_run` is what the interrupted run wrote to install.log.
    void check_next_run(const std::string& where, const std::string& version, const std::string& first_run,
                        const std::string& first_error) {
        const std::size_t log_before = log_size();
        const auto again = run({}, version);
        const std::string this_run = log_since(log_before);
        const std::string at = where + ", next run as " + version;
        EXPECT_EQ(again.status.code, 0) << at << "\n" << this_run;
        const std::string which = check_tree(at);
        EXPECT_FALSE(fs::exists(updates::journal_path(world_.updates))) << at << ": the installation is unfinished";
        const fs::path error = world_.updates / "last-error.txt";
        if (behaviour_ == "confirm") {
            // Installed at last, and never without a health run that it passed.
            EXPECT_EQ(which, "new") << at << "\n" << this_run;
            EXPECT_TRUE(passed(first_run + this_run)) << at << ": the new version is installed without a health run\n"
                                                      << this_run;
            EXPECT_FALSE(fs::exists(world_.pending)) << at;
            EXPECT_FALSE(fs::exists(error)) << at << ": " << read_text(error);
        } else {
            // Its health run fails: the old version is back, the new one rejected, and the user
            // reads why in Chinese (recorded by this run, or by the first when it got that far;
            // a run that finds only the rejected package has nothing to install).
            EXPECT_EQ(which, "old") << at << "\n" << this_run;
            EXPECT_EQ(read_text(world_.updates / "rejected"), "1.1.0") << at;
            EXPECT_TRUE(fs::exists(error) || !first_error.empty()) << at;
            EXPECT_FALSE(has_english(read_text(error))) << at << ": " << read_text(error);
            EXPECT_FALSE(has_english(first_error)) << at << ": " << first_error;
        }
    }

    // The next run as a user's start of what is installed, and then that program's quit: the
    // start finishes what was left (or, with no installation cut short, opens its window and
    // leaves the staged package to the quit), and runs only the old version or a new one that
    // passed its health run.
    void check_next_start(const std::string& where, const std::string& first_run, const std::string& first_error) {
        const std::size_t log_before = log_size();
        const Started started = start_user();
        const std::string this_run = log_since(log_before);
        const std::string at = where + ", next run a user's start";
        EXPECT_TRUE(started.kind == "handed" || started.kind == "window") << at << ": " << started.kind << "\n"
                                                                          << started.output << this_run;
        EXPECT_FALSE(fs::exists(updates::journal_path(world_.updates))) << at << ": the installation is unfinished";
        if (check_tree(at) == "new") {
            EXPECT_TRUE(passed(first_run + this_run)) << at << ": a start ran a version that has not passed\n"
                                                      << this_run;
        }
        // What the program then started shows (the stand-in it hands over to reads nothing).
        const std::string shown = read_text(world_.updates / "last-error.txt");
        check_next_run(at + " and its quit", installed_version(), first_run + this_run,
                       first_error.empty() ? shown : first_error);
    }

    // The strace words that trace `calls` (at `paths`, when given) into `trace`. Followed, the
    // helper stops only at the traced calls (a seccomp filter picks them), not at each of its
    // system calls; strace then traces its threads and children too, each with a count of its
    // own for `when=`, and writes each line after its process id (see helpers_lines). The
    // helper's execve comes first, and names its process.
    std::vector<std::string> tracing(const fs::path& trace, const std::vector<std::string>& calls,
                                     const std::vector<fs::path>& paths, bool followed = false) const {
        std::vector<std::string> strace = {"strace", "-o", trace.string()};
        if (followed) strace.insert(strace.end(), {"-f", "--seccomp-bpf"});
        for (const auto& path : paths) strace.insert(strace.end(), {"-P", path.string()});
        // (At the deciding files alone, the execve at the program's own file too.)
        if (followed && !paths.empty()) strace.insert(strace.end(), {"-P", TAVRIK_UPDATE_E2E});
        std::string traced = followed ? "trace=execve," : "trace=";
        for (const auto& call : calls) traced += call + ",";
        // The walks without exchange refuse every renameat2.
        if (no_exchange_ && std::find(calls.begin(), calls.end(), "renameat2") == calls.end()) traced += "renameat2,";
        traced.pop_back();
        strace.insert(strace.end(), {"-e", traced});
        return strace;
    }

    // The run that the walk's steps cut short, whole, from where `first` begins, tracing
    // `calls` (at `paths`, when given): it ends well with the version expected. Returns its
    // trace, which gives the steps of each call's walk. (One whole run ends every call's walk:
    // a step past a call's last is this run again.)
    std::string whole_run(const std::vector<std::string>& calls, const std::vector<fs::path>& paths, First first,
                          bool followed) {
        reset(first);
        const fs::path trace = dir_ / "trace.txt";
        const auto strace = tracing(trace, calls, paths, followed);
        std::string kind = "ended well";
        if (first == First::Helper) {
            const auto result = run(strace, "1.0.0");
            EXPECT_EQ(result.status.code, 0) << "the whole run";
            if (result.status.code != 0) kind = "failed";
        } else {
            const Started started = start_user(strace);
            EXPECT_EQ(started.kind, "handed") << "the whole run\n" << started.output;
            kind = started.kind;
        }
        EXPECT_TRUE(health_runs_ended());
        const std::string which = check_tree("the whole run");
        EXPECT_EQ(which, behaviour_ == "confirm" ? "new" : "old") << "the whole run";
        std::string text = read_text(trace);
        others_made_.clear();
        if (followed) {
            // How many of each call the helper's threads and children made, each of its own.
            std::map<std::string, std::map<std::string, int>> made;
            const std::string helper = process_of(text.substr(0, text.find('\n'))).first;
            std::istringstream lines(text);
            for (std::string line; std::getline(lines, line);) {
                const auto [process, rest] = process_of(line);
                if (process == helper) continue;
                for (const auto& call : calls) made[call][process] += rest.starts_with(call + "(");
            }
            for (const auto& [call, by_process] : made) {
                for (const auto& [process, count] : by_process)
                    others_made_[call] = std::max(others_made_[call], count);
            }
            text = helpers_lines(text);
            // A followed start's trace holds its calls at its own file (see tracing): none but
            // its execve, or the steps would count them.
            for (const auto& call : calls) {
                for (const auto& line : numbered(text, call)) {
                    EXPECT_EQ(line.find(TAVRIK_UPDATE_E2E), std::string::npos) << "the whole run asked of its own file";
                }
            }
        }
        std::string counts;
        for (const auto& call : calls) counts += " " + call + " " + std::to_string(numbered(text, call).size());
        note_step("whole run:" + counts + " -> " + kind + ", " + which);
        return text;
    }

    // The process id a line of a followed trace begins with, and the rest of the line (strace
    // pads the id with spaces).
    static std::pair<std::string, std::string> process_of(const std::string& line) {
        const auto space = std::min(line.find_first_of(" \n"), line.size());
        const auto rest = std::min(line.find_first_not_of(' ', space), line.size());
        return {line.substr(0, space), line.substr(rest)};
    }

    // The helper's lines of a followed trace (the process of its first line, the helper's
    // execve), as an unfollowed trace writes them: without the process id, and each call that
    // another process's line cut in two ("... <unfinished ...>", "<... call resumed>...") whole.
    static std::string helpers_lines(const std::string& trace) {
        const std::string helper = process_of(trace.substr(0, trace.find('\n'))).first;
        const std::string unfinished = " <unfinished ...>";
        const std::string resumed = " resumed>";
        std::string text;
        std::string cut;  // the first part of a call cut in two
        std::istringstream lines(trace);
        for (std::string read; std::getline(lines, read);) {
            auto [process, line] = process_of(read);
            if (process != helper) continue;
            const auto end = line.find(resumed);
            if (!cut.empty() && line.starts_with("<... ") && end != std::string::npos) {
                line = cut.substr(0, cut.size() - unfinished.size()) + line.substr(end + resumed.size());
            } else if (!cut.empty()) {
                text += cut + "\n";
            }
            cut.clear();
            if (line.ends_with(unfinished)) {
                cut = line;
            } else {
                text += line + "\n";
            }
        }
        return cut.empty() ? text : text + cut + "\n";
    }

    // How often `word` stands in `text`.
    static int occurrences(const std::string& text, const std::string& word) {
        int count = 0;
        for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++count;
        return count;
    }

    // The lines of `call` in a trace, in order.
    static std::vector<std::string> numbered(const std::string& trace, const std::string& call) {
        std::vector<std::string> made;
        std::istringstream lines(trace);
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with(call + "(")) made.push_back(line);
        }
        return made;
    }

    // The helper's own calls of `call` in a trace, by their number in the run: those from its
    // first look at this machine's folders on, but for its looks at /proc (each process's
    // program, a listing whose length follows the machine's processes) and at /etc (the time
    // zone of its log lines). The loader's calls before them are the same in every program.
    std::vector<int> own_calls(const std::string& trace, const std::string& call) const {
        std::vector<int> own;
        bool begun = false;
        int n = 0;
        for (const auto& line : numbered(trace, call)) {
            ++n;
            begun = begun || line.find(world_.root.string()) != std::string::npos;
            if (begun && line.find("\"/proc/") == std::string::npos && line.find("\"/etc/") == std::string::npos) {
                own.push_back(n);
            }
        }
        return own;
    }

    // The processes on this machine now: a listing of /proc by the helper looks at each.
    static int process_count() {
        int count = 0;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator("/proc", ec)) {
            const std::string name = entry.path().filename().string();
            count += std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
        }
        return count;
    }

    // How many listings of /proc (each process's program looked at in turn) come before the
    // n-th call of `call` in a trace.
    static int listings_before(const std::string& trace, const std::string& call, int n) {
        int listings = 0;
        bool listing = false;
        int at = 0;
        for (const auto& line : numbered(trace, call)) {
            if (++at >= n) break;
            const bool process = line.find("\"/proc/") != std::string::npos && line.find("/exe\"") != std::string::npos;
            listings += process && !listing;
            listing = process;
        }
        return listings;
    }

    // Which of a walk's calls its steps fail: each that a whole run makes, or the helper's own.
    enum class Steps { Each, HelpersOwn };

    // One walk over the calls with the given strace action, `paths` (when given) limiting the
    // calls walked to those at these files, from where `first` begins, failing each call a
    // whole run makes, or each of the helper's own; returns what it found: the runs per call
    // and how often each tree was left installed.
    std::string walk(const std::string& action, const std::vector<std::string>& calls,
                     const std::vector<fs::path>& paths = {}, First first = First::Helper,
                     Steps which_steps = Steps::Each) {
        if (first == First::Start) save_interrupted();
        note_step(std::string("walk: ") + action + (first == First::Start ? " of a start" : " of the helper") +
                  (paths.empty() ? "" : ", calls at the deciding files") +
                  (which_steps == Steps::HelpersOwn ? ", the helper's own calls" : ""));
        int runs = 0;
        int next_runs = 0;
        std::map<std::string, int> left;
        std::string per_call;
        const bool failed_call = action.starts_with("error=");
        const bool own_only = which_steps == Steps::HelpersOwn;
        const fs::path saved = dir_ / "saved";
        const fs::path trace = dir_ / "trace.txt";
        const int whole_processes = process_count();
        // The error walks follow the helper over its whole run and a start (see tracing); the
        // helper's calls at the deciding files are few. (strace kills at a call only unfollowed.)
        const bool followable = failed_call && (first == First::Start || paths.empty());
        const std::string whole = whole_run(calls, paths, first, followable);
        ++runs;
        if (::testing::Test::HasFailure()) return "failed";
        for (const std::string& call : calls) {
            int call_runs = 0;
            std::vector<int> steps = own_only ? own_calls(whole, call) : std::vector<int>{};
            if (!own_only) {
                for (int n = 1; n <= static_cast<int>(numbered(whole, call).size()); ++n) steps.push_back(n);
            }
            for (int n : steps) {
                // The helper's own calls after a listing of /proc come as many calls later as
                // processes came since the whole run. (Processes that come or go while the helper
                // runs move them still: the call then failed is another of the helper's, or one of
                // its looks at /proc, and every check still applies.)
                if (own_only) n += listings_before(whole, call, n) * (process_count() - whole_processes);
                // Followed only where no other process of the whole run made as many of the call:
                // the one call failed is the helper's n-th, as unfollowed.
                bool followed = followable && n > others_made_[call];
                std::size_t log_before = 0;
                bool reported_done = false;
                bool ended_well = true;
                Started started;
                std::string traced;
                while (true) {
                    reset(first);
                    log_before = log_size();
                    std::vector<std::string> strace = tracing(trace, {call}, paths, followed);
                    strace.insert(strace.end(), {"-e", "inject=" + call + ":" + action + ":when=" + std::to_string(n)});
                    if (first == First::Helper) {
                        const auto result = run(strace, "1.0.0");
                        ended_well = result.status.code == 0;
                        reported_done = ended_well && !fs::exists(world_.updates / "last-error.txt");
                    } else {
                        started = start_user(strace);
                        reported_done = started.kind == "handed" || started.kind == "window";
                    }
                    EXPECT_TRUE(health_runs_ended()) << call << " " << action << " #" << n;
                    const std::string whole_trace = read_text(trace);
                    traced = followed ? helpers_lines(whole_trace) : whole_trace;
                    if (!followed || occurrences(whole_trace, "(INJECTED)") == occurrences(traced, "(INJECTED)")) break;
                    // Another process (a thread of a start's window) made as many of the call
                    // after the helper's failed, and had its own fail: this step again, unfollowed.
                    note_step(call + " " + action + " #" + std::to_string(n) +
                              ": followed, another process failed too");
                    followed = false;
                }
                ++runs;
                ++call_runs;
                const std::string where = call + " " + action + " #" + std::to_string(n);
                const std::string first_run = log_since(log_before);
                const bool fired = fired_in(traced, call);
                const std::string which = check_tree(where, true);
                if (fired) ++left[which];
                if (noting()) {
                    note_step(where + ": " + (fired ? hit_line(traced, call) : "not reached") + " -> " + which);
                }
                if (!fired) {
                    // The whole run again: this run made fewer of the call (the helper's own
                    // calls after its listing of /proc have other numbers when processes came or
                    // went since the whole run; the call then failed is still one of the
                    // helper's, and every check still applies).
                    EXPECT_TRUE(ended_well) << where;
                    if (first == First::Start) {
                        EXPECT_EQ(started.kind, "handed") << where << "\n" << started.output;
                    }
                    EXPECT_EQ(which, behaviour_ == "confirm" ? "new" : "old") << where;
                    continue;
                }
                if (reported_done && which == "new") {
                    // No run reports success, and no start runs the new version, unless it
                    // passed its health run.
                    EXPECT_EQ(behaviour_, "confirm") << where;
                    EXPECT_TRUE(passed(first_run)) << where << "\n" << first_run << started.output;
                } else if (reported_done && first == First::Helper) {
                    EXPECT_EQ(which, "new") << where << "\n" << first_run;
                }
                if (first == First::Start && started.kind == "refused" &&
                    !fs::exists(updates::journal_path(world_.updates))) {
                    // Refused after the installation was finished (the installed manifest could
                    // not be read for the hand-over): what is installed may run.
                    EXPECT_TRUE(which == "old" || passed(first_run)) << where << "\n" << first_run;
                }
                if (failed_call) check_nothing_taken_for_absent(where, which, first_run);

                // The next run, as the old program and as the program now installed, and as a
                // user's start of the program now installed; once for each state, whichever
                // walk of the test left it.
                const std::string installed = installed_version();
                const std::string first_error = read_text(world_.updates / "last-error.txt");
                save_state(saved);
                const std::string state = fingerprint(saved, {});
                if (noting()) note_step("  state " + state_digest(state));
                if (variants_) {
                    // The variants' next runs instead, once for each state.
                    if (walked_states_.insert("variants\n" + state).second) {
                        next_runs += walk_variants(where, saved, first_run, first_error);
                    }
                    if (::testing::Test::HasFailure()) return "failed";
                    continue;
                }
                for (const std::string& version : std::set<std::string>{"1.0.0", installed}) {
                    if (!walked_states_.insert(version + "\n" + state).second) continue;
                    restore_state(saved);
                    check_next_run(where, version, first_run, first_error);
                    note_step("  next run as " + version);
                    ++next_runs;
                }
                if (which != "missing" && walked_states_.insert("start\n" + state).second) {
                    restore_state(saved);
                    check_next_start(where, first_run, first_error);
                    note_step("  next run a user's start");
                    ++next_runs;
                }
                if (::testing::Test::HasFailure()) return "failed";
            }
            per_call += " " + call + " " + std::to_string(call_runs);
        }
        return std::to_string(runs) + " runs and " + std::to_string(next_runs) +
               " next runs; injections per call:" + per_call + "; left the old tree " + std::to_string(left["old"]) +
               " times, the new tree " + std::to_string(left["new"]) + " times";
    }

    // The files that decide an installation: its record, the new version's `ready`, the
    // installed bundle.json and the staged manifest.
    std::vector<fs::path> deciding_files() const {
        return {updates::journal_path(world_.updates), world_.pending / "probe" / "ready",
                world_.install / "bundle.json", world_.pending / "latest.json"};
    }

    // The look walks: the helper's every stat and its reads of the deciding files, and a
    // start's reads of them.
    void look_walks() {
        std::printf("%s helper stat walk: %s\n", behaviour_.c_str(),
                    walk("error=EIO", kHelperLookCalls, {}, First::Helper, Steps::HelpersOwn).c_str());
        std::printf("%s helper look walk: %s\n", behaviour_.c_str(),
                    walk("error=EIO", kDecidingLookCalls, deciding_files()).c_str());
        std::printf("%s start look walk: %s\n", behaviour_.c_str(),
                    walk("error=EIO", kDecidingLookCalls, deciding_files(), First::Start).c_str());
    }

    // Whether the action was taken on the walked call (not the refused renameat2 of the walk).
    static bool fired_in(const std::string& trace, const std::string& call) {
        if (trace.find("killed by SIGKILL") != std::string::npos) return true;
        std::size_t at = 0;
        while ((at = trace.find("(INJECTED)", at)) != std::string::npos) {
            const std::size_t line = trace.rfind('\n', at);
            const std::size_t start = line == std::string::npos ? 0 : line + 1;
            if (trace.compare(start, call.size() + 1, call + "(") == 0) return true;
            ++at;
        }
        return false;
    }

    // The line of the walked call in a trace: the one that failed, or the last one, which the
    // kill cut short; made neutral.
    std::string hit_line(const std::string& trace, const std::string& call) const {
        std::istringstream lines(trace);
        std::string line;
        std::string hit;
        while (std::getline(lines, line)) {
            if (!line.starts_with(call + "(")) continue;
            if (line.find("(INJECTED)") != std::string::npos) return neutral(line, world_.root);
            hit = line;
        }
        return neutral(hit, world_.root);
    }

    // What the walks walked, a line a run, for comparing two versions of a walk: with
    // TAVRIK_WALK_STEPS naming a folder, each test writes its lines there as <suite>.<test>.txt.
    bool noting() const { return !steps_folder_.empty(); }
    void note_step(const std::string& line) {
        if (noting()) steps_ += line + "\n";
    }
    // A state as a number that is the same in every run of the test: the staged package,
    // made anew by each (its zip holds the times of its files), is named, not read.
    std::string state_digest(std::string state) const {
        for (const char* name : {"bundle.zip", "latest.json"}) {
            const std::string staged = read_text(dir_ / "staged" / name);
            for (auto at = state.find(staged); !staged.empty() && at != std::string::npos;
                 at = state.find(staged, at)) {
                state.replace(at, staged.size(), std::string("the staged ") + name);
            }
        }
        return std::to_string(std::hash<std::string>{}(neutral(state, world_.root)));
    }
    void TearDown() override {
        if (!noting() || steps_.empty()) return;
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        write_text(steps_folder_ / (std::string(test->test_suite_name()) + "." + test->name() + ".txt"), steps_);
    }

    const fs::path steps_folder_ = std::getenv("TAVRIK_WALK_STEPS") ? std::getenv("TAVRIK_WALK_STEPS") : "";
    std::string steps_;
    // How many of each call the whole run's other processes made, the most of any one.
    std::map<std::string, int> others_made_;
    // The states whose next runs were run, by the next run ("1.0.0", "1.1.0", "start").
    std::set<std::string> walked_states_;
    // The next runs of a state in the variants of the walks (VariantWalk): how many it ran.
    virtual int walk_variants(const std::string&, const fs::path&, const std::string&, const std::string&) { return 0; }

    std::map<std::string, std::string> new_tree_;
    std::string behaviour_ = "confirm";
    bool no_exchange_ = false;
    bool variants_ = false;
};

// The same with a new version whose health run fails, over the calls of the rollback.
class RollbackKillWalk : public KillWalk {
protected:
    void SetUp() override {
        behaviour_ = "exit1";
        KillWalk::SetUp();
    }
};

// Folders moved by two plain renames, with a version that passes or fails its health run.
class NoExchangeWalk : public KillWalk {
protected:
    void walk_without_exchange(const char* behaviour) {
        no_exchange_ = true;
        behaviour_ = behaviour;
        ASSERT_TRUE(world_.stage({.behaviour = behaviour_}));
        new_tree_ = snapshot(world_.root / "build" / "1.1.0" / "Tavrik-Tools");
        fs::remove_all(dir_ / "staged");
        fs::copy(world_.pending, dir_ / "staged", fs::copy_options::recursive);
        std::printf("%s without exchange, kill walk: %s\n", behaviour, walk("signal=KILL", kNoExchangeCalls).c_str());
        std::printf("%s without exchange, EIO walk: %s\n", behaviour, walk("error=EIO", kNoExchangeCalls).c_str());
    }
};

// The kill and error walks with three variants of each state where an interrupted run left an
// installation unfinished, in place of the usual next runs: the record naming a link to the
// install folder; the installed new version without its bundle.json; a second install folder
// sharing the data folder, with the record damaged. In none does a start open a version that
// has not passed its health run in its own folder, and the old version comes back whole where
// the new one cannot stay.
class VariantWalk : public KillWalk {
protected:
    void SetUp() override {
        KillWalk::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        variants_ = true;
        fs::create_directories(link().parent_path());
        fs::create_directory_symlink(world_.install, link());
    }

    fs::path link() const { return dir_ / "links" / "Tavrik-Tools"; }
    fs::path second() const { return world_.root / "second" / "Tavrik-Tools"; }
    fs::path record() const { return updates::journal_path(world_.updates); }
    fs::path mark() const { return updates::mark_path(world_.updates, fs::canonical(world_.install)); }

    int walk_variants(const std::string& where, const fs::path& saved, const std::string& first_run,
                      const std::string& first_error) override {
        restore_state(saved);
        const bool recorded = fs::exists(record());
        if (!recorded && !fs::exists(mark())) return 0;  // nothing is unfinished
        const bool new_installed = snapshot(world_.install) == new_tree_;
        int runs = 0;
        if (recorded) {
            std::string text = read_text(record());
            const std::string named = "\"install\":\"" + fs::canonical(world_.install).string() + "\"";
            if (text.find(named) == std::string::npos) {
                ADD_FAILURE() << where << ": the record names " << text;
                return runs;
            }
            text.replace(text.find(named), named.size(), "\"install\":\"" + link().string() + "\"");
            write_text(record(), text);
            check_next_start(where + ", the record naming a link to the folder", first_run, first_error);
            ++runs;
        }
        if (new_installed) {
            restore_state(saved);
            fs::remove(world_.install / "bundle.json");
            check_incomplete(where + ", the installed bundle.json missing", first_run);
            ++runs;
        }
        restore_state(saved);
        if (recorded) write_text(record(), "{\"old_version\":");
        check_two_folders(where + ", a second install folder" + (recorded ? " and the record damaged" : ""), first_run);
        return runs + 1;
    }

    // A user's start of an unfinished installation whose new version lost its bundle.json: the
    // whole old version comes back (and the quit then installs the package anew), or, where no
    // whole copy of it is left, the start refuses, says what helps, and changes nothing.
    void check_incomplete(const std::string& at, const std::string& first_run) {
        const std::size_t before = log_size();
        const Started started = start_user();
        const std::string this_run = log_since(before);
        EXPECT_TRUE(started.kind == "handed" || started.kind == "refused") << at << ": " << started.kind << "\n"
                                                                           << started.output << this_run;
        if (started.kind == "refused") {
            EXPECT_NE(started.output.find("请下载工具箱完整安装包"), std::string::npos) << at << "\n" << started.output;
            EXPECT_TRUE(fs::exists(record()) || fs::exists(mark())) << at;
            EXPECT_FALSE(fs::exists(world_.install / "bundle.json")) << at;
            return;
        }
        EXPECT_TRUE(snapshot(world_.install) == old_tree_) << at << ": the old version is not back whole\n" << this_run;
        EXPECT_FALSE(fs::exists(record())) << at;
        check_next_run(at + " and its quit", "1.0.0", first_run + this_run,
                       read_text(world_.updates / "last-error.txt"));
    }

    // Whether a health run of the new version passed in `folder`, by install.log's lines.
    static bool passed_in(const fs::path& folder, const std::string& text) {
        const std::string started = "health run started version=1.1.0 install=" + folder.string() + "\n";
        for (auto at = text.find(started); at != std::string::npos; at = text.find(started, at + 1)) {
            const auto run = text.find(kHealthRun, at);
            if (run != std::string::npos && text.compare(run + kHealthRun.size(), 8, "confirm\n") == 0) return true;
        }
        return false;
    }

    // A second install folder of the old version shares the data folder: its start and its
    // quit change nothing of this folder (its tree, the folders beside it, its mark, the record),
    // and this folder's start and quit open and keep only a version that passed its health run
    // here.
    void check_two_folders(const std::string& at, const std::string& first_run) {
        fs::remove_all(second().parent_path());
        fs::create_directories(second().parent_path());
        fs::copy(dir_ / "pristine", second(), fs::copy_options::recursive | fs::copy_options::create_hard_links);
        const fs::path install = fs::canonical(world_.install);
        auto this_folder = [&] {
            return fingerprint(world_.parent, {}) + "\nmark: " + read_text(mark()) + "\nrecord: " + read_text(record());
        };
        const std::size_t before = log_size();
        const std::string untouched = this_folder();
        const Started second_start = start_user({}, second());
        EXPECT_EQ(second_start.kind, "window") << at << ", the second folder's start\n" << second_start.output;
        EXPECT_TRUE(this_folder() == untouched) << at << ": the second folder's start changed this one's";

        const Started started = start_user();
        EXPECT_TRUE(started.kind == "handed" || started.kind == "window")
            << at << ", this folder's start: " << started.kind << "\n"
            << started.output;
        if (check_tree(at + ", this folder's start") == "new") {
            EXPECT_TRUE(passed_in(install, first_run + log_since(before)))
                << at << ": this folder's start ran a version that has not passed here\n"
                << log_since(before);
        }

        const std::string before_quit = this_folder();
        EXPECT_EQ(run({}, "1.0.0", second()).status.code, 0) << at << ", the second folder's quit";
        EXPECT_TRUE(this_folder() == before_quit) << at << ": the second folder's quit changed this one's";
        const auto second_tree = snapshot(second());
        EXPECT_TRUE(second_tree == old_tree_ || second_tree == new_tree_) << at << ", the second folder";

        EXPECT_EQ(run({}, "1.0.0").status.code, 0) << at << ", this folder's quit";
        if (check_tree(at + ", this folder's quit") == "new") {
            EXPECT_TRUE(passed_in(install, first_run + log_since(before))) << at << "\n" << log_since(before);
        }
        EXPECT_FALSE(fs::exists(mark())) << at;
        auto left = updates::read_install_journal(world_.updates);
        EXPECT_TRUE(left && (left->state != updates::JournalRead::State::Record || left->journal.install != install))
            << at << ": this folder's installation is unfinished";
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

TEST_F(RollbackKillWalk, AFailedCallInTheRollbackNeverKeepsTheFailingVersion) {
    std::printf("rollback EIO walk: %s\n", walk("error=EIO", kRollbackCalls).c_str());
}

TEST_F(KillWalk, AQuestionToTheDiskThatFailsIsNeverTakenForNothingThere) { look_walks(); }

TEST_F(RollbackKillWalk, AQuestionToTheDiskThatFailsNeverKeepsNorRejectsWithoutAHealthRun) { look_walks(); }

TEST_F(NoExchangeWalk, WithoutFolderExchangeAPassingVersionIsKeptOnlyAfterItsHealthRun) {
    walk_without_exchange("confirm");
}

TEST_F(NoExchangeWalk, WithoutFolderExchangeAFailingVersionEndsRejectedWithTheOldOneBack) {
    walk_without_exchange("exit1");
}

TEST_F(VariantWalk, AKilledHelperThenALinkedRecordAMissingManifestOrASecondFolderOpenOnlyWhatPassedThere) {
    std::printf("kill walk, variants: %s\n", walk("signal=KILL", kCalls).c_str());
}

TEST_F(VariantWalk, AFailedCallThenALinkedRecordAMissingManifestOrASecondFolderOpenOnlyWhatPassedThere) {
    std::printf("EIO walk, variants: %s\n", walk("error=EIO", kCalls).c_str());
}

}  // namespace tavrik::test
