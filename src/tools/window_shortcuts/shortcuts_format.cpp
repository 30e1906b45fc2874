/*
 * Turns the JSON text of the settings into a Preferences record and back. Parsing drives one
 * json::Reader through nested objects: read_record and read_map walk the keys and hand each value
 * to a callback that must consume it, and the first failure travels up and discards the record.
 * Serializing builds the text by hand in a fixed member order, so equal records give equal text.
 * Both directions keep numbers a float cannot hold out of the layouts: the parser drops such an
 * entry, the serializer leaves it out. Unknown members are skipped on reading and so are absent
 * from text written later.
 */
#include <charconv>
#include <cmath>
#include <limits>
#include <set>

#include "core/json_reader.h"
#include "tools/window_shortcuts/shortcuts_file.h"

namespace tavrik::tools::window_shortcuts {

namespace {

using json::Reader;

// Values of a float's range: beyond FLT_MAX by less than half a step still round to it.
std::optional<float> to_float(double value) {
    // The step between floats just below FLT_MAX is 2^104, so half a step is 2^103. From FLT_MAX +
    // 2^103 on, rounding would give infinity, hence the >= below. NaN compares false with any
    // limit and needs the isfinite test.
    constexpr double kLimit = double(std::numeric_limits<float>::max()) + 0x1p103;
    if (!std::isfinite(value) || std::fabs(value) >= kLimit) return std::nullopt;
    if (std::fabs(value) > double(std::numeric_limits<float>::max())) {
        // Gives the largest float with the value's sign directly, so that the plain cast below
        // only sees values within the float range.
        return std::copysign(std::numeric_limits<float>::max(), float(value > 0 ? 1 : -1));
    }
    return float(value);
}

// Reads an object's members one by one; a member twice is an error.
template <typename Member>
Result<> read_record(Reader& reader, std::string_view expected, Member&& member) {
    // Used for objects with fixed fields. `member` is called at most once per name and has to
    // consume the value, by reading or skipping it, before the next key is asked for. The
    // duplicate check comes first, so a repeated unknown name is an error too.
    if (auto opened = reader.begin_object(expected); !opened) return opened;
    std::set<std::string, std::less<>> seen;
    while (true) {
        auto key = reader.next_key();
        if (!key) return fail(key.error());
        // Two levels: the outer result tells whether reading worked, the inner one is empty once
        // the object has no more keys.
        if (!*key) break;
        if (!seen.insert(**key).second) return fail(reader.error_here("duplicate field `" + **key + "`"));
        if (auto read = member(**key); !read) return read;
    }
    return reader.end_object();
}

// Reads a map's entries; a key given twice keeps its last value.
template <typename Entry>
Result<> read_map(Reader& reader, std::string_view expected, Entry&& entry) {
    // Used where the keys are client keys. There is no duplicate check here; the last value wins
    // because the callbacks overwrite or erase what an earlier entry stored.
    if (auto opened = reader.begin_object(expected); !opened) return opened;
    while (true) {
        auto key = reader.next_key();
        if (!key) return fail(key.error());
        if (!*key) break;
        if (auto read = entry(std::move(**key)); !read) return read;
    }
    return reader.end_object();
}

Result<> read_string(Reader& reader, std::string& out) {
    auto value = reader.string("a string");
    if (!value) return fail(value.error());
    out = std::move(*value);
    return {};
}

Result<> read_bool(Reader& reader, bool& out) {
    auto value = reader.boolean("a boolean");
    if (!value) return fail(value.error());
    out = *value;
    return {};
}

// Fields that are absent keep the member defaults, so "{}" reads as preview off, switchable on and
// allow_drag unset.
Result<ClientOptions> read_options(Reader& reader) {
    ClientOptions options;
    auto read = read_record(reader, "struct ClientOptions", [&](const std::string& key) -> Result<> {
        if (key == "preview") return read_bool(reader, options.preview);
        if (key == "switchable") return read_bool(reader, options.switchable);
        if (key == "allow_drag") {
            auto token = reader.peek();
            if (!token) return fail(token.error());
            // Null is how serialize_window_shortcuts writes an unset option. Consuming it without
            // touching allow_drag keeps "unset" distinct from false.
            if (*token == Reader::Token::Null) return reader.skip();
            bool value = false;
            if (auto flag = read_bool(reader, value); !flag) return flag;
            options.allow_drag = value;
            return {};
        }
        return reader.skip();
    });
    if (!read) return fail(read.error());
    return options;
}

// A layout, or nullopt for one whose numbers lie beyond the float range.
Result<std::optional<PreviewLayout>> read_layout(Reader& reader) {
    // An optional per field tells a missing number from one that was read, whatever its value.
    std::optional<float> values[4];
    bool out_of_range = false;
    static constexpr std::string_view kNames[4] = {"x", "y", "width", "height"};
    auto read = read_record(reader, "struct PreviewLayout", [&](const std::string& key) -> Result<> {
        for (int i = 0; i < 4; ++i) {
            if (key != kNames[i]) continue;
            auto number = reader.number("f32");
            if (!number) return fail(number.error());
            values[i] = to_float(*number);
            if (!values[i]) {
                out_of_range = true;
                // The placeholder marks the field as present. Without it the check after the loop
                // would report a missing field and fail the whole file, when only this layout is
                // to go.
                values[i] = 0;
            }
            return {};
        }
        return reader.skip();
    });
    if (!read) return fail(read.error());
    for (int i = 0; i < 4; ++i) {
        if (!values[i]) return fail(reader.error_here("missing field `" + std::string(kNames[i]) + "`"));
    }
    // Decided after the object was read to its end, so the reader stands behind the entry and the
    // map can continue. A missing field takes precedence and is still an error.
    if (out_of_range) return std::optional<PreviewLayout>{};
    return std::optional(PreviewLayout{*values[0], *values[1], *values[2], *values[3]});
}

// Starts from the member defaults and overwrites what the text names, so "{}" gives the default
// record and a file without "next" gets the default cycle hotkey.
Result<Preferences> read_preferences(Reader& reader, std::vector<std::string>* dropped) {
    Preferences p;
    auto read = read_record(reader, "struct Preferences", [&](const std::string& key) -> Result<> {
        if (key == "clients") {
            p.clients.clear();
            // The entry is created before its value is read. A failed read leaves an empty one
            // behind, but the record is then discarded as a whole.
            return read_map(reader, "a map", [&](std::string name) { return read_string(reader, p.clients[name]); });
        }
        if (key == "next") return read_string(reader, p.next);
        if (key == "previews") return read_string(reader, p.previews);
        if (key == "allow_drag") return read_bool(reader, p.allow_drag);
        if (key == "options") {
            return read_map(reader, "a map", [&](std::string name) -> Result<> {
                auto options = read_options(reader);
                if (!options) return fail(options.error());
                p.options[name] = *options;
                return {};
            });
        }
        if (key == "notes") {
            return read_map(reader, "a map", [&](std::string name) { return read_string(reader, p.notes[name]); });
        }
        if (key == "order") {
            if (auto opened = reader.begin_array("a sequence"); !opened) return opened;
            while (true) {
                auto more = reader.next_element();
                if (!more) return fail(more.error());
                if (!*more) break;
                std::string entry;
                if (auto text = read_string(reader, entry); !text) return text;
                // Kept in file order, repeated keys included; the sequence is what the cycle order
                // means.
                p.order.push_back(std::move(entry));
            }
            return reader.end_array();
        }
        if (key == "layouts") {
            return read_map(reader, "a map", [&](std::string name) -> Result<> {
                auto layout = read_layout(reader);
                if (!layout) return fail(layout.error());
                if (*layout) {
                    p.layouts[name] = **layout;
                } else {
                    // Beyond the float range it would load as infinity and be written as
                    // null, which the next start refuses: the entry goes instead.
                    p.layouts.erase(name);
                    // Names are appended as they are met, so the list may hold some even when a
                    // later fault makes the parse fail.
                    if (dropped) dropped->push_back(name);
                }
                return {};
            });
        }
        if (key == "previews_hidden") return read_bool(reader, p.previews_hidden);
        return reader.skip();
    });
    if (!read) return fail(read.error());
    return p;
}

// Opens a map, or writes it complete when empty. The caller closes it with "  }" only in the first
// case.
void write_map_open(std::string& out, bool empty) { out += empty ? "{}" : "{\n"; }

}  // namespace

// Expects a finite value; infinity would come out as "inf.0", which is not JSON. Examples: 320
// gives "320" and then "320.0", 0.5 stays "0.5", and 1e20 gives "1e+20" and then "1e20", where the
// exponent already marks it as a float.
std::string layout_number_text(float value) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, ec == std::errc() ? end : buffer);
    if (const auto e = text.find("e+"); e != std::string::npos) text.erase(e + 1, 1);
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

Result<Preferences> parse_window_shortcuts(std::string_view text, std::vector<std::string>* dropped) {
    Reader reader(text);
    auto preferences = read_preferences(reader, dropped);
    if (!preferences) return preferences;
    // A record that was read whole is still refused when the reader's check of the end fails.
    if (auto end = reader.end(); !end) return fail(end.error());
    return preferences;
}

std::string serialize_window_shortcuts(const Preferences& p) {
    auto quote = [](std::string_view text) { return json::quote(text); };
    auto boolean = [](bool value) { return std::string(value ? "true" : "false"); };
    std::string out = "{\n";

    // Writes a whole member including the comma after it, so it cannot serve for the last member
    // of the object.
    auto string_map = [&](const char* name, const std::map<std::string, std::string>& map) {
        out += "  \"" + std::string(name) + "\": ";
        write_map_open(out, map.empty());
        std::size_t i = 0;
        for (const auto& [key, value] : map) {
            out += "    " + quote(key) + ": " + quote(value);
            // The counter rises before the comparison: with two entries the first sees 1 < 2 and
            // gets a comma, the second sees 2 < 2 and gets none.
            out += ++i < map.size() ? ",\n" : "\n";
        }
        if (!map.empty()) out += "  }";
        out += ",\n";
    };

    string_map("clients", p.clients);
    out += "  \"next\": " + quote(p.next) + ",\n";
    out += "  \"previews\": " + quote(p.previews) + ",\n";
    out += "  \"allow_drag\": " + boolean(p.allow_drag) + ",\n";

    out += "  \"options\": ";
    write_map_open(out, p.options.empty());
    {
        std::size_t i = 0;
        for (const auto& [key, o] : p.options) {
            out += "    " + quote(key) + ": {\n";
            out += "      \"preview\": " + boolean(o.preview) + ",\n";
            out += "      \"switchable\": " + boolean(o.switchable) + ",\n";
            // Written as null rather than left out, which read_options takes back as unset.
            out += "      \"allow_drag\": " + (o.allow_drag ? boolean(*o.allow_drag) : std::string("null")) + "\n";
            out += ++i < p.options.size() ? "    },\n" : "    }\n";
        }
        if (!p.options.empty()) out += "  }";
        out += ",\n";
    }

    string_map("notes", p.notes);

    out += "  \"order\": ";
    if (p.order.empty()) {
        out += "[]";
    } else {
        out += "[\n";
        for (std::size_t i = 0; i < p.order.size(); ++i) {
            out += "    " + quote(p.order[i]);
            out += i + 1 < p.order.size() ? ",\n" : "\n";
        }
        out += "  ]";
    }
    out += ",\n";

    // Filtered before anything is written, because the braces and commas depend on how many
    // layouts remain. Counting p.layouts instead would leave a trailing comma when the last one is
    // not finite. The pointers refer into `p`, which outlives them.
    std::vector<std::pair<const std::string*, const PreviewLayout*>> layouts;
    for (const auto& [key, l] : p.layouts) {
        if (layout_is_finite(l)) layouts.emplace_back(&key, &l);
    }
    out += "  \"layouts\": ";
    write_map_open(out, layouts.empty());
    for (std::size_t i = 0; i < layouts.size(); ++i) {
        const PreviewLayout& l = *layouts[i].second;
        out += "    " + quote(*layouts[i].first) + ": {\n";
        out += "      \"x\": " + layout_number_text(l.x) + ",\n";
        out += "      \"y\": " + layout_number_text(l.y) + ",\n";
        out += "      \"width\": " + layout_number_text(l.width) + ",\n";
        out += "      \"height\": " + layout_number_text(l.height) + "\n";
        out += i + 1 < layouts.size() ? "    },\n" : "    }\n";
    }
    if (!layouts.empty()) out += "  }";
    out += ",\n";

    // The last member, hence no comma; a member added after it needs one here. The text ends at
    // the closing brace without a line break.
    out += "  \"previews_hidden\": " + boolean(p.previews_hidden) + "\n";
    out += "}";
    return out;
}

// Checks only that the numbers can be written, not the size limits of layout_in_range: a width of
// 0 passes here and is stored.
bool layout_is_finite(const PreviewLayout& l) {
    return std::isfinite(l.x) && std::isfinite(l.y) && std::isfinite(l.width) && std::isfinite(l.height);
}

}  // namespace tavrik::tools::window_shortcuts
