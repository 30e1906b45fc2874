/*
 * Turns preferences into the text of tools.json and back. Parsing looks at the first token to
 * choose the object or the array form, and both forms hand each known value to one field reader
 * that works by index. That index is the position in kKeys, so the key table, the switch in
 * read_field() and the value list in serialize_preferences() must keep the same order. The first
 * error ends the parse, and the partly filled record is dropped.
 */
#include <array>
#include <set>
#include <string_view>

#include "core/json_reader.h"
#include "tools/preferences/preferences.h"

namespace tavrik::tools::preferences {

namespace {

// The fields in the order of the file and of the array form.
constexpr std::array<std::string_view, 10> kKeys = {
    "log_directory",         "profile_directory",   "channel",  "character", "origin",
    "manual_alert_position", "mute_channel_alerts", "endpoint", "model",     "language",
};

// Reads the next value into the field at this index of kKeys. Index 9, the language, is taken by
// the default branch, so callers must keep the index below kKeys.size(). A target is assigned only
// after its value was read without error.
Result<> read_field(json::Reader& reader, std::size_t field, Preferences& out) {
    auto path = [&](std::filesystem::path& target) -> Result<> {
        auto text = reader.string("path string");
        if (!text) return fail(text.error());
        target = std::filesystem::path(std::move(*text));
        return {};
    };
    auto text = [&](std::string& target) -> Result<> {
        auto value = reader.string("a string");
        if (!value) return fail(value.error());
        target = std::move(*value);
        return {};
    };
    auto flag = [&](bool& target) -> Result<> {
        auto value = reader.boolean("a boolean");
        if (!value) return fail(value.error());
        target = *value;
        return {};
    };
    switch (field) {
        case 0:
            return path(out.log_directory);
        case 1:
            return path(out.profile_directory);
        case 2:
            return text(out.channel);
        case 3:
            return text(out.character);
        case 4:
            return text(out.origin);
        case 5:
            return flag(out.manual_alert_position);
        case 6:
            return flag(out.mute_channel_alerts);
        case 7:
            return text(out.endpoint);
        case 8:
            return text(out.model);
        default:
            return text(out.language);
    }
}

Result<> read_object(json::Reader& reader, Preferences& out) {
    if (auto opened = reader.begin_object("struct Preferences"); !opened) return opened;
    // Holds unknown keys as well as known ones, so an unknown key given twice is also an error.
    std::set<std::string, std::less<>> seen;
    while (true) {
        auto key = reader.next_key();
        if (!key) return fail(key.error());
        if (!*key) break;
        if (!seen.insert(**key).second) return fail(reader.error_here("duplicate field `" + **key + "`"));
        // Ends at the key's index, 2 for "channel", or at kKeys.size() for an unknown key. An
        // unknown key's value still has to be skipped, so that the reader stands at the next key.
        std::size_t field = 0;
        while (field < kKeys.size() && kKeys[field] != **key) ++field;
        auto read = field < kKeys.size() ? read_field(reader, field, out) : reader.skip();
        if (!read) return read;
    }
    return reader.end_object();
}

// Values are matched to fields by position alone. An array that ends early leaves the later fields
// at their defaults: one with two strings sets just the two folders. After the tenth value the
// loop stops and leaves the closing to end_array().
Result<> read_array(json::Reader& reader, Preferences& out) {
    if (auto opened = reader.begin_array("struct Preferences"); !opened) return opened;
    for (std::size_t field = 0; field < kKeys.size(); ++field) {
        auto more = reader.next_element();
        if (!more) return fail(more.error());
        if (!*more) break;
        if (auto read = read_field(reader, field, out); !read) return read;
    }
    return reader.end_array();
}

}  // namespace

Result<Preferences> parse_preferences(std::string_view text) {
    json::Reader reader(text);
    auto token = reader.peek();
    if (!token) return fail(token.error());
    Preferences preferences;
    Result<> read;
    if (*token == json::Reader::Token::Object) {
        read = read_object(reader, preferences);
    } else if (*token == json::Reader::Token::Array) {
        read = read_array(reader, preferences);
    } else {
        return fail(reader.invalid_type("struct Preferences"));
    }
    if (!read) return fail(read.error());
    // Checked after the value itself, since a complete object or array does not yet mean that the
    // text ends there.
    if (auto end = reader.end(); !end) return fail(end.error());
    return preferences;
}

// Writes every field, defaults included, although parsing accepts a text that leaves some out.
// Only the two paths are checked for UTF-8 here; the other strings go to json::quote() as they
// are.
Result<std::string> serialize_preferences(const Preferences& p) {
    const std::string& logs = p.log_directory.native();
    const std::string& profiles = p.profile_directory.native();
    if (!json::is_valid_utf8(logs) || !json::is_valid_utf8(profiles)) {
        return fail("path contains invalid UTF-8 characters");
    }
    auto boolean = [](bool value) { return std::string(value ? "true" : "false"); };
    // Paired with kKeys by index in the loop below: a value out of place would be saved under
    // another field's name.
    const std::array<std::string, 10> values = {
        json::quote(logs),
        json::quote(profiles),
        json::quote(p.channel),
        json::quote(p.character),
        json::quote(p.origin),
        boolean(p.manual_alert_position),
        boolean(p.mute_channel_alerts),
        json::quote(p.endpoint),
        json::quote(p.model),
        json::quote(p.language),
    };
    std::string out = "{\n";
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        out += "  \"";
        out += kKeys[i];
        out += "\": ";
        out += values[i];
        // The first nine lines end in a comma and the tenth does not, as JSON allows no trailing
        // comma.
        out += i + 1 < kKeys.size() ? ",\n" : "\n";
    }
    out += '}';
    return out;
}

}  // namespace tavrik::tools::preferences
