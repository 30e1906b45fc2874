#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/hotkeys.h"
#include "tools/window_shortcuts/shortcut_types.h"

// The record operations several pages share: one binding, the cycle order after a drag,
// the table of hotkeys to register, and the names of targets and clients.
namespace tavrik::tools::window_shortcuts {

inline constexpr std::string_view kDuplicateHotkey = "快捷键重复 · ";
inline constexpr std::string_view kTitlePrefix = "EVE - ";

// The text form of a target used in element ids: "Cycle", "Previews" or
// Client("<key as a string literal>").
std::string target_text(const ShortcutTarget& target);

// The hotkey text a target is bound to ("" when a client has no entry).
std::string binding_of(const Preferences& preferences, const ShortcutTarget& target);
// Sets a target's hotkey text; an empty text is stored too.
void set_shortcut_binding(Preferences& preferences, const ShortcutTarget& target, std::string text);

// Rearranges `order` after `dragged` was dropped on `target` among the listed keys.
void move_client_before(Preferences& preferences, const std::vector<std::string>& listed, const std::string& dragged,
                        const std::string& target);

struct UsedHotkey {
    platform::Hotkey hotkey;
    ShortcutTarget target;

    bool operator==(const UsedHotkey&) const = default;
};
using HotkeyTable = std::map<std::uint32_t, UsedHotkey>;

// Every hotkey to register by identity: clients (by key) unless not switchable, then
// next and previews; empty texts bind nothing. The first invalid text ends it with
// "无效快捷键 · <text>", a second binding of one identity with "快捷键重复 · <text>".
Result<HotkeyTable> collect_used_hotkeys(const Preferences& preferences);

// A rectangle that may be stored and used as a preview layout: finite, 180 to 960 wide
// and 60 to 720 high.
bool layout_in_range(const PreviewLayout& layout);

// The options a client key stands for (the defaults when it has no entry).
ClientOptions options_of(const Preferences& preferences, const std::string& key);
// A client's own allow_drag when set, else the record-wide one.
bool effective_drag(const Preferences& preferences, const std::string& key);
// The key with every leading "EVE - " removed.
std::string strip_title_prefix(std::string_view key);
// The name, followed by " · <note>" when the key has a note that is not empty.
std::string client_display_name(const std::map<std::string, std::string>& notes, const std::string& key);

}  // namespace tavrik::tools::window_shortcuts
