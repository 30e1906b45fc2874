#include "core/log.h"

#include <gtest/gtest.h>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "core/process.h"

namespace tavrik::log {

TEST(LogFilter, DirectivesSelectByLongestMatchingTarget) {
    auto filter = Filter::parse("warn,tavrik=info,tavrik::ui=debug,tavrik::updates=off");
    ASSERT_TRUE(filter) << filter.error().full_text();
    struct Case {
        Level level;
        const char* target;
        bool enabled;
    } cases[] = {
        {Level::Info, "tavrik", true},
        {Level::Debug, "tavrik", false},
        {Level::Debug, "tavrik::ui::app", true},
        {Level::Trace, "tavrik::ui::app", false},
        {Level::Error, "tavrik::updates", false},
        {Level::Warn, "other", true},
        {Level::Info, "other", false},
        {Level::Info, "tavrikx", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(filter->enabled(c.level, c.target), c.enabled) << c.target << " " << level_name(c.level);
    }
    EXPECT_EQ(filter->max_level(), Level::Debug);
}

TEST(LogFilter, DefaultDirectiveShowsOnlyOwnModulesFromInfo) {
    const Filter filter = Filter::fallback();
    EXPECT_TRUE(filter.enabled(Level::Info, "tavrik::ui::app"));
    EXPECT_FALSE(filter.enabled(Level::Debug, "tavrik::ui::app"));
    EXPECT_FALSE(filter.enabled(Level::Error, "qt.qpa.xcb"));
}

TEST(LogFilter, InvalidUnsetOrNonUtf8EnvironmentFallsBackToDefault) {
    const char* invalid[] = {nullptr, "", "tavrik=loud", "=info", "tavrik[span]=info", "\xff\xfe"};
    for (const char* value : invalid) {
        const Filter filter = filter_from_env(value);
        EXPECT_TRUE(filter.enabled(Level::Info, "tavrik::core")) << (value ? value : "(unset)");
        EXPECT_FALSE(filter.enabled(Level::Debug, "tavrik::core")) << (value ? value : "(unset)");
    }
    const Filter verbose = filter_from_env("tavrik=trace");
    EXPECT_TRUE(verbose.enabled(Level::Trace, "tavrik::core"));
}

TEST(LogCapture, RecordsEventsWithTheirFields) {
    ScopedCapture capture;
    warn("tavrik::core", "could not check update installation state", {{"error", "boom"}});
    ASSERT_TRUE(capture.contains(Level::Warn, "could not check update installation state"));
    EXPECT_EQ(capture.records().back().field("error"), "boom");
    EXPECT_EQ(capture.records().back().target, "tavrik::core");
}

// Alarm threads are detached and may log while the program ends, after main() has
// returned and its static objects are gone; Qt's own messages at exit go the same way.
// The lines still come out and the process ends cleanly (the thread's race with the
// exit is run ten times).
TEST(LogAtExit, LinesWrittenAfterMainReturnedComeOutAndTheProcessExitsCleanly) {
    for (int i = 1; i <= 10; ++i) {
        SCOPED_TRACE("run " + std::to_string(i));
        const process::Command command{
            TAVRIK_LOG_EXIT_TOOL, {}, {}, {{"TAVRIK_LOG", "tavrik=info"}, {"NO_COLOR", "1"}}};
        process::RunOptions options;
        options.time_limit = std::chrono::seconds(60);
        const auto run = process::run(command, options);
        ASSERT_TRUE(run) << run.error().full_text();
        EXPECT_TRUE(run->status.success()) << run->status.text() << "\n" << run->err;
        // The tool bounds what it writes: a capture cut at its cap would lose the last lines.
        ASSERT_FALSE(run->out_capped) << run->out.size() << " bytes and more";
        EXPECT_NE(run->out.find(" INFO tavrik::test: from a detached thread\n"), std::string::npos);
        EXPECT_NE(run->out.find(" INFO tavrik::test: from an exit handler\n"), std::string::npos)
            << "the last of the output: "
            << run->out.substr(run->out.size() - std::min<std::size_t>(run->out.size(), 300));
    }
}

namespace {

// Runs the exit tool with its standard output on a pseudo-terminal and returns what it wrote.
std::string output_on_a_terminal(const std::vector<std::string>& environment) {
    std::vector<char*> envp;
    for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(TAVRIK_LOG_EXIT_TOOL), nullptr};
    int terminal = -1;
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid == 0) {
        ::execve(argv[0], argv, envp.data());
        ::_exit(127);
    }
    if (pid < 0) return "forkpty failed";
    std::string out;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(terminal, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // EIO once the tool has ended and closed the terminal
        }
    }
    ::close(terminal);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return out;
}

}  // namespace

// Colour codes belong on a terminal only: a log sent to a file or a pipe stays plain text,
// and NO_COLOR turns colour off on a terminal too.
TEST(LogColour, OnlyATerminalWithoutNoColorGetsColour) {
    process::RunOptions options;
    options.time_limit = std::chrono::seconds(60);
    const auto piped = process::run(
        {TAVRIK_LOG_EXIT_TOOL, {}, {}, {{"TAVRIK_LOG", "tavrik=info"}, {"NO_COLOR", std::nullopt}}}, options);
    ASSERT_TRUE(piped) << piped.error().full_text();
    ASSERT_NE(piped->out.find("from a detached thread"), std::string::npos);
    EXPECT_EQ(piped->out.find('\x1b'), std::string::npos) << "a pipe got colour codes";

    const std::string coloured = output_on_a_terminal({"TAVRIK_LOG=tavrik=info"});
    ASSERT_NE(coloured.find("from a detached thread"), std::string::npos) << coloured.substr(0, 300);
    EXPECT_NE(coloured.find("\x1b["), std::string::npos) << "a terminal got no colour";

    const std::string plain = output_on_a_terminal({"TAVRIK_LOG=tavrik=info", "NO_COLOR=1"});
    ASSERT_NE(plain.find("from a detached thread"), std::string::npos) << plain.substr(0, 300);
    EXPECT_EQ(plain.find('\x1b'), std::string::npos) << "NO_COLOR was not obeyed";
}

}  // namespace tavrik::log
