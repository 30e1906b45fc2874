#include "core/text_trim.h"

#include <gtest/gtest.h>

namespace tavrik::text {

TEST(TextTrim, RemovesUnicodeWhiteSpaceOnlyAtTheEnds) {
    struct Case {
        std::string_view in, out;
    } cases[] = {
        {"", ""},
        {" \t\r\n\v\f", ""},
        {"\u3000\u00a0中 文\u2003\u0085", "中 文"},
        {"\u200bx\u200b", "\u200bx\u200b"},  // zero-width space is no white space
        {"\u2028a\u2029", "a"},
        {"a \xff", "a \xff"},          // an ill-formed byte stops the trimming
        {"\xe3\x80 a", "\xe3\x80 a"},  // a cut sequence is not a space either
        {" \xe3\x80\x80", ""},         // U+3000 at the very end
    };
    for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
}

TEST(TextTrim, TellsWellFormedUtf8) {
    EXPECT_TRUE(is_valid_utf8("abc 中文 \xf0\x9f\x98\x80"));
    for (std::string_view bad : {"\xff", "\xc0\xaf", "\xed\xa0\x80", "\xe4\xb8", "\xf4\x90\x80\x80"}) {
        EXPECT_FALSE(is_valid_utf8(bad)) << bad.size();
    }
}

}  // namespace tavrik::text
