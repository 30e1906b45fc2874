/*
 * Turns the list of tabs into JSON and back, and reads interval texts. Parsing descends from the
 * array to tab_of for an item, then to region_of and numbers for fixed-length arrays and u32_of
 * for a single number. An error at any depth is passed up and ends the parse, so the caller gets
 * the complete list or none of it. An unset region or size is written as null, and reading treats
 * null and an absent key alike.
 */
#include <limits>

#include "core/json.h"
#include "tools/local_warning/tabs_file.h"

namespace tavrik::tools::local_warning {

namespace {

using json::Value;

Value region_value(const std::optional<Region>& region) {
    // nullptr becomes a JSON null, so the key is still written for a tab without a region.
    if (!region) return nullptr;
    return Value::array({region->x, region->y, region->width, region->height});
}

Value size_value(const std::optional<FrameSize>& size) {
    if (!size) return nullptr;
    return Value::array({size->width, size->height});
}

Result<std::uint32_t> u32_of(const Value& value) {
    // A number with a fraction part is refused even when it is whole, such as 5.0.
    if (!value.is_number_integer()) return fail(json::type_error(value, "u32"));
    // The library stores signed and unsigned integers apart. Reading a huge unsigned value as
    // signed could turn it negative, so each kind gets its own range check.
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n > std::numeric_limits<std::uint32_t>::max()) return fail(json::type_error(value, "u32"));
        return std::uint32_t(n);
    }
    const auto n = value.get<std::int64_t>();
    if (n < 0 || n > std::int64_t(std::numeric_limits<std::uint32_t>::max()))
        return fail(json::type_error(value, "u32"));
    return std::uint32_t(n);
}

Result<std::vector<std::uint32_t>> numbers(const Value& value, std::size_t count) {
    // The length must match exactly: three or five numbers for a region fail, they are not filled
    // up or cut.
    if (!value.is_array() || value.size() != count)
        return fail(json::type_error(value, "an array of " + std::to_string(count)));
    std::vector<std::uint32_t> out;
    for (const Value& item : value) {
        auto n = u32_of(item);
        if (!n) return fail(n.error());
        out.push_back(*n);
    }
    return out;
}

Result<std::optional<Region>> region_of(const Value* value) {
    if (value == nullptr || value->is_null()) return std::optional<Region>{};
    auto n = numbers(*value, 4);
    if (!n) return fail(n.error());
    // The order has to match region_value: [10, 20, 300, 40] is x 10, y 20, width 300, height 40.
    return std::optional<Region>(Region{(*n)[0], (*n)[1], (*n)[2], (*n)[3]});
}

Result<SavedTab> tab_of(const Value& value) {
    if (!value.is_object()) return fail(json::type_error(value, "struct SavedTab"));
    // Gives a pointer into `value`, or null for an absent key, so the callers below can tell
    // absent from a JSON null.
    auto find = [&](const char* key) -> const Value* {
        const auto it = value.find(key);
        return it == value.end() ? nullptr : &*it;
    };
    SavedTab tab;
    // Both keys are required and must be strings; an empty string is accepted.
    for (auto [key, field] : {std::pair{"id", &tab.id}, std::pair{"title", &tab.title}}) {
        const Value* v = find(key);
        if (v == nullptr) return fail(std::string("missing field `") + key + "`");
        if (!v->is_string()) return fail(json::type_error(*v, "a string"));
        *field = v->get<std::string>();
    }
    // Required, although the struct has a default. Its range is not checked, so a stored 0 or 5000
    // loads as it is.
    const Value* interval = find("interval");
    if (interval == nullptr) return fail("missing field `interval`");
    if (interval->is_number_unsigned()) {
        tab.interval = interval->get<std::uint64_t>();
    } else if (interval->is_number_integer() && interval->get<std::int64_t>() >= 0) {
        tab.interval = std::uint64_t(interval->get<std::int64_t>());
    } else {
        return fail(json::type_error(*interval, "u64"));
    }
    auto roi = region_of(find("roi"));
    if (!roi) return fail(roi.error());
    tab.roi = *roi;
    // May be absent, which leaves it empty, but unlike the regions it may not be null.
    if (const Value* keyword = find("keyword")) {
        if (!keyword->is_string()) return fail(json::type_error(*keyword, "a string"));
        tab.keyword = keyword->get<std::string>();
    }
    auto keyword_roi = region_of(find("keyword_roi"));
    if (!keyword_roi) return fail(keyword_roi.error());
    tab.keyword_roi = *keyword_roi;
    if (const Value* size = find("region_frame_size"); size != nullptr && !size->is_null()) {
        auto n = numbers(*size, 2);
        if (!n) return fail(n.error());
        tab.region_frame_size = FrameSize{(*n)[0], (*n)[1]};
    }
    return tab;
}

}  // namespace

std::optional<std::uint64_t> parse_interval(std::string_view text) {
    // "+15" gives 15. A lone "+" is empty after this and fails below, and in "++1" the second sign
    // fails as a non-digit.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = std::uint64_t(c - '0');
        // Tested before multiplying, because unsigned arithmetic would wrap unnoticed. After
        // 1844674407370955161 a digit 5 still fits and gives the 64-bit maximum, while a 6 is
        // refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

bool interval_valid(std::string_view text) {
    const auto value = parse_interval(text);
    // Leading zeros do not matter: "007" is valid as 7, while "0" and "1000" are not.
    return value && *value >= 1 && *value <= 999;
}

// Only a text that is no number falls back to 10; "0" and "1000" are kept as 0 and 1000, though
// interval_valid refuses them.
std::uint64_t stored_interval(std::string_view text) { return parse_interval(text).value_or(10); }

std::string serialize_tabs(const std::vector<SavedTab>& tabs) {
    // Made an array explicitly, so an empty list is written as one; a default Value would be null,
    // which parse_tabs refuses.
    Value array = Value::array();
    for (const SavedTab& tab : tabs) {
        Value object = Value::object();
        object["id"] = tab.id;
        object["title"] = tab.title;
        object["interval"] = tab.interval;
        object["roi"] = region_value(tab.roi);
        object["keyword"] = tab.keyword;
        object["keyword_roi"] = region_value(tab.keyword_roi);
        object["region_frame_size"] = size_value(tab.region_frame_size);
        array.push_back(std::move(object));
    }
    return json::to_pretty(array);
}

Result<std::vector<SavedTab>> parse_tabs(std::string_view bytes) {
    // Looked for in the raw bytes, so a marked file is invalid whatever the parser would make of
    // the mark.
    if (bytes.starts_with("\xEF\xBB\xBF")) return fail("byte-order mark before the tabs");
    auto value = json::parse_strict(bytes);
    if (!value) return fail(value.error());
    if (!value->is_array()) return fail(json::type_error(*value, "a sequence"));
    std::vector<SavedTab> tabs;
    // An empty array gives no tabs and is valid. Ids are not compared, so two tabs with the same
    // id both load, in file order.
    for (const Value& item : *value) {
        auto tab = tab_of(item);
        if (!tab) return fail(tab.error());
        tabs.push_back(std::move(*tab));
    }
    return tabs;
}

}  // namespace tavrik::tools::local_warning
