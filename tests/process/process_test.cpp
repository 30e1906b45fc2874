// The child-process helper against a small probe program: exit codes, signals, time
// limits, capped outputs, input while output flows, start errors, and no zombie left.
#include "core/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "probe_command.h"
#include "support/pipes.h"
#include "support/temp_dir.h"

namespace tavrik::process {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using test::kProbe;
using test::probe;

// State and parent of a process from /proc; nullopt when it is gone.
std::optional<std::pair<char, pid_t>> state_and_parent(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    // A process can end between the directory listing and this read; a missing or unreadable stat
    // file therefore counts as gone, not as an error.
    if (!std::getline(in, text)) return std::nullopt;
    // The second field is the program name in parentheses, which may itself hold spaces and
    // parentheses. Cutting after the last one is the reliable way: "12 (a) b) S 7 ..." leaves " S
    // 7 ...", giving state S and parent 7.
    std::istringstream rest(text.substr(text.rfind(')') + 1));
    char state = '?';
    pid_t parent = 0;
    rest >> state >> parent;
    return std::pair{state, parent};
}

// Every process whose parent we are, zombies included.
std::vector<pid_t> our_children() {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // /proc also holds entries such as "self" and "meminfo"; std::stoi would throw on those.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto info = state_and_parent(std::stoi(name));
        if (info && info->second == ::getpid()) found.push_back(std::stoi(name));
    }
    return found;
}

// Gone or a zombie of someone else (a killed grandchild passes to init).
bool has_ended(pid_t pid) {
    const auto info = state_and_parent(pid);
    return !info || info->first == 'Z';
}

// Polls every 10 ms for up to 20 s. The last call after the loop gives the condition one more
// chance when a loaded machine wakes this thread only after the deadline.
template <typename Pred>
bool eventually(Pred done) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

// Builds the same bytes that the flood mode of the probe writes, so the two can be compared
// directly: pattern(13) is "0123456789012". The loop overshoots by fewer than 10 bytes, which the
// reserve allows for.
std::string pattern(std::size_t size) {
    std::string text;
    text.reserve(size + 10);
    while (text.size() < size) text += "0123456789";
    text.resize(size);
    return text;
}

class ProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The tests below prove something only while SIGPIPE would kill us.
        struct sigaction action {};
        ::sigaction(SIGPIPE, nullptr, &action);
        // With SIGPIPE ignored, a write to a closed pipe would only return an error, and a helper
        // without any protection would pass as well. A fatal failure here keeps the test body from
        // running.
        ASSERT_EQ(action.sa_handler, SIG_DFL);
    }
    void TearDown() override {
        // Runs after each test and counts zombies too, so a child that has ended but was not
        // waited for also fails. It polls because a detached child is not waited for by the test
        // itself.
        EXPECT_TRUE(eventually([] { return our_children().empty(); })) << "a child of ours was left behind";
    }
};

TEST_F(ProcessTest, ReportsExitCodesAndDeathBySignal) {
    struct Case {
        std::vector<std::string> args;
        ExitStatus status;
        std::string text;
    };
    // An ended child has either a code or a signal, and the other stays empty. 255 is the largest
    // code that the eight bits of an exit status can carry.
    const Case cases[] = {
        {{"exit", "0"}, {0, std::nullopt}, "exit code 0"},
        {{"exit", "3"}, {3, std::nullopt}, "exit code 3"},
        {{"exit", "255"}, {255, std::nullopt}, "exit code 255"},
        {{"signal", "15"}, {std::nullopt, SIGTERM}, "killed by signal 15 (SIGTERM)"},
        {{"signal", "6"}, {std::nullopt, SIGABRT}, "killed by signal 6 (SIGABRT)"},
        {{"signal", "13"}, {std::nullopt, SIGPIPE}, "killed by signal 13 (SIGPIPE)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        auto result = run(probe(c.args));
        ASSERT_TRUE(result) << result.error().full_text();
        EXPECT_EQ(result->status, c.status);
        EXPECT_EQ(result->status.text(), c.text);
        // For a death by signal the code is empty, and an empty optional never equals 0, so
        // success() has to be false there as well.
        EXPECT_EQ(result->status.success(), c.status.code == 0);
        EXPECT_FALSE(result->timed_out);
    }
}

TEST_F(ProcessTest, SleeperPastItsLimitIsKilledTogetherWithItsOwnChild) {
    // The limit has to pass after the probe has started its child and said so. On a loaded
    // machine that can take longer than a short limit, so a run killed before the probe got
    // that far is repeated with twice the limit (the probe sleeps 30 s: 16 s still kills it).
    std::string said;
    for (auto limit = 1s; limit <= 16s && !said.ends_with('\n'); limit *= 2) {
        RunOptions options;
        options.time_limit = limit;
        auto result = run(probe({"sleeper"}), options);
        ASSERT_TRUE(result) << result.error().full_text();
        EXPECT_TRUE(result->timed_out) << limit.count() << " s";
        EXPECT_EQ(result->status.signal, SIGKILL) << limit.count() << " s";
        said = result->out;
    }
    ASSERT_TRUE(said.ends_with('\n')) << "the probe never said that its child runs: \"" << said << '"';
    // The text is the pid and a newline; std::stoi stops at the newline. The grandchild is not our
    // child, so its end can only be watched through /proc, and it may come a little after run
    // returns.
    const pid_t grandchild = std::stoi(said);
    EXPECT_TRUE(eventually([&] { return has_ended(grandchild); }));
}

TEST_F(ProcessTest, GrandchildHoldingTheOutputDoesNotKeepTheRunWaiting) {
    // The grandchild inherits the write end of the output pipe and sleeps 30 s, so the pipe gives
    // no end of file when the probe exits. Waiting for that end alone would hold run up for as
    // long.
    auto result = run(probe({"leave-grandchild"}));
    ASSERT_TRUE(result) << result.error().full_text();
    EXPECT_EQ(result->status.code, 0);
    EXPECT_FALSE(result->timed_out);
    // The output is the grandchild's pid, a newline and "done". The test needs that pid to end the
    // grandchild itself, or it could sleep on after the test.
    const std::string out = result->out;
    EXPECT_TRUE(out.ends_with("\ndone")) << out;
    ::kill(std::stoi(out), SIGKILL);
}

TEST_F(ProcessTest, TenMebibytesOfOutputAreCappedWhileTheChildRunsToItsEnd) {
    RunOptions options;
    options.output_cap = 1 << 20;
    auto result = run(probe({"flood", std::to_string(10 << 20), "1000"}), options);
    ASSERT_TRUE(result) << result.error().full_text();
    EXPECT_EQ(result->status.code, 0);  // never blocked on a full pipe, never killed
    EXPECT_TRUE(result->out_capped);
    EXPECT_EQ(result->out.size(), 1u << 20);
    // Compared inside EXPECT_TRUE, so a mismatch does not print two texts of a mebibyte each. The
    // cap applies to each stream by itself: the 1000 error bytes below arrive whole although the
    // output was cut.
    EXPECT_TRUE(result->out == pattern(1 << 20));
    EXPECT_FALSE(result->err_capped);
    EXPECT_EQ(result->err, pattern(1000));
}

TEST_F(ProcessTest, OutputOfExactlyTheCapIsNotMarkedCapped) {
    RunOptions options;
    // The flag means that bytes were dropped, not that the cap was reached. Output of 100000 bytes
    // fits exactly, while the error stream has one byte more and is cut back to 100000.
    options.output_cap = 100000;
    auto result = run(probe({"flood", "100000", "100001"}), options);
    ASSERT_TRUE(result) << result.error().full_text();
    EXPECT_FALSE(result->out_capped);
    EXPECT_EQ(result->out.size(), 100000u);
    EXPECT_TRUE(result->err_capped);
    EXPECT_EQ(result->err.size(), 100000u);
}

TEST_F(ProcessTest, MebibyteOfInputIsWrittenWhileTheOutputFlows) {
    RunOptions options;
    // The probe echoes while it reads. If run wrote all 1048583 bytes before reading any output,
    // both pipes would fill and the two processes would wait for each other. The cap of 2 MiB lies
    // above that size, so nothing is cut.
    options.input = pattern((1 << 20) + 7);
    options.output_cap = 2 << 20;
    auto result = run(probe({"cat"}), options);
    ASSERT_TRUE(result) << result.error().full_text();
    EXPECT_EQ(result->status.code, 0);
    EXPECT_FALSE(result->input_error);
    EXPECT_EQ(result->out.size(), options.input->size());
    EXPECT_TRUE(result->out == *options.input);
}

TEST_F(ProcessTest, EmptyInputAndNoInputBothReachTheEnd) {
    // The cat mode returns 0 only when a read reports the end of input, and 8 when a read fails.
    // Code 0 in both cases shows that the child had a readable input that ended, not a closed
    // descriptor.
    for (const std::optional<std::string>& input : {std::optional<std::string>(""), std::optional<std::string>()}) {
        RunOptions options;
        options.input = input;
        auto result = run(probe({"cat"}), options);
        ASSERT_TRUE(result) << result.error().full_text();
        EXPECT_EQ(result->status.code, 0);
        EXPECT_EQ(result->out, "");
    }
}

TEST_F(ProcessTest, InputClosedEarlyIsAnInputErrorAndHarmsNothing) {
    RunOptions options;
    // The input has to be larger than the pipe can hold. A short one could fit into the pipe
    // before the probe closes its end, and then no write would fail.
    options.input = pattern(1 << 20);
    auto result = run(probe({"close-input"}), options);
    ASSERT_TRUE(result) << result.error().full_text();
    EXPECT_EQ(result->status.code, 0);
    EXPECT_EQ(result->out, "closed");
    ASSERT_TRUE(result->input_error);
    EXPECT_NE(result->input_error->full_text().find("Broken pipe"), std::string::npos)
        << result->input_error->full_text();
    // The SIGPIPE of the failed write was taken back and our mask restored.
    sigset_t pending;
    sigset_t blocked;
    ::sigpending(&pending);
    ::pthread_sigmask(SIG_SETMASK, nullptr, &blocked);
    // A SIGPIPE left pending would kill this process as soon as the signal was unblocked, far from
    // the write that caused it.
    EXPECT_FALSE(::sigismember(&pending, SIGPIPE));
    EXPECT_FALSE(::sigismember(&blocked, SIGPIPE));
}

TEST_F(ProcessTest, ProgramsThatCannotStartGiveTheirReason) {
    test::TempDir dir;
    const fs::path plain = dir / "plain.txt";
    const fs::path garbage = dir / "garbage";
    test::write_text(plain, "not a program");
    test::write_text(garbage, "\x01\x02\x03 no format");
    // With execute permission set, only the content of this file can be the reason that it does
    // not start; plain.txt lacks the permission instead. Both give the same message.
    fs::permissions(garbage, fs::perms::owner_all);
    struct Case {
        Command command;
        std::string message;
    };
    // The argument with a NUL is built with an explicit length, since the constructor without one
    // would stop at "a". A variable named "A=B" with value "x" would reach the child as "A=B=x",
    // which reads as A set to "B=x".
    const Case cases[] = {
        {{dir / "missing", {}, {}, {}}, "program not found: " + (dir / "missing").string()},
        {{"tavrik-no-such-program", {}, {}, {}}, "program not found: tavrik-no-such-program"},
        {{plain, {}, {}, {}}, "program is not executable: " + plain.string()},
        {{dir.path(), {}, {}, {}}, "program is not executable: " + dir.path().string()},
        {{garbage, {}, {}, {}}, "program is not executable: " + garbage.string()},
        {{kProbe, {}, dir / "gone", {}}, "working folder not found: " + (dir / "gone").string()},
        {{kProbe, {std::string("a\0b", 3)}, {}, {}}, "program argument holds a NUL byte"},
        {{kProbe, {}, {}, {{"A=B", "x"}}}, "invalid environment variable name: A=B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        auto result = run(c.command);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), c.message) << result.error().full_text();
        EXPECT_FALSE(Child::start(c.command));
    }
}

TEST_F(ProcessTest, ChildGetsItsArgumentsEnvironmentAndFolderAndNothingElse) {
    test::TempDir dir;
    // Left open without close-on-exec, as another thread's careless open would be.
    const int stray = ::open("/dev/null", O_RDONLY);
    // On descriptor 0, 1 or 2 the stray file would hide among the standard streams, and the
    // expected "fds 0 1 2" would prove nothing.
    ASSERT_GE(stray, 3);
    // An ignored signal and a blocked one here must not reach the child.
    struct sigaction ignore {};
    struct sigaction old {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGUSR2, &ignore, &old);
    sigset_t usr1;
    ::sigemptyset(&usr1);
    ::sigaddset(&usr1, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
    ::setenv("TAVRIK_PROBE_DROP", "here", 1);

    Command command = probe({"report", "TAVRIK_PROBE_SET", "TAVRIK_PROBE_DROP", "TAVRIK_PROBE_QUOTE"});
    command.working_dir = dir.path();
    // The later of two entries for one name wins, and an entry without a value removes the
    // variable inherited from this process. The last text would create a file x in the working
    // folder if a shell ever ran it.
    command.env = {{"TAVRIK_PROBE_SET", "one"},
                   {"TAVRIK_PROBE_SET", "two"},
                   {"TAVRIK_PROBE_DROP", std::nullopt},
                   {"TAVRIK_PROBE_QUOTE", "$(touch x) ; 'q' \"d\""}};
    auto result = run(command);

    ::close(stray);
    ::sigaction(SIGUSR2, &old, nullptr);
    ::pthread_sigmask(SIG_UNBLOCK, &usr1, nullptr);
    ::unsetenv("TAVRIK_PROBE_DROP");
    ASSERT_TRUE(result) << result.error().full_text();
    // The child leads its own process group, which lets it be killed with its descendants without
    // hitting the test program, but it stays in our session. The folder is made canonical because
    // getcwd returns a path with symbolic links resolved.
    EXPECT_EQ(result->out,
              "fds 0 1 2\n"
              "SigBlk: 0\n"
              "SigIgn: 0\n"
              "session-leader no\n"
              "group-leader yes\n"
              "cwd " +
                  fs::canonical(dir.path()).string() +
                  "\n"
                  "TAVRIK_PROBE_SET=two\n"
                  "TAVRIK_PROBE_DROP unset\n"
                  "TAVRIK_PROBE_QUOTE=$(touch x) ; 'q' \"d\"\n"
                  "argv0 " +
                  kProbe.string() + "\n");
    EXPECT_FALSE(fs::exists(dir / "x"));
}

TEST_F(ProcessTest, BareNameIsFoundOnThePathAndArgumentsPassUnchanged) {
    // A shell would expand $HOME and the star, and "; false" would turn the exit code into 1.
    auto result = run(Command{"echo", {"a b", "$HOME", "*", "; false"}, {}, {}});
    ASSERT_TRUE(result) << result.error().full_text();
    EXPECT_EQ(result->status.code, 0);
    EXPECT_EQ(result->out, "a b $HOME * ; false\n");
}

TEST_F(ProcessTest, ConcurrentRunsKeepTheirPipesApart) {
    std::vector<std::future<Result<RunResult>>> runs;
    for (int i = 0; i < 4; ++i) {
        runs.push_back(std::async(std::launch::async, [i] {
            RunOptions options;
            // Each run gets its own letter and length, from 200000 times a to 200003 times d, so
            // mixed or lost bytes show. If another child held a copy of the write end of this
            // input, cat would see no end and run into the time limit.
            options.input = std::string(200000 + i, static_cast<char>('a' + i));
            options.time_limit = 20s;
            return run(probe({"cat"}), options);
        }));
    }
    for (int i = 0; i < 4; ++i) {
        auto result = runs[i].get();
        ASSERT_TRUE(result) << result.error().full_text();
        EXPECT_FALSE(result->timed_out) << "a pipe end leaked into another child";
        EXPECT_TRUE(result->out == std::string(200000 + i, static_cast<char>('a' + i)));
    }
}

TEST_F(ProcessTest, StartedChildIsPolledKilledAndReaped) {
    auto child = Child::start(probe({"sleeper"}), {Output::discard(), Output::discard()});
    ASSERT_TRUE(child) << child.error().full_text();
    // The result has two layers: the outer one says whether the poll worked, the inner one stays
    // empty while the child still runs.
    auto running = child->try_wait();
    ASSERT_TRUE(running);
    EXPECT_FALSE(*running);
    ASSERT_TRUE(child->kill());
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->signal, SIGKILL);
    auto again = child->try_wait();  // the stored status, without a second wait
    ASSERT_TRUE(again && *again);
    EXPECT_EQ(**again, *status);
    // Killing a child whose status was already collected counts as success, so callers need not
    // check first.
    EXPECT_TRUE(child->kill());

    auto quick = Child::start(probe({"exit", "4"}));
    ASSERT_TRUE(quick);
    std::optional<ExitStatus> ended;
    EXPECT_TRUE(eventually([&] {
        auto polled = quick->try_wait();
        if (polled && *polled) ended = *polled;
        return ended.has_value();
    }));
    EXPECT_EQ(ended->code, 4);

    EXPECT_FALSE(Child::start(probe({"cat"}), {Output::capture(), Output::inherit()}));
}

TEST_F(ProcessTest, DroppedChildIsKilledWithItsGroupAndReaped) {
    pid_t pid = 0;
    {
        auto child = Child::start(probe({"sleeper"}), {Output::discard(), Output::discard()});
        ASSERT_TRUE(child);
        pid = child->pid();
    }
    // Checked once and without polling, because leaving the block must already have killed the
    // child and waited for it. has_ended would accept a zombie; TearDown does not.
    EXPECT_TRUE(has_ended(pid));
}

TEST_F(ProcessTest, DetachedChildHasItsOwnSessionAppendsItsOutputsAndIsReaped) {
    test::TempDir dir;
    const fs::path log = dir / "install.log";
    test::write_text(log, "earlier\n");
    Command command = probe({"report"});
    command.working_dir = dir.path();
    auto first = start_detached(command, log);
    ASSERT_TRUE(first) << first.error().full_text();
    // The first child has to be finished before the second starts, or their lines could mix in the
    // shared log.
    EXPECT_TRUE(eventually([&] { return has_ended(*first); }));
    auto second = start_detached(probe({"flood", "3", "4"}), log);
    ASSERT_TRUE(second) << second.error().full_text();
    EXPECT_TRUE(eventually([&] { return has_ended(*second); }));

    const std::string text = test::read_text(log);
    EXPECT_TRUE(text.starts_with("earlier\nfds 0 1 2\n")) << text;
    EXPECT_NE(text.find("session-leader yes\n"), std::string::npos) << text;
    // The flood of 3 and 4 bytes gives "012" and "0123". The newline before them ends the last
    // line of the report, so the second child appended and did not overwrite.
    EXPECT_TRUE(text.ends_with("\n0120123")) << text;  // standard output, then standard error

    EXPECT_FALSE(start_detached(probe({"exit", "0"}), dir / "missing" / "install.log"));
    EXPECT_FALSE(start_detached(Command{dir / "missing", {}, {}, {}}, log));
}

TEST_F(ProcessTest, APipeInPlaceOfAnOutputFileIsRefusedAtOnce) {
    test::TempDir dir;
    const fs::path pipe = dir / "install.log";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Starts as a success, so the check for failure below passes only if the call ran and was
    // refused. Opening a FIFO for writing normally blocks until a reader comes, hence the watch
    // for a hang.
    Result<pid_t> detached = 0;
    const auto start = [&] { detached = start_detached(probe({"exit", "0"}), pipe); };
    EXPECT_EQ(test::hangs(start, {pipe}, "a detached start"), "");
    ASSERT_FALSE(detached);
    EXPECT_EQ(detached.error().cause(), ErrorCause::NotRegularFile) << detached.error().full_text();

    // Starts as an error, so here the check of the cause, not of the failure alone, shows that run
    // itself refused the pipe.
    Result<RunResult> ran = fail("(not run)");
    const auto run_once = [&] { ran = run(probe({"exit", "0"}), {.out = Output::append_to(pipe)}); };
    EXPECT_EQ(test::hangs(run_once, {pipe}, "a run"), "");
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().cause(), ErrorCause::NotRegularFile) << ran.error().full_text();
}

}  // namespace
}  // namespace tavrik::process
