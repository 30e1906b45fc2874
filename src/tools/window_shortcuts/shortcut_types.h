#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The records of multibox-shortcuts.json: hotkeys per client key, the cycle and
// show-or-hide-all hotkeys, per-client preview options, notes, the cycle order and the
// preview rectangles. Plain values; the file's reading, writing and the operations on
// them live beside these records.
namespace tavrik::tools::window_shortcuts {

// One client's preview options; a client without an entry behaves as the defaults.
struct ClientOptions {
    bool preview = false;
    bool switchable = true;
    std::optional<bool> allow_drag;  // unset: the record-wide allow_drag applies

    bool operator==(const ClientOptions&) const = default;
};

// One client's preview rectangle in logical pixels.
struct PreviewLayout {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;

    bool operator==(const PreviewLayout&) const = default;
};

// What one hotkey switches: a client's own hotkey, the cycle hotkey ("next") or the
// show-or-hide-all hotkey ("previews").
struct ShortcutTarget {
    enum class Kind { Client, Cycle, Previews };
    Kind kind = Kind::Cycle;
    std::string client_key;  // only for Client

    bool operator==(const ShortcutTarget&) const = default;
};

// The cycle hotkey of a new file. Ctrl+Alt+Left/Right switch desktops in the default
// configurations of openbox, GNOME and Xfce; Ctrl+Alt+PageDown is left free by them and
// by KDE Plasma. A file that names a key keeps it.
inline constexpr std::string_view kDefaultCycleHotkey = "Ctrl+Alt+PageDown";

// The whole file; the member defaults are the defaults of a missing file. Maps are
// keyed by client key and ordered by bytes, as they are written.
struct Preferences {
    std::map<std::string, std::string> clients;  // client key to hotkey text ("" = none)
    std::string next{kDefaultCycleHotkey};
    std::string previews = "Ctrl+Alt+Space";
    bool allow_drag = true;
    std::map<std::string, ClientOptions> options;
    std::map<std::string, std::string> notes;
    std::vector<std::string> order;
    std::map<std::string, PreviewLayout> layouts;
    bool previews_hidden = false;

    bool operator==(const Preferences&) const = default;
};

}  // namespace tavrik::tools::window_shortcuts
