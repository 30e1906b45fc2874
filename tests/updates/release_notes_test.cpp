/*
 * Tests the release history, a map from version to release notes that runs from the oldest version
 * to the newest. One test reads the history bundled with the program; the others pass JSON text
 * together with a current version, above which releases are dropped. Their entries are put
 * together as text, so that malformed ones can be tried too.
 */
#include "updates/release_notes.h"

#include <gtest/gtest.h>

namespace tavrik::updates {

namespace {

// changes and extra are pasted in as raw JSON, so a caller can pass values of the wrong type.
// extra must bring its own leading comma.
std::string entry(const char* version, const char* date, const char* changes, const char* extra = "") {
    return std::string("{\"version\": \"") + version + "\", \"date\": \"" + date + "\", \"changes\": " + changes +
           extra + "}";
}

}  // namespace

TEST(BundledReleaseNotes, HoldsBothReleasesAscendingWithChangesInOrder) {
    const ReleaseHistory history = bundled_release_notes();
    ASSERT_EQ(history.size(), 2u);
    auto it = history.begin();
    EXPECT_EQ(it->first.to_string(), "0.3.4");
    EXPECT_EQ(it->second.changes.size(), 3u);
    EXPECT_EQ(it->second.changes.front(), "发布独立工具箱，提供本地预警、频道预警、多开视窗、聊天翻译和配置同步。");
    ++it;
    EXPECT_EQ(it->first.to_string(), "1.0.0");
    EXPECT_EQ(it->second.date.to_string(), "2026-12-12");
    EXPECT_FALSE(it->second.force_update);
    ASSERT_EQ(it->second.changes.size(), 6u);
    EXPECT_EQ(it->second.changes.back(), "支持手动检查更新、查看版本历史和按发布策略自动更新。");
    EXPECT_NE(bundled_release_notes_text().find("\r\n"), std::string_view::npos);
}

TEST(ReleaseHistory, DropsNewerReleasesAndKeepsTheLastEntryOfAVersion) {
    // With 1.0.0 as the limit, 1.1.0 is dropped and the two 0.9.0 entries become one, so three
    // entries leave one. A signed manifest, in contrast, is refused for a repeated version.
    const std::string text = "[" + entry("1.1.0", "2026-12-20", "[\"later\"]") + "," +
                             entry("0.9.0", "2026-01-02", "[\"first\"]") + "," +
                             entry("0.9.0", "2026-01-03 ", "[\"second\"]", ", \"force_update\": true, \"x\": 1") + "]";
    auto history = release_history_from_text(text, "1.0.0");
    ASSERT_TRUE(history) << history.error().full_text();
    ASSERT_EQ(history->size(), 1u);
    const auto& kept = history->begin()->second;
    EXPECT_EQ(kept.changes, std::vector<std::string>{"second"});
    EXPECT_EQ(kept.date.to_string(), "2026-01-03");
    EXPECT_TRUE(kept.force_update);
}

TEST(ReleaseHistory, RefusesEntriesThatDoNotRead) {
    const std::string bad[] = {
        "[{\"version\": \"1.0.0\", \"date\": \"2026-12-12\"}]",  // no changes
        "[" + entry("1.0.0", "2026-02-30", "[]") + "]",          // impossible day
        "[" + entry("1.0", "2026-02-03", "[]") + "]",            // not a semantic version
        "[" + entry("1.0.0", "2026-02-03", "[1]") + "]",         // a change that is not text
        "[" + entry("1.0.0", "2026-02-03", "[]", ", \"force_update\": 1") + "]",
        "{}",
    };
    for (const auto& text : bad) EXPECT_FALSE(release_history_from_text(text, "1.0.0")) << text;
    // 2024 is a leap year, so February 29 exists. This also shows that entry() builds readable
    // text, so the refusals above come from each entry's fault.
    EXPECT_TRUE(release_history_from_text("[" + entry("1.0.0", "2024-02-29", "[]") + "]", "1.0.0"));
}

}  // namespace tavrik::updates
