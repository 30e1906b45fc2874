/*
 * Builds the text in a fixed modifier order, so equal combinations give equal text: modifiers 6
 * with "KeyA" give "control+alt+KeyA".
 */
#include "platform/hotkeys.h"

namespace tavrik::platform {

std::string hotkey_text(const Hotkey& hotkey) {
    std::string text;
    if (hotkey.modifiers & kShift) text += "shift+";
    if (hotkey.modifiers & kControl) text += "control+";
    if (hotkey.modifiers & kAlt) text += "alt+";
    if (hotkey.modifiers & kSuper) text += "super+";
    return text + hotkey.code;
}

}  // namespace tavrik::platform
