/*
 * Pins how an error chain is built and printed: context() puts a new message on the outside,
 * caused_by() adds one on the inside, and full_text() joins them with colons.
 */
#include "core/error.h"

#include <gtest/gtest.h>

namespace tavrik {

TEST(Error, FullTextJoinsMessageAndCausesOutermostFirst) {
    const Error inner("disk full");
    const Error outer = inner.context("保存工具配置失败").context("toolbox operation failed");
    EXPECT_EQ(outer.message(), "toolbox operation failed");
    EXPECT_EQ(outer.full_text(), "toolbox operation failed: 保存工具配置失败: disk full");
    EXPECT_EQ(outer.causes(), (std::vector<std::string>{"保存工具配置失败", "disk full"}));
    EXPECT_EQ(inner.full_text(), "disk full");  // the original is untouched
}

TEST(Error, CausedByAppendsTheWholeChainOfTheCause) {
    const Error cause = Error("b").caused_by("c");
    // The cause brings its own chain along, so b and c both follow a, in order.
    const Error e = Error("a").caused_by(cause);
    EXPECT_EQ(e.full_text(), "a: b: c");
}

}  // namespace tavrik
