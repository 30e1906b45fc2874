/*
 * Encodes and decodes short byte strings, then checks that text which is not canonical Base64 is
 * refused with an exact error.
 */
#include "core/base64.h"

#include <gtest/gtest.h>

namespace tavrik::base64 {

TEST(Base64, DecodesCanonicalTextAndRoundTrips) {
    // Lengths 0 to 6 cover each padding case twice. The last string needs its explicit length, or
    // it would end at the leading zero byte.
    for (const std::string& bytes : std::initializer_list<std::string>{"", "f", "fo", "foo", "foob", "fooba", "foobar",
                                                                       std::string("\0\xff\x10", 3)}) {
        const std::string text = encode(bytes);
        auto back = decode(text);
        ASSERT_TRUE(back) << text << ": " << back.error().full_text();
        EXPECT_EQ(*back, bytes);
    }
    EXPECT_EQ(encode("foobar"), "Zm9vYmFy");
    EXPECT_EQ(encode("fo"), "Zm8=");
}

TEST(Base64, RefusesNonCanonicalTextWithItsKindOfError) {
    // Symbols are reported by byte value and zero-based offset: "-" is 45. In "Zm9=" the "9"
    // stands for 61, binary 111101, whose two low bits belong to no byte and must be zero, as in
    // "Zm8=".
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"Zm9v-mFy", "Invalid symbol 45, offset 4."},  // URL-safe alphabet
        {"Zm9v YmFy", "Invalid symbol 32, offset 4."},
        {"Zm8=\n", "Invalid symbol 10, offset 4."},
        {"Zm9vY", "Invalid input length."},
        {"Z===", "Invalid input length."},
        {"Zm8", "Invalid padding."},  // padding left out
        {"Zg", "Invalid padding."},
        {"Zg=", "Invalid padding."},
        {"Zm8==", "Invalid padding."},
        {"Zm9v====", "Invalid padding."},
        {"Zg==Zg==", "Invalid padding."},  // padding in the middle
        {"Zm9=", "Invalid last symbol 57, offset 2."},
        {"Zh==", "Invalid last symbol 104, offset 1."},  // low bits not zero
    };
    for (const auto& c : cases) {
        auto decoded = decode(c.text);
        ASSERT_FALSE(decoded) << c.text;
        EXPECT_EQ(decoded.error().full_text(), c.error) << c.text;
    }
}

}  // namespace tavrik::base64
