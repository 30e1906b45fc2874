/*
 * Checks the UTF-8 test and the Reader, which the caller steps through the text one value at a
 * time. The number cases read one value and then ask end() whether text is left over; the record
 * case loops over next_key() and takes or skips the value after each key.
 */
#include "core/json_reader.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tavrik::json {

TEST(Utf8, AcceptsWellFormedAndRefusesOverlongSurrogatesAndCutSequences) {
    EXPECT_TRUE(is_valid_utf8("plain 中文 😀"));
    for (const char* bad : {"\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE4\xB8", "\x80"}) {
        EXPECT_FALSE(is_valid_utf8(bad)) << bad;
    }
}

TEST(JsonReader, ReadsNumbersOfEveryFormAndKeepsOutOfRangeSigns) {
    const struct {
        const char* text;
        double value;
    } cases[] = {{"0", 0}, {"-12", -12}, {"320", 320}, {"1.25", 1.25}, {"2e3", 2000}, {"-1E-2", -0.01}, {"1e-400", 0}};
    for (const auto& c : cases) {
        Reader reader(c.text);
        auto value = reader.number("a number");
        ASSERT_TRUE(value) << c.text << ": " << value.error().full_text();
        EXPECT_EQ(*value, c.value) << c.text;
        EXPECT_TRUE(reader.end());
    }
    Reader huge("-1e400");
    // Too large for a double still succeeds: the value becomes infinity and keeps its minus sign.
    EXPECT_EQ(huge.number("a number").value(), -INFINITY);
    for (const char* bad : {"01", "-", "1.", "1e", "+1"}) {
        Reader reader(bad);
        auto value = reader.number("a number");
        // Either outcome counts as a refusal: number() fails, or it stops early and leaves text
        // behind.
        EXPECT_FALSE(value && reader.end()) << bad;
    }
}

TEST(JsonReader, WalksNestedRecordsAndSkipsWhatItDoesNotAsk) {
    Reader reader(R"({"a": [true, {"deep": [null, "x\"y"]}], "b": "wanted", "c": 1})");
    ASSERT_TRUE(reader.begin_object("struct R"));
    std::string found;
    while (true) {
        auto key = reader.next_key();
        ASSERT_TRUE(key) << key.error().full_text();
        // An empty optional inside a successful Result marks the end of the object.
        if (!*key) break;
        if (**key == "b") {
            found = reader.string("a string").value();
        } else {
            // skip() has to pass the whole nested array under a, escaped quote included, or
            // next_key() would start in the middle of it.
            ASSERT_TRUE(reader.skip());
        }
    }
    ASSERT_TRUE(reader.end_object());
    EXPECT_TRUE(reader.end());
    EXPECT_EQ(found, "wanted");
}

}  // namespace tavrik::json
