/*
 * Translates key code names to X keysyms and keysyms to short lower-case names. Letters, digits,
 * function keys and numpad digits are computed from their consecutive keysyms; the rest comes from
 * two tables. The two directions use different names: "ArrowLeft" maps to 0xff51, which comes back
 * as "left". is_known_key_code accepts exactly the codes that keysym_for_code can map.
 */
#include "platform/x11/key_codes.h"

#include <array>
#include <string>
#include <utility>

#include "platform/hotkeys.h"

namespace tavrik::platform::x11 {

namespace {

// The array size must equal the number of entries. A larger one would append entries with an empty
// name and keysym 0, and an empty code would then match. MediaPlay and MediaPlayPause share one
// keysym, so X cannot tell them apart.
constexpr std::array<std::pair<std::string_view, std::uint32_t>, 49> kNamed = {{
    {"Backquote", 0x60},       {"Backslash", 0x5c},       {"BracketLeft", 0x5b},    {"BracketRight", 0x5d},
    {"Comma", 0x2c},           {"Equal", 0x3d},           {"Minus", 0x2d},          {"Period", 0x2e},
    {"Quote", 0x27},           {"Semicolon", 0x3b},       {"Slash", 0x2f},          {"Backspace", 0xff08},
    {"CapsLock", 0xffe5},      {"Enter", 0xff0d},         {"Space", 0x20},          {"Tab", 0xff09},
    {"Delete", 0xffff},        {"End", 0xff57},           {"Home", 0xff50},         {"Insert", 0xff63},
    {"PageDown", 0xff56},      {"PageUp", 0xff55},        {"PrintScreen", 0xff61},  {"ScrollLock", 0xff14},
    {"Pause", 0xff13},         {"Escape", 0xff1b},        {"ArrowUp", 0xff52},      {"ArrowDown", 0xff54},
    {"ArrowLeft", 0xff51},     {"ArrowRight", 0xff53},    {"NumLock", 0xff7f},      {"NumpadAdd", 0xffab},
    {"NumpadDecimal", 0xffae}, {"NumpadDivide", 0xffaf},  {"NumpadEnter", 0xff8d},  {"NumpadEqual", 0xffbd},
    {"NumpadMultiply", 0xffaa}, {"NumpadSubtract", 0xffad},
    // XF86 media keys.
    {"AudioVolumeDown", 0x1008ff11}, {"AudioVolumeUp", 0x1008ff13}, {"AudioVolumeMute", 0x1008ff12},
    {"MediaPlay", 0x1008ff14}, {"MediaPause", 0x1008ff31}, {"MediaPlayPause", 0x1008ff14},
    {"MediaStop", 0x1008ff15}, {"MediaTrackNext", 0x1008ff17}, {"MediaTrackPrevious", 0x1008ff16},
    {"ContextMenu", 0xff67},   {"Help", 0xff6a},
}};

// Reads one or two decimal digits after the prefix and accepts them within low to high. "F12"
// gives 12, while "F" and "F123" fail on length.
std::optional<int> number_after(std::string_view code, std::string_view prefix, int low, int high) {
    if (!code.starts_with(prefix) || code.size() == prefix.size() || code.size() > prefix.size() + 2) return std::nullopt;
    int value = 0;
    for (char c : code.substr(prefix.size())) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    // Rejects a leading zero, so that each number has one spelling: "F05" is not a second name for
    // "F5".
    if (code.size() == prefix.size() + 2 && code[prefix.size()] == '0') return std::nullopt;
    if (value < low || value > high) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::uint32_t> keysym_for_code(std::string_view code) {
    if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z') {
        // The keysym of the unshifted key is the lower-case letter: "KeyA" gives 0x61.
        return std::uint32_t(code[3] - 'A' + 'a');
    }
    if (code.size() == 6 && code.starts_with("Digit") && code[5] >= '0' && code[5] <= '9') {
        // For digits the keysym equals the ASCII code, so "Digit7" gives 0x37.
        return std::uint32_t(code[5]);
    }
    // F1 to F24 are consecutive from 0xffbe: "F12" gives 0xffbe + 11 = 0xffc9.
    if (auto n = number_after(code, "F", 1, 24)) return std::uint32_t(0xffbe + *n - 1);
    // Only the numpad digits have this length and form. Names such as "NumpadAdd" fall through to
    // the table.
    if (code.size() == 7 && code.starts_with("Numpad") && code[6] >= '0' && code[6] <= '9') {
        return std::uint32_t(0xffb0 + (code[6] - '0'));
    }
    // The comparison is exact and case-sensitive, so "enter" finds nothing.
    for (const auto& [name, keysym] : kNamed) {
        if (name == code) return keysym;
    }
    return std::nullopt;
}

std::optional<std::string> key_name_for_keysym(std::uint32_t keysym) {
    if (keysym >= 'a' && keysym <= 'z') return std::string(1, char(keysym));
    // Upper-case keysyms get the same name as lower-case ones, so 'A' and 'a' both give "a".
    if (keysym >= 'A' && keysym <= 'Z') return std::string(1, char(keysym - 'A' + 'a'));
    if (keysym >= '0' && keysym <= '9') return std::string(1, char(keysym));
    // The reverse of the sum in keysym_for_code: 0xffc9 - 0xffbe + 1 gives "f12".
    if (keysym >= 0xffbe && keysym < 0xffbe + 24) return "f" + std::to_string(keysym - 0xffbe + 1);
    if (keysym >= 0xffb0 && keysym <= 0xffb9) return "numpad" + std::to_string(keysym - 0xffb0);
    // Left and right modifiers share a name, so the side is lost. The media keys, ContextMenu and
    // Help of kNamed have no entry here and give nullopt.
    static constexpr std::pair<std::uint32_t, std::string_view> kNames[] = {
        {'`', "`"},          {'-', "-"},           {'=', "="},          {'[', "["},         {']', "]"},
        {'\\', "\\"},        {';', ";"},           {'\'', "'"},         {',', ","},         {'.', "."},
        {'/', "/"},          {0x20, "space"},      {0xff08, "backspace"}, {0xff09, "tab"},   {0xff0d, "enter"},
        {0xff1b, "escape"},  {0xffff, "delete"},   {0xff50, "home"},    {0xff57, "end"},    {0xff55, "pageup"},
        {0xff56, "pagedown"}, {0xff63, "insert"},  {0xff51, "left"},    {0xff52, "up"},     {0xff53, "right"},
        {0xff54, "down"},    {0xff61, "printscreen"}, {0xff14, "scrolllock"}, {0xff13, "pause"},
        {0xffe5, "capslock"}, {0xff7f, "numlock"}, {0xffab, "numpadadd"}, {0xffad, "numpadsubtract"},
        {0xffaa, "numpadmultiply"}, {0xffaf, "numpaddivide"}, {0xffae, "numpaddecimal"}, {0xff8d, "numpadenter"},
        {0xffbd, "numpadequal"}, {0xffe1, "shift"}, {0xffe2, "shift"}, {0xffe3, "control"}, {0xffe4, "control"},
        {0xffe9, "alt"},     {0xffea, "alt"},      {0xfe03, "alt"},     {0xffe7, "meta"},   {0xffe8, "meta"},
        {0xffeb, "command"}, {0xffec, "command"},
    };
    for (const auto& [sym, name] : kNames) {
        if (sym == keysym) return std::string(name);
    }
    return std::nullopt;
}

}  // namespace tavrik::platform::x11

namespace tavrik::platform {

// Asks the mapping itself, so there is no second list of names to keep in step.
bool is_known_key_code(std::string_view code) {
    return x11::keysym_for_code(code).has_value();
}

}  // namespace tavrik::platform
