/*
 * Checks the path from JSON text to usable settings: parse_strict turns text into a value or an
 * error, ObjectReader reads typed fields from a parsed object, and merge_changes combines three
 * parsed values. The reader and merge tests get their inputs through parse_strict, so a fault
 * there shows up in them as well. Results are compared as printed text, which makes member order
 * part of what is checked.
 */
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
    // The message names the repeated key, even when it sits in an object inside an array.
    EXPECT_EQ(parse_strict(R"([{"a": 1}, {"b": 1, "b": 2}])").error().full_text(), "duplicate field `b`");
}

TEST(StrictJson, AcceptsSameKeyInSiblingObjectsAndKeepsOrder) {
    // `b` occurs at two depths and `a` in two array elements, so seen keys must be tracked per
    // object, not per document.
    EXPECT_TRUE(parse_strict(R"({"a": {"b": 1}, "b": [{"a": 2}, {"a": 3}]})"));
    // White space after the value is accepted, unlike trailing text. `z` stands before `b` so that
    // a parser sorting its keys would fail the order checks below.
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
    // This tests the result, not a boolean inside it: `flag` holds a string, so the read fails,
    // and the default does not hide a wrong type.
    EXPECT_FALSE(reader->boolean("flag", false));
    EXPECT_EQ(*reader->boolean("absent", true), true);
}

// A save that reads again a file its owner could not load applies the owner's changes to
// what the file holds. Each case: what the owner started from, what it saves, what the file
// holds, and what is written.
TEST(MergeChanges, AppliesTheChangesFromBaseToOursToTheirs) {
    const struct {
        const char* what;
        const char* base;
        const char* ours;
        const char* theirs;
        // Member order follows theirs, with members only ours has at the end. Arrays follow the
        // order of ours, then what theirs added: base [A, B], ours [A] and theirs [B, A, C] give
        // [A, C], since B was removed by ours and C is new. Where both changed the same member,
        // ours wins.
        const char* merged;
    } cases[] = {
        {"nothing changed", R"({"a": 1})", R"({"a": 1})", R"({"a": 2, "b": 3})", R"({"a": 2, "b": 3})"},
        {"the file is the base", R"({"a": 1})", R"({"a": 5})", R"({"a": 1})", R"({"a": 5})"},
        {"members apart", R"({"a": 1, "b": 1})", R"({"a": 2, "b": 1})", R"({"a": 1, "b": 3, "c": 4})",
         R"({"a": 2, "b": 3, "c": 4})"},
        {"the same member", R"({"a": 1})", R"({"a": 2})", R"({"a": 3})", R"({"a": 2})"},
        {"removed by ours", R"({"a": 1, "b": 1})", R"({"b": 1})", R"({"a": 7, "b": 1})", R"({"b": 1})"},
        {"added by ours", R"({})", R"({"n": "x"})", R"({"m": "y"})", R"({"m": "y", "n": "x"})"},
        {"removed by theirs, unchanged by ours", R"({"a": 1, "b": 2})", R"({"a": 9, "b": 2})", R"({"a": 1})",
         R"({"a": 9})"},
        {"removed by theirs, changed by ours", R"({"a": 1, "b": 2})", R"({"a": 1, "b": 5})", R"({"c": 0})",
         R"({"c": 0, "b": 5})"},
        {"nested members", R"({"o": {"x": 1, "y": 1}})", R"({"o": {"x": 2, "y": 1}})", R"({"o": {"x": 1, "y": 3}})",
         R"({"o": {"x": 2, "y": 3}})"},
        {"an object added by both", R"({"o": {}})", R"({"o": {"k": {"x": 1}}})", R"({"o": {"k": {"y": 2}}})",
         R"({"o": {"k": {"y": 2, "x": 1}}})"},
        {"a null of ours", R"({"a": 1})", R"({"a": null})", R"({"a": 3})", R"({"a": null})"},
        {"an array reordered", R"(["A", "B"])", R"(["B", "A"])", R"(["A", "X", "B"])", R"(["B", "A", "X"])"},
        {"an array grown on both sides", R"([])", R"([{"id": "b"}])", R"([{"id": "a"}])",
         R"([{"id": "b"}, {"id": "a"}])"},
        {"an array shrunk by ours", R"(["A", "B"])", R"(["A"])", R"(["B", "A", "C"])", R"(["A", "C"])"},
        {"kinds differ", R"({"a": [1]})", R"({"a": "x"})", R"({"a": {"b": 1}})", R"({"a": "x"})"},
    };
    for (const auto& c : cases) {
        const Value merged =
            merge_changes(parse_strict(c.base).value(), parse_strict(c.ours).value(), parse_strict(c.theirs).value());
        // The expected text is parsed and dumped too, so its spacing does not matter but its
        // member order does.
        EXPECT_EQ(merged.dump(), parse_strict(c.merged).value().dump()) << c.what;
    }
}

}  // namespace tavrik::json
