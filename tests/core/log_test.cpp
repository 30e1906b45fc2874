#include "core/log.h"

#include <gtest/gtest.h>

namespace tavrik::log {

TEST(LogFilter, DirectivesSelectByLongestMatchingTarget) {
    auto filter = Filter::parse("warn,tavrik=info,tavrik::ui=debug,tavrik::updates=off");
    ASSERT_TRUE(filter) << filter.error().full_text();
    struct Case {
        Level level;
        const char* target;
        bool enabled;
    } cases[] = {
        {Level::Info, "tavrik", true},           {Level::Debug, "tavrik", false},
        {Level::Debug, "tavrik::ui::app", true}, {Level::Trace, "tavrik::ui::app", false},
        {Level::Error, "tavrik::updates", false}, {Level::Warn, "other", true},
        {Level::Info, "other", false},           {Level::Info, "tavrikx", false},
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

}  // namespace tavrik::log
