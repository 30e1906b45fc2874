#include "core/log.h"

#include <gtest/gtest.h>

#include <chrono>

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
        EXPECT_NE(run->out.find(" INFO tavrik::test: from a detached thread\n"), std::string::npos);
        EXPECT_NE(run->out.find(" INFO tavrik::test: from an exit handler\n"), std::string::npos)
            << "the last of the output: "
            << run->out.substr(run->out.size() - std::min<std::size_t>(run->out.size(), 300));
    }
}

}  // namespace tavrik::log
