/*
 * Turns the alarm settings into JSON text and back. Writing lays the text out by hand, which fixes
 * key order and indentation, and uses the JSON library just to quote strings. Reading starts from
 * default settings and overwrites them key by key, stopping at the first value of a wrong type;
 * keys it does not look for have no effect.
 */
#include <charconv>
#include <cmath>
#include <limits>

#include "core/json.h"
#include "tools/local_warning/settings.h"

namespace tavrik::tools::local_warning {

namespace {

std::string quoted(const std::string& text) {
    // Invalid UTF-8 in a string is written as the replacement character; the library's default
    // handler would throw.
    return json::Value(text).dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

std::string shortest(float value) {
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    std::string text(buffer, end);
    // Keeps the number visibly a fraction: 70 prints as "70" and becomes "70.0", while "0.5" and
    // "1e+20" stay as they are.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

// Converting a double beyond the float range is undefined, so the limits are compared first: 1e39
// gives the largest float, about 3.4e38.
float to_float(double value) {
    constexpr double kMax = std::numeric_limits<float>::max();
    if (value > kMax) return std::numeric_limits<float>::max();
    if (value < -kMax) return -std::numeric_limits<float>::max();
    return float(value);
}

}  // namespace

std::string serialize_settings(const Settings& s) {
    std::string out = "{\n";
    out += "  \"local_alarm_sound\": " + quoted(s.local_alarm_sound) + ",\n";
    out += "  \"volume\": " + shortest(to_float(s.volume)) + ",\n";
    out += std::string("  \"voice_enabled\": ") + (s.voice_enabled ? "true" : "false") + ",\n";
    out += "  \"local_voice_template\": " + quoted(s.local_voice_template) + ",\n";
    out += "  \"voice_template\": " + quoted(s.voice_template) + "\n}";
    return out;
}

Result<Settings> parse_settings(std::string_view bytes) {
    auto value = json::parse_strict(bytes);
    if (!value) return fail(value.error());
    if (!value->is_object()) return fail(json::type_error(*value, "struct Settings"));
    Settings settings;
    auto text = [&](const char* key, std::string& field) -> Result<> {
        const auto it = value->find(key);
        // An absent key is a success that leaves the default in place. A null is present and fails
        // as a wrong type.
        if (it == value->end()) return {};
        if (!it->is_string()) return fail(std::string(key) + ": " + json::type_error(*it, "a string").message());
        field = it->get<std::string>();
        return {};
    };
    if (auto r = text("local_alarm_sound", settings.local_alarm_sound); !r) return fail(r.error());
    if (const auto it = value->find("volume"); it != value->end()) {
        // Whole numbers count as well, so 70 reads like 70.0. The range 0..100 is not checked
        // here.
        if (!it->is_number()) return fail("volume: " + json::type_error(*it, "f32").message());
        settings.volume = to_float(it->get<double>());
    }
    if (const auto it = value->find("voice_enabled"); it != value->end()) {
        if (!it->is_boolean()) return fail("voice_enabled: " + json::type_error(*it, "a boolean").message());
        settings.voice_enabled = it->get<bool>();
    }
    if (auto r = text("local_voice_template", settings.local_voice_template); !r) return fail(r.error());
    if (auto r = text("voice_template", settings.voice_template); !r) return fail(r.error());
    return settings;
}

}  // namespace tavrik::tools::local_warning
