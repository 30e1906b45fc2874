#include "core/json.h"

#include <gtest/gtest.h>

namespace tavrik::json {

TEST(StrictJson, RejectsWhatSettingsFilesMustNotContain) {
    const char* bad[] = {
        R"({"a": 1, "a": 2})",            // duplicate key
        R"({"x": {"a": 1, "a": 2}})",     // duplicate key in a nested object
        R"([{"a": 1}, {"b": 1, "b": 2}])",  // duplicate key in an array's object
        R"({"a": 1} trailing)",           // trailing text
        R"({"a": 1}{})",                  // a second value
        "{\"a\": \"\xff\"}",              // invalid UTF-8
        "",                               // nothing at all
    };
    for (const char* text : bad) EXPECT_FALSE(parse_strict(text)) << text;
    EXPECT_EQ(parse_strict(R"([{"a": 1}, {"b": 1, "b": 2}])").error().full_text(), "duplicate field `b`");
}

TEST(StrictJson, AcceptsSameKeyInSiblingObjectsAndKeepsOrder) {
    EXPECT_TRUE(parse_strict(R"({"a": {"b": 1}, "b": [{"a": 2}, {"a": 3}]})"));
    auto value = parse_strict(R"({"z": {"a": 1}, "b": {"a": 2}}  )");
    ASSERT_TRUE(value) << value.error().full_text();
    EXPECT_EQ(value->begin().key(), "z");
    EXPECT_EQ(to_pretty(*value), "{\n  \"z\": {\n    \"a\": 1\n  },\n  \"b\": {\n    \"a\": 2\n  }\n}");
}

TEST(ObjectReader, NamesTheRecordAndTheFieldInErrors) {
    auto value = parse_strict(R"({"version": 1, "flag": "yes"})");
    ASSERT_TRUE(value);
    EXPECT_EQ(ObjectReader::of(Value::array(), "ReleaseNotes").error().message(),
              "invalid type: sequence, expected struct ReleaseNotes");
    auto reader = ObjectReader::of(*value, "ReleaseNotes");
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->string("version").error().message(), "invalid type: integer `1`, expected a string");
    EXPECT_EQ(reader->string("date").error().message(), "missing field `date`");
    EXPECT_FALSE(reader->boolean("flag", false));
    EXPECT_EQ(*reader->boolean("absent", true), true);
}

}  // namespace tavrik::json
