/*
 * Parses settings text into nlohmann values, merges two edited copies of one tree, writes a tree
 * back and reads typed fields out of objects. Text enters through parse_strict, which turns the
 * library's exceptions into failed Results. ObjectReader then serves the fields: its getters look
 * keys up through find, and type mismatches are worded by type_error and describe. On the way out,
 * merge_changes combines two sets of edits by recursion over their common base, and
 * write_settings_file saves the to_pretty form.
 */
#include "core/json.h"

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

#include "core/files.h"

namespace tavrik::json {

namespace {

// The DOM builder with a check for keys given twice in one object. (A parse callback would do
// the same check, but nlohmann's callback parser takes time quadratic in an array's length.)
class StrictBuilder final : public nlohmann::detail::json_sax_dom_parser<Value> {
public:
    using Base = nlohmann::detail::json_sax_dom_parser<Value>;
    using Base::Base;

    // The base's callbacks are not virtual: sax_parse is a template over the handler type, so
    // these same-named methods hide the base ones and must pass each call on, or the tree is not
    // built.
    bool start_object(std::size_t size) {
        keys_.emplace_back();
        return Base::start_object(size);
    }
    bool end_object() {
        keys_.pop_back();
        return Base::end_object();
    }
    bool key(Value::string_t& name) {
        // Each open object has its own set on top of the stack, so {"a":{"a":1}} passes while
        // {"a":1,"a":2} stops at the second "a". Returning false ends the parse without an
        // exception.
        if (!keys_.back().insert(name).second) {
            duplicate_ = name;
            return false;
        }
        return Base::key(name);
    }
    const std::optional<std::string>& duplicate() const { return duplicate_; }

private:
    std::vector<std::set<std::string>> keys_;
    std::optional<std::string> duplicate_;
};

}  // namespace

Result<Value> parse_strict(std::string_view text) {
    try {
        Value value;
        StrictBuilder builder(value, true);
        const bool parsed = Value::sax_parse(text, &builder, nlohmann::detail::input_format_t::json, true, false);
        // Tested before `parsed`, because a repeated key also makes sax_parse return false and
        // would otherwise be reported as plain invalid JSON. Syntax errors throw instead, as the
        // builder was made with exceptions allowed.
        if (builder.duplicate()) return fail("duplicate field `" + *builder.duplicate() + "`");
        if (!parsed) return fail("invalid JSON");
        return value;
    } catch (const Value::exception& e) {
        return fail(std::string(e.what()));
    }
}

std::string to_pretty(const Value& value) {
    // With `replace`, invalid UTF-8 in a string is written as U+FFFD; the default handler would
    // throw.
    return value.dump(2, ' ', false, Value::error_handler_t::replace);
}

namespace {

bool holds(const Value& array, const Value& element) {
    return std::find(array.begin(), array.end(), element) != array.end();
}

}  // namespace

Value merge_changes(const Value& base, const Value& ours, const Value& theirs) {
    if (ours == base) return theirs;
    if (theirs == base || theirs == ours) return ours;
    if (ours.is_object() && theirs.is_object()) {
        const Value none = Value::object();
        // A base of another type counts as an empty object, so every member then looks added.
        const Value& from = base.is_object() ? base : none;
        Value merged = Value::object();
        for (auto it = theirs.begin(); it != theirs.end(); ++it) {
            const auto before = from.find(it.key());
            const auto now = ours.find(it.key());
            // A removal by ours wins even over a change by theirs: base {"a":1}, ours {}, theirs
            // {"a":2} gives {}.
            if (now == ours.end()) {
                if (before == from.end()) merged[it.key()] = it.value();  // added by theirs; else removed by ours
            } else if (before != from.end()) {
                merged[it.key()] = merge_changes(*before, *now, it.value());
            } else if (now->is_object() && it.value().is_object()) {
                merged[it.key()] = merge_changes(none, *now, it.value());  // added by both
            } else {
                merged[it.key()] = *now;
            }
        }
        for (auto it = ours.begin(); it != ours.end(); ++it) {
            if (theirs.contains(it.key())) continue;
            // Removed by theirs: it stays away unless ours added or changed it.
            const auto before = from.find(it.key());
            // With base {"a":1,"b":1}, ours {"a":2,"b":1} and theirs {}, the result is {"a":2}.
            if (before == from.end() || *before != it.value()) merged[it.key()] = it.value();
        }
        return merged;
    }
    if (ours.is_array() && theirs.is_array()) {
        const Value none = Value::array();
        const Value& from = base.is_array() ? base : none;
        Value merged = ours;
        for (const Value& element : theirs) {
            // Base [1,2], ours [1,3] and theirs [1,2,4] give [1,3,4]: the 2 is known from the
            // base, so ours' removal of it stands.
            if (!holds(from, element) && !holds(ours, element)) merged.push_back(element);
        }
        return merged;
    }
    return ours;
}

Result<> write_settings_file(const std::filesystem::path& target, const Value& value) {
    if (auto made = files::create_dirs(target.parent_path()); !made) return made;
    return files::save_settings_file(target, to_pretty(value));
}

std::string describe(const Value& value) {
    switch (value.type()) {
        case Value::value_t::null: return "null";
        case Value::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case Value::value_t::string: return "string \"" + value.get<std::string>() + "\"";
        case Value::value_t::number_integer:
        case Value::value_t::number_unsigned: return "integer `" + value.dump() + "`";
        case Value::value_t::number_float: return "floating point `" + value.dump() + "`";
        case Value::value_t::array: return "sequence";
        case Value::value_t::object: return "map";
        // Reached by the library's binary and discarded kinds.
        default: return "value";
    }
}

Error type_error(const Value& found, std::string_view expected) {
    return Error("invalid type: " + describe(found) + ", expected " + std::string(expected));
}

// The reader keeps a pointer to `value`, not a copy, so the value must outlive it and the pointers
// that find and required hand out.
Result<ObjectReader> ObjectReader::of(const Value& value, std::string record) {
    if (!value.is_object()) return fail(type_error(value, "struct " + record));
    return ObjectReader(value, std::move(record));
}

const Value* ObjectReader::find(std::string_view key) const {
    const auto it = value_->find(key);
    return it == value_->end() ? nullptr : &*it;
}

Result<const Value*> ObjectReader::required(std::string_view key) const {
    const Value* found = find(key);
    if (found == nullptr) return fail("missing field `" + std::string(key) + "`");
    return found;
}

Result<std::string> ObjectReader::string(std::string_view key) const {
    auto found = required(key);
    if (!found) return fail(found.error());
    if (!(*found)->is_string()) return fail(type_error(**found, "a string"));
    return (*found)->get<std::string>();
}

Result<std::optional<std::string>> ObjectReader::optional_string(std::string_view key) const {
    const Value* found = find(key);
    // An explicit null counts as absent here, while string and boolean report it as a type error.
    if (found == nullptr || found->is_null()) return std::optional<std::string>{};
    if (!found->is_string()) return fail(type_error(*found, "a string"));
    return std::optional<std::string>(found->get<std::string>());
}

Result<bool> ObjectReader::boolean(std::string_view key, bool fallback) const {
    const Value* found = find(key);
    if (found == nullptr) return fallback;
    if (!found->is_boolean()) return fail(type_error(*found, "a boolean"));
    return found->get<bool>();
}

}  // namespace tavrik::json
