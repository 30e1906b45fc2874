// Key names of hotkeys and their X keysyms, the canonical hotkey text, and the
// in-memory hotkey facility.
#include "platform/hotkeys.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_hotkeys.h"
#include "platform/x11/key_codes.h"

namespace tavrik::platform {
namespace {

// The names are spelled out here instead of being taken from the table under test, so one dropped
// from the table fails by name. Letters, digits and function keys follow a pattern and are added
// by the loops below.
TEST(KeyCodes, EveryAcceptedKeyNameHasAKeysym) {
    std::vector<std::string> codes = {"Backquote",
                                      "Backslash",
                                      "BracketLeft",
                                      "BracketRight",
                                      "Comma",
                                      "Equal",
                                      "Minus",
                                      "Period",
                                      "Quote",
                                      "Semicolon",
                                      "Slash",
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
                                      "Escape",
                                      "ArrowUp",
                                      "ArrowDown",
                                      "ArrowLeft",
                                      "ArrowRight",
                                      "NumLock",
                                      "NumpadAdd",
                                      "NumpadDecimal",
                                      "NumpadDivide",
                                      "NumpadEnter",
                                      "NumpadEqual",
                                      "NumpadMultiply",
                                      "NumpadSubtract",
                                      "AudioVolumeDown",
                                      "AudioVolumeUp",
                                      "AudioVolumeMute",
                                      "MediaPlay",
                                      "MediaPause",
                                      "MediaPlayPause",
                                      "MediaStop",
                                      "MediaTrackNext",
                                      "MediaTrackPrevious"};
    for (char c = 'A'; c <= 'Z'; ++c) codes.push_back(std::string("Key") + c);
    // The digit row and the number pad have separate names, and so separate hotkeys, for the same
    // digit.
    for (char c = '0'; c <= '9'; ++c) {
        codes.push_back(std::string("Digit") + c);
        codes.push_back(std::string("Numpad") + c);
    }
    for (int f = 1; f <= 24; ++f) codes.push_back("F" + std::to_string(f));
    for (const auto& code : codes) EXPECT_TRUE(is_known_key_code(code)) << code;
}

// Letters map to the lower-case character, since X gives printable Latin-1 keys their character
// code. Function keys are consecutive: F24 is 0xffbe + 23 = 0xffd5. The refused names show that
// the match is exact: case matters, "F01" is not F1, nothing may follow the letter, and a modifier
// such as ShiftLeft is no key of its own.
TEST(KeyCodes, MapsToTheXKeysyms) {
    struct Case {
        std::string code;
        std::optional<std::uint32_t> keysym;
    };
    const Case cases[] = {
        {"KeyA", 'a'},
        {"KeyZ", 'z'},
        {"Digit0", '0'},
        {"Digit9", '9'},
        {"F1", 0xffbe},
        {"F12", 0xffc9},
        {"F24", 0xffd5},
        {"Numpad0", 0xffb0},
        {"Numpad9", 0xffb9},
        {"ArrowRight", 0xff53},
        {"Space", 0x20},
        {"Escape", 0xff1b},
        {"AudioVolumeUp", 0x1008ff13},
        {"F25", std::nullopt},
        {"F0", std::nullopt},
        {"F01", std::nullopt},
        {"Keya", std::nullopt},
        {"KeyAB", std::nullopt},
        {"Digit", std::nullopt},
        {"", std::nullopt},
        {"ShiftLeft", std::nullopt},
        {"ARROWRIGHT", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(x11::keysym_for_code(c.code), c.keysym) << c.code;
}

// Modifiers are bits in one number, so the order in which they were combined is lost and the text
// has to impose its own. Equal hotkeys therefore give equal texts. Without modifiers there is no
// leading plus sign.
TEST(HotkeyText, NamesTheModifiersInFixedOrder) {
    EXPECT_EQ(hotkey_text({kSuper | kAlt | kControl | kShift, "ArrowRight"}), "shift+control+alt+super+ArrowRight");
    EXPECT_EQ(hotkey_text({kAlt | kControl, "Space"}), "control+alt+Space");
    EXPECT_EQ(hotkey_text({0, "F5"}), "F5");
}

TEST(FakeHotkeys, BehavesLikeTheDesktopFacility) {
    fake::FakeHotkeyFacility facility;
    const Hotkey cycle{kControl | kAlt, "ArrowRight"};
    ASSERT_TRUE(facility.register_hotkey(1, cycle));
    EXPECT_EQ(facility.register_hotkey(2, cycle).error().full_text(),
              "HotKey already registered: control+alt+ArrowRight");
    // The text is the same whether this facility or another program holds the combination, so only
    // the cause tells them apart: Unknown for our own, HotkeyTaken for the one held elsewhere
    // below.
    EXPECT_EQ(facility.register_hotkey(2, cycle).error().cause(), ErrorCause::Unknown);  // held by us
    facility.hold_elsewhere({0, "F5"});
    EXPECT_EQ(facility.register_hotkey(3, {0, "F5"}).error().full_text(), "HotKey already registered: F5");
    EXPECT_EQ(facility.register_hotkey(3, {0, "F5"}).error().cause(), ErrorCause::HotkeyTaken);
    // F25 is not an accepted name at all, whereas F13 below is accepted but made absent from the
    // keyboard. Both give the cause UnknownKey.
    EXPECT_EQ(facility.register_hotkey(4, {0, "F25"}).error().full_text(), "Unknown VKCode for F25");
    EXPECT_EQ(facility.register_hotkey(4, {0, "F25"}).error().cause(), ErrorCause::UnknownKey);
    facility.lack_key("F13");
    EXPECT_EQ(facility.register_hotkey(4, {0, "F13"}).error().cause(), ErrorCause::UnknownKey);

    // The second press comes without a release between, as a held key repeats, and yields no event
    // of its own. F6 was never registered and yields none either, so the queue holds one press and
    // one release, both under number 1.
    facility.press(cycle);
    facility.press(cycle);
    facility.release(cycle);
    facility.press({0, "F6"});
    EXPECT_EQ(facility.take_event(), (HotkeyEvent{1, true}));
    EXPECT_EQ(facility.take_event(), (HotkeyEvent{1, false}));
    EXPECT_EQ(facility.take_event(), std::nullopt);

    // A hotkey is given up by its number, but the error names the combination, so the facility has
    // to remember what was registered.
    facility.refuse_unregister(1);
    EXPECT_EQ(facility.unregister_hotkey(1).error().full_text(), "Failed to unregister hotkey: control+alt+ArrowRight");
    // Only the one successful registration is recorded; the refused ones and the failed removal
    // leave no trace.
    EXPECT_EQ(facility.calls(), std::vector<std::string>{"+1"});
}

}  // namespace
}  // namespace tavrik::platform
