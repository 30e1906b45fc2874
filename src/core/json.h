#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.h"

// The one reader and writer of the program's JSON settings files.
namespace tavrik::json {

using Value = nlohmann::ordered_json;

// Parses a JSON text strictly: one value, nothing but whitespace after it, no key
// given twice in one object, valid UTF-8. The error says what is wrong and where.
Result<Value> parse_strict(std::string_view text);

// Pretty form: two spaces per level, one member or element per line, UTF-8, no
// final line break. Members keep their declared order.
std::string to_pretty(const Value& value);

// Applies to `theirs` the changes that lead from `base` to `ours`, as a save does that takes a
// user's changes to what a file holds. Where `ours` equals `base` the result is `theirs`, and
// where `theirs` does, `ours`. Objects merge member by member: a member `ours` changed or
// added takes its value (objects again member by member), one it removed goes, and the rest
// are as `theirs` has them. An array `ours` changed is `ours`, followed by the elements that
// `theirs` added (found in neither `base` nor `ours`), in their order. Any other value `ours`
// changed is `ours`.
Value merge_changes(const Value& base, const Value& ours, const Value& theirs);

// Writes a settings file: creates its folder with missing parents, then replaces the
// file atomically with the pretty form (temporary "<uuid>.tmp", fsync, rename), through
// the symbolic links its user keeps at its place, as files::save_settings_file() does.
Result<> write_settings_file(const std::filesystem::path& target, const Value& value);

// Field readers for records. Each names the record in its type error
// ("invalid type: ..., expected struct X"); keys not asked for are ignored.
class ObjectReader final {
public:
    static Result<ObjectReader> of(const Value& value, std::string record);

    Result<std::string> string(std::string_view key) const;
    Result<std::optional<std::string>> optional_string(std::string_view key) const;
    Result<bool> boolean(std::string_view key, bool fallback) const;
    Result<const Value*> required(std::string_view key) const;
    const Value* find(std::string_view key) const;

    const std::string& record() const { return record_; }

private:
    ObjectReader(const Value& value, std::string record) : value_(&value), record_(std::move(record)) {}
    const Value* value_;
    std::string record_;
};

// "invalid type: <what>, expected <expected>"
Error type_error(const Value& found, std::string_view expected);
std::string describe(const Value& value);

}  // namespace tavrik::json
