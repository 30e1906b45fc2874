#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"

// Readers of the number fields of the updater's records.
namespace tavrik::updates {

// An unsigned integer field no greater than `max`; `type` names it in errors ("u32", "u64").
inline Result<std::uint64_t> read_unsigned(const json::ObjectReader& reader, std::string_view key, std::uint64_t max,
                                           std::string_view type) {
    auto found = reader.required(key);
    if (!found) return fail(found.error());
    const json::Value& value = **found;
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > max) return fail("invalid value: integer `" + value.dump() + "`, expected " + std::string(type));
        return number;
    }
    if (value.is_number_integer()) {
        return fail("invalid value: integer `" + value.dump() + "`, expected " + std::string(type));
    }
    return fail(json::type_error(value, type));
}

// A text field of a record read leniently (a record that is not what it should be is damaged,
// not an error): none when the value is no object, the key is missing or holds no text.
inline std::optional<std::string> text_field(const json::Value& record, const char* key) {
    if (!record.is_object() || !record.contains(key) || !record[key].is_string()) return std::nullopt;
    return record[key].get<std::string>();
}

}  // namespace tavrik::updates
