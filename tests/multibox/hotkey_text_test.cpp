/*
 * Pins the text form of hotkeys from both ends: texts are parsed into a modifier mask and a key
 * code, and parsed hotkeys are packed into a 32-bit identity and unpacked again. Spellings and
 * refusals are tables, so a new one is one more row. The identity tests and the check against the
 * platform's key codes build their hotkeys with the parser, so a break in parsing shows up there
 * too. No state passes between the tests.
 */
#include "tools/window_shortcuts/hotkey_text.h"

#include <gtest/gtest.h>

#include <set>

namespace tavrik::tools::window_shortcuts {

using platform::Hotkey;
using platform::kAlt;
using platform::kControl;
using platform::kShift;
using platform::kSuper;

TEST(HotkeyText, ParsesEverySpellingOfTheGrammar) {
    // Letter case, the order of modifiers and spaces around the parts of a combination make no
    // difference, and a repeated modifier sets its bit once: Command+Ctrl+Ctrl+Space gives kSuper
    // | kControl. A key may also stand alone, with mask 0.
    const std::pair<const char*, Hotkey> cases[] = {
        {"Ctrl+Alt+Right", {kControl | kAlt, "ArrowRight"}},
        {" alt + ctrl + arrowright ", {kControl | kAlt, "ArrowRight"}},
        {"CONTROL+OPTION+RIGHT", {kControl | kAlt, "ArrowRight"}},
        {"CmdOrCtrl+Shift+1", {kControl | kShift, "Digit1"}},
        {"commandorcontrol+digit9", {kControl, "Digit9"}},
        {"Super+KeyQ", {kSuper, "KeyQ"}},
        {"Cmd+q", {kSuper, "KeyQ"}},
        {"Command+Ctrl+Ctrl+Space", {kSuper | kControl, "Space"}},
        {"F5", {0, "F5"}},
        {"f24", {0, "F24"}},
        {"a", {0, "KeyA"}},
        {"Shift+`", {kShift, "Backquote"}},
        {"Ctrl+\\", {kControl, "Backslash"}},
        {"Alt+.", {kAlt, "Period"}},
        {"Alt+Period", {kAlt, "Period"}},
        {"Esc", {0, "Escape"}},
        {"PauseBreak", {0, "Pause"}},
        {"Num7", {0, "Numpad7"}},
        {"Ctrl+NumPlus", {kControl, "NumpadAdd"}},
        {"numpadsubtract", {0, "NumpadSubtract"}},
        {"VolumeUp", {0, "AudioVolumeUp"}},
        {"MediaTrackPrev", {0, "MediaTrackPrevious"}},
        {"Ctrl+Shift+Alt+Super+PageDown", {kControl | kShift | kAlt | kSuper, "PageDown"}},
    };
    for (const auto& [text, expected] : cases) {
        auto parsed = parse_hotkey(text);
        ASSERT_TRUE(parsed) << text << ": " << parsed.error().full_text();
        EXPECT_EQ(*parsed, expected) << text;
    }
}

TEST(HotkeyText, RefusesWhatTheGrammarDoesNotAllow) {
    // A combination needs exactly one key, in last place, so Ctrl+Alt, A+Ctrl and F5+F6 are all
    // refused. Spaces pass in the combination of the table above, but a lone F5 with a space on
    // either side does not.
    const char* const cases[] = {
        "",
        " F5",
        "F5 ",
        "F25",
        "F0",
        "Ctrl+",
        "+F5",
        "Ctrl++F5",
        "A+Ctrl",
        "F5+F6",
        "Ctrl+Alt",
        "Ctrl",
        "Shift+!",
        "Ctrl+Shift+!",
        "ShiftLeft",
        "Ctrl+ControlLeft",
        "Ctrl+Alt+ Right+",
        "KEY",
        "Digit10",
        "Ctrl+Alt+Ri ght",
        "Hyper+A",
        "ContextMenu",
    };
    for (const char* text : cases) {
        auto parsed = parse_hotkey(text);
        ASSERT_FALSE(parsed) << text;
        // The message repeats the input untrimmed, so the rows with a leading or trailing space
        // must come back with it.
        EXPECT_EQ(parsed.error().message(), std::string("无效快捷键 · ") + text);
        EXPECT_FALSE(parsed.error().causes().empty());  // the reason travels only as the cause
    }
}

TEST(HotkeyText, IdentitiesAreSharedBySpellingsAndTellCombinationsApart) {
    const auto id = [](const char* text) { return hotkey_identity(parse_hotkey(text).value()); };
    EXPECT_EQ(id("Ctrl+Alt+Right"), id("alt + control + ARROWRIGHT"));
    // The mask sits in the bits from 16 up and the key's number in the low half. A key with mask 0
    // is therefore its number alone, and adding the shifted mask rebuilds the whole combination.
    EXPECT_EQ(id("Ctrl+Alt+Right"), (std::uint32_t(kControl | kAlt) << 16) | (hotkey_identity({0, "ArrowRight"})));
    EXPECT_EQ(id("1"), id("Digit1"));
    EXPECT_NE(id("Num1"), id("1"));
    EXPECT_NE(id("Ctrl+A"), id("Alt+A"));
    EXPECT_NE(id("Ctrl+A"), id("Ctrl+B"));

    // Every key of every modifier set has its own identity, which decodes to its hotkey.
    std::set<std::uint32_t> seen;
    for (const char* key : {"A", "Z", "0", "9", "F1", "F24", "`", "/", "Space", "Esc", "Up", "NumLock", "Num0",
                            "NumSubtract", "VolumeDown", "MediaTrackNext"}) {
        for (int modifiers = 0; modifiers < 16; ++modifiers) {
            // The bare key parses with mask 0, which is then replaced by 0 to 15 in turn: 16 keys
            // by 16 masks put 256 different identities in the set.
            Hotkey hotkey = parse_hotkey(key).value();
            hotkey.modifiers = std::uint8_t(modifiers);
            const std::uint32_t identity = hotkey_identity(hotkey);
            EXPECT_NE(identity, 0u);
            EXPECT_TRUE(seen.insert(identity).second) << key << " " << modifiers;
            EXPECT_EQ(hotkey_of_identity(identity), hotkey);
        }
    }
    // Zero belongs to no hotkey, which is why the loop refuses it as an identity. 0x100001 splits
    // into mask 0x10 and key number 1, and that mask is one past the 15 the loop ends on.
    EXPECT_EQ(hotkey_of_identity(0), std::nullopt);
    EXPECT_EQ(hotkey_of_identity(0xFFFF), std::nullopt);
    EXPECT_EQ(hotkey_of_identity(0x100001), std::nullopt);
}

TEST(HotkeyText, EveryParsedKeyIsOneTheHotkeyFacilityKnows) {
    // The list is kept by hand: a key name added to the parser is checked against the platform
    // only once it is added here as well.
    for (const char* key : {"A",
                            "0",
                            "F13",
                            "F24",
                            "`",
                            "\\",
                            "[",
                            "]",
                            ",",
                            "=",
                            "-",
                            ".",
                            "'",
                            ";",
                            "/",
                            "Backspace",
                            "CapsLock",
                            "Enter",
                            "Space",
                            "Tab",
                            "Delete",
                            "End",
                            "Home",
                            "Insert",
                            "PageDown",
                            "PageUp",
                            "PrintScreen",
                            "ScrollLock",
                            "Pause",
                            "Esc",
                            "Up",
                            "Down",
                            "Left",
                            "Right",
                            "NumLock",
                            "Num5",
                            "NumAdd",
                            "NumDecimal",
                            "NumDivide",
                            "NumEnter",
                            "NumEqual",
                            "NumMultiply",
                            "NumSubtract",
                            "VolumeDown",
                            "VolumeUp",
                            "VolumeMute",
                            "MediaPlay",
                            "MediaPause",
                            "MediaPlayPause",
                            "MediaStop",
                            "MediaTrackNext",
                            "MediaTrackPrev"}) {
        EXPECT_TRUE(platform::is_known_key_code(parse_hotkey(key).value().code)) << key;
    }
}

}  // namespace tavrik::tools::window_shortcuts
