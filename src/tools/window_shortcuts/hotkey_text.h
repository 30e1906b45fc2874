#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/hotkeys.h"

// The hotkey texts of multibox-shortcuts.json ("Ctrl+Alt+Right", "F5", "shift + keya")
// and the 32-bit identity under which a hotkey is registered: the modifier bits and the
// index of the key in the fixed key table, so that two texts naming the same
// combination share one identity.
namespace tavrik::tools::window_shortcuts {

inline constexpr std::string_view kInvalidHotkey = "无效快捷键 · ";

// The hotkey a text names, its key given by its code name ("KeyA", "ArrowRight"), or
// "无效快捷键 · <text>" with the reason as its cause. The empty text is invalid.
Result<platform::Hotkey> parse_hotkey(std::string_view text);

// The identity of a hotkey that parse_hotkey gave: modifiers in bits 16 to 19, the key's
// index in the key table plus one in the low bits. Never 0 for a parsed hotkey.
std::uint32_t hotkey_identity(const platform::Hotkey& hotkey);
// The hotkey of an identity; nullopt for a number that is no identity.
std::optional<platform::Hotkey> hotkey_of_identity(std::uint32_t identity);

}  // namespace tavrik::tools::window_shortcuts
