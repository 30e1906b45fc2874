#include "core/json.h"

#include <set>
#include <vector>

#include "core/files.h"

namespace tavrik::json {

namespace {

struct DuplicateKey {
    std::string key;
};

}  // namespace

Result<Value> parse_strict(std::string_view text) {
    std::vector<std::set<std::string>> keys;
    try {
        Value value = Value::parse(
            text.begin(), text.end(),
            [&keys](int, Value::parse_event_t event, Value& parsed) -> bool {
                switch (event) {
                    case Value::parse_event_t::object_start: keys.emplace_back(); break;
                    case Value::parse_event_t::object_end:
                        if (!keys.empty()) keys.pop_back();
                        break;
                    case Value::parse_event_t::key:
                        if (!keys.empty() && !keys.back().insert(parsed.get<std::string>()).second) {
                            throw DuplicateKey{parsed.get<std::string>()};
                        }
                        break;
                    default: break;
                }
                return true;
            },
            true, false);
        return value;
    } catch (const DuplicateKey& duplicate) {
        return fail("duplicate field `" + duplicate.key + "`");
    } catch (const Value::exception& e) {
        return fail(std::string(e.what()));
    }
}

std::string to_pretty(const Value& value) {
    return value.dump(2, ' ', false, Value::error_handler_t::replace);
}

Result<> write_settings_file(const std::filesystem::path& target, const Value& value) {
    if (auto made = files::create_dirs(target.parent_path()); !made) return made;
    return files::replace_file(target, to_pretty(value));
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
        default: return "value";
    }
}

Error type_error(const Value& found, std::string_view expected) {
    return Error("invalid type: " + describe(found) + ", expected " + std::string(expected));
}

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
