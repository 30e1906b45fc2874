/*
 * Checks that SemVer parses strictly, orders versions and prints them back unchanged.
 */
#include "core/semver.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace tavrik {

TEST(SemVer, OrdersByPrecedenceThenBuild) {
    // Numeric parts compare as numbers, so beta.2 comes before beta.11 and 1.2.0 before 1.10.0. A
    // build tag breaks a tie: 1.0.0 sorts before 1.0.0+build.1.
    const char* ascending[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                               "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.0+build.1",
                               "1.1.0", "1.2.0", "1.10.0", "2.0.0"};
    for (std::size_t i = 1; i < std::size(ascending); ++i) {
        auto a = SemVer::parse(ascending[i - 1]);
        auto b = SemVer::parse(ascending[i]);
        ASSERT_TRUE(a && b) << ascending[i];
        EXPECT_LT(*a, *b) << ascending[i - 1] << " < " << ascending[i];
    }
    EXPECT_EQ(SemVer::parse("1.2.3-rc.1+b.5")->to_string(), "1.2.3-rc.1+b.5");
}

TEST(SemVer, RefusesMalformedVersions) {
    // Surrounding spaces are refused, not trimmed, as are leading zeros and empty identifiers.
    for (const char* text : {"", "1.2", "v1.2.0", "01.2.0", "1.2.0-", "1.2.0-01", "1.2.0+", "1.2.0-a..b", " 1.0.0", "1.0.0 "}) {
        EXPECT_FALSE(SemVer::parse(text)) << '"' << text << '"';
    }
}

}  // namespace tavrik
