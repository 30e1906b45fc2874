/*
 * Turns hotkey text such as "Ctrl+Shift+A" into modifier bits and a key's code name, and packs a
 * hotkey into one 32-bit number and back. Text is split at "+", upper-cased and looked up first
 * among the modifier words, then in the key table. The number holds the key's position in that
 * table, so both directions depend on its order. The table is built on first use and is not
 * changed afterwards.
 */
#include "tools/window_shortcuts/hotkey_text.h"

#include <QString>
#include <QStringList>
#include <array>
#include <vector>

namespace tavrik::tools::window_shortcuts {

namespace {

struct Modifier {
    std::string_view word;
    std::uint8_t bit;
};

// Several words share a bit, so "Ctrl+Control+A" is the same as "Ctrl+A". The words must be upper
// case, because parse_hotkey() upper-cases its input before comparing.
constexpr std::array<Modifier, 12> kModifiers = {{
    {"ALT", platform::kAlt},
    {"OPTION", platform::kAlt},
    {"CTRL", platform::kControl},
    {"CONTROL", platform::kControl},
    {"CMDORCTRL", platform::kControl},
    {"CMDORCONTROL", platform::kControl},
    {"COMMANDORCTRL", platform::kControl},
    {"COMMANDORCONTROL", platform::kControl},
    {"SHIFT", platform::kShift},
    {"SUPER", platform::kSuper},
    {"CMD", platform::kSuper},
    {"COMMAND", platform::kSuper},
}};

// However the key was spelled, the code is what a parsed hotkey carries: "esc" and "Escape" both
// give "Escape".
struct Key {
    std::string code;                // the code name registered ("KeyA")
    std::vector<std::string> names;  // accepted upper-case spellings
};

// The key table. A key's place in it is part of its identity: append, never reorder.
const std::vector<Key>& key_table() {
    // Initialised once, on the first call, even when several threads make it together.
    static const std::vector<Key> table = [] {
        std::vector<Key> keys;
        // Positions follow from the order of the blocks: letters take 0 to 25, digits 26 to 35, F1
        // to F24 36 to 59, and the named keys start at 60.
        for (char c = 'A'; c <= 'Z'; ++c) {
            keys.push_back({std::string("Key") + c, {std::string(1, c), std::string("KEY") + c}});
        }
        for (char c = '0'; c <= '9'; ++c) {
            keys.push_back({std::string("Digit") + c, {std::string(1, c), std::string("DIGIT") + c}});
        }
        for (int n = 1; n <= 24; ++n) {
            const std::string name = "F" + std::to_string(n);
            keys.push_back({name, {name}});
        }
        const std::vector<Key> named = {
            {"Backquote", {"`", "BACKQUOTE"}},
            {"Backslash", {"\\", "BACKSLASH"}},
            {"BracketLeft", {"[", "BRACKETLEFT"}},
            {"BracketRight", {"]", "BRACKETRIGHT"}},
            {"Comma", {",", "COMMA"}},
            {"Equal", {"=", "EQUAL"}},
            {"Minus", {"-", "MINUS"}},
            {"Period", {".", "PERIOD"}},
            {"Quote", {"'", "QUOTE"}},
            {"Semicolon", {";", "SEMICOLON"}},
            {"Slash", {"/", "SLASH"}},
            {"Backspace", {"BACKSPACE"}},
            {"CapsLock", {"CAPSLOCK"}},
            {"Enter", {"ENTER"}},
            {"Space", {"SPACE"}},
            {"Tab", {"TAB"}},
            {"Delete", {"DELETE"}},
            {"End", {"END"}},
            {"Home", {"HOME"}},
            {"Insert", {"INSERT"}},
            {"PageDown", {"PAGEDOWN"}},
            {"PageUp", {"PAGEUP"}},
            {"PrintScreen", {"PRINTSCREEN"}},
            {"ScrollLock", {"SCROLLLOCK"}},
            {"Pause", {"PAUSE", "PAUSEBREAK"}},
            {"Escape", {"ESCAPE", "ESC"}},
            {"ArrowUp", {"ARROWUP", "UP"}},
            {"ArrowDown", {"ARROWDOWN", "DOWN"}},
            {"ArrowLeft", {"ARROWLEFT", "LEFT"}},
            {"ArrowRight", {"ARROWRIGHT", "RIGHT"}},
            {"NumLock", {"NUMLOCK"}},
        };
        keys.insert(keys.end(), named.begin(), named.end());
        for (char c = '0'; c <= '9'; ++c) {
            keys.push_back({std::string("Numpad") + c, {std::string("NUMPAD") + c, std::string("NUM") + c}});
        }
        // New keys go after the last entry here; adding one to an earlier block would shift each
        // position behind it.
        const std::vector<Key> rest = {
            {"NumpadAdd", {"NUMPADADD", "NUMADD", "NUMPADPLUS", "NUMPLUS"}},
            {"NumpadDecimal", {"NUMPADDECIMAL", "NUMDECIMAL"}},
            {"NumpadDivide", {"NUMPADDIVIDE", "NUMDIVIDE"}},
            {"NumpadEnter", {"NUMPADENTER", "NUMENTER"}},
            {"NumpadEqual", {"NUMPADEQUAL", "NUMEQUAL"}},
            {"NumpadMultiply", {"NUMPADMULTIPLY", "NUMMULTIPLY"}},
            {"NumpadSubtract", {"NUMPADSUBTRACT", "NUMSUBTRACT"}},
            {"AudioVolumeDown", {"AUDIOVOLUMEDOWN", "VOLUMEDOWN"}},
            {"AudioVolumeUp", {"AUDIOVOLUMEUP", "VOLUMEUP"}},
            {"AudioVolumeMute", {"AUDIOVOLUMEMUTE", "VOLUMEMUTE"}},
            {"MediaPlay", {"MEDIAPLAY"}},
            {"MediaPause", {"MEDIAPAUSE"}},
            {"MediaPlayPause", {"MEDIAPLAYPAUSE"}},
            {"MediaStop", {"MEDIASTOP"}},
            {"MediaTrackNext", {"MEDIATRACKNEXT"}},
            {"MediaTrackPrevious", {"MEDIATRACKPREVIOUS", "MEDIATRACKPREV"}},
        };
        keys.insert(keys.end(), rest.begin(), rest.end());
        return keys;
    }();
    return table;
}

// Expects upper-case text and returns the position of the first entry with that spelling.
std::optional<std::size_t> key_index_by_name(const std::string& upper) {
    const auto& table = key_table();
    for (std::size_t i = 0; i < table.size(); ++i) {
        for (const auto& name : table[i].names) {
            if (name == upper) return i;
        }
    }
    return std::nullopt;
}

// Compares the code exactly, case included, so "KEYA" is not found here although it is an accepted
// spelling.
std::optional<std::size_t> key_index_by_code(std::string_view code) {
    const auto& table = key_table();
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (table[i].code == code) return i;
    }
    return std::nullopt;
}

// The user's text goes into the main message and the particular reason becomes its cause.
std::unexpected<Error> invalid(std::string_view text, std::string reason) {
    return fail(Error(std::string(kInvalidHotkey) + std::string(text)).caused_by(std::move(reason)));
}

// The low 16 bits of an identity hold the key number, and the modifier bits start right above
// them.
constexpr std::uint32_t kKeyMask = 0xFFFF;
constexpr int kModifierShift = 16;

}  // namespace

// Any number of modifiers may come first, in any order, but exactly one key must end the text.
// Case does not matter.
Result<platform::Hotkey> parse_hotkey(std::string_view text) {
    if (text.empty()) return invalid(text, "empty hotkey");
    const QString whole = QString::fromUtf8(text.data(), qsizetype(text.size()));
    QStringList parts;
    // Without a "+" the text is not trimmed, so " A" is an unknown key, while " Ctrl + A " is
    // accepted.
    if (!whole.contains(u'+')) {
        parts.push_back(whole);  // one key name, read as it is
    } else {
        for (const QString& part : whole.split(u'+')) {
            const QString trimmed = part.trimmed();
            // As "+" is the separator, it cannot be written as a key: "+" and "Ctrl++" both end
            // here.
            if (trimmed.isEmpty()) return invalid(text, "empty part");
            parts.push_back(trimmed);
        }
    }
    platform::Hotkey hotkey;
    bool have_key = false;
    for (const QString& part : parts) {
        const std::string upper = part.toUpper().toStdString();
        // Refuses a second key as well as a late modifier: "A+B" and "A+Ctrl" both fail.
        if (have_key) return invalid(text, "\"" + upper + "\" after the key");
        bool modifier = false;
        for (const auto& m : kModifiers) {
            if (m.word == upper) {
                hotkey.modifiers |= m.bit;
                modifier = true;
                break;
            }
        }
        if (modifier) continue;
        const auto index = key_index_by_name(upper);
        if (!index) return invalid(text, "unknown key \"" + part.toStdString() + "\"");
        hotkey.code = key_table()[*index].code;
        have_key = true;
    }
    // Reached when there are only modifiers, as in "Ctrl+Shift".
    if (!have_key) return invalid(text, "no key");
    return hotkey;
}

// Key numbers are positions plus one, which leaves 0 for a code not in the table. Digit0 at
// position 26 with modifier bits 0x2 gives 0x2001B. Only the low four modifier bits are kept.
std::uint32_t hotkey_identity(const platform::Hotkey& hotkey) {
    const auto index = key_index_by_code(hotkey.code);
    const std::uint32_t key = index ? std::uint32_t(*index + 1) : 0;
    return (std::uint32_t(hotkey.modifiers & 0xF) << kModifierShift) | key;
}

// The reverse of hotkey_identity(): 0x2001B gives key number 27, position 26, so Digit0 with
// modifier bits 0x2. Key number 0, numbers past the table and modifier values above 0xF give no
// hotkey, so a number from elsewhere cannot index outside the table.
std::optional<platform::Hotkey> hotkey_of_identity(std::uint32_t identity) {
    const std::uint32_t key = identity & kKeyMask;
    if (key == 0 || key > key_table().size() || (identity >> kModifierShift) > 0xF) return std::nullopt;
    return platform::Hotkey{std::uint8_t(identity >> kModifierShift), key_table()[key - 1].code};
}

}  // namespace tavrik::tools::window_shortcuts
