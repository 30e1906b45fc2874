#pragma once

#include <QImage>
#include <QObject>
#include <QTimer>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/settings_file.h"
#include "core/uuid.h"
#include "platform/hotkeys.h"
#include "platform/preview_windows.h"
#include "platform/thumbnails.h"
#include "tools/clients/windows.h"
#include "tools/window_shortcuts/shortcut_types.h"
#include "ui/kit/window_ops.h"

// The Toolbox's multibox fields: window shortcuts and global hotkeys, the game client
// list with focus, thumbnails and preview windows.
namespace tavrik::ui::toolbox {

using tools::clients::ClientWindow;
using tools::window_shortcuts::ShortcutTarget;

// The keyboard focus that the tool page's root follows: asking for it gives that root
// the focus, so that it receives the keys while a shortcut is recorded.
class FocusHandle final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    void focus() { emit focus_requested(); }

signals:
    void focus_requested();
};

struct MultiboxState {
    // --- Window shortcuts and global hotkeys ---
    // Created by the first hotkey registration and kept.
    std::unique_ptr<platform::HotkeyFacility> hotkey_manager;
    // The live settings (bindings, options, notes, order, layouts while previews move).
    tools::window_shortcuts::Preferences window_shortcuts;
    // As last loaded or saved: hotkeys are registered from it, layouts saved against it.
    tools::window_shortcuts::Preferences saved_window_shortcuts;
    std::filesystem::path shortcuts_path;
    // The last shortcut failure: the load error, replaced by a registration error.
    std::optional<std::string> hotkey_error;
    // The binding being recorded; while present, hotkey presses are not acted on.
    std::optional<ShortcutTarget> recording_shortcut;
    FocusHandle* shortcut_focus = nullptr;  // owned by the Toolbox
    std::unordered_map<std::uint32_t, ShortcutTarget> hotkey_targets;
    std::unordered_set<std::uint32_t> pressed_hotkeys;
    // Names this Toolbox in the data of a card drag, so that only its own cards take
    // the drop; random, it tells nothing about the process.
    std::string drag_token = new_uuid_v4();
    // Saved hotkeys that another program holds: left unregistered (tried again at each
    // registration) and reported once while they stay in the set.
    std::unordered_set<std::uint32_t> taken_hotkeys;
    std::unordered_set<std::uint32_t> reported_taken_hotkeys;
    // Open suspensions (the note editor): while not 0, no hotkey is registered.
    std::uint32_t hotkey_suspensions = 0;
    // What the start found of the shortcuts file. Where it did not load, a client refresh
    // does not save over it, and the first save of a change of the user's reads it again:
    // one that parses now takes the changes made since (saved_window_shortcuts is their
    // base), one that does not is set aside, one that cannot be read fails the save.
    settings_file::FileState shortcuts_file = settings_file::FileState::Loaded;
    // The last failure of a commit that a client refresh made, shown once.
    std::optional<std::string> refresh_commit_error;
    // A hotkey pump pass is queued because the facility has events waiting.
    bool hotkey_pass_queued = false;

    // --- Game clients, focus, thumbnails and preview windows ---
    std::vector<ClientWindow> clients;             // as the last successful refresh left them
    std::optional<std::string> client_list_error;  // last shown refresh failure
    bool refresh_in_flight = false;
    std::optional<std::uint32_t> current_client;
    std::optional<ClientWindow> pending_focus;
    bool focus_in_flight = false;
    std::unordered_map<std::uint32_t, QImage> thumbnails;             // by window handle
    std::unordered_map<std::uint32_t, std::string> thumbnail_errors;  // by window handle
    bool capture_in_flight = false;
    std::uint16_t client_grid_columns = 2;
    std::unordered_map<std::uint32_t, WindowHandle> preview_windows;     // by game window handle
    std::unordered_map<std::size_t, WindowHandle> demo_preview_windows;  // by demo index 0 to 5
    bool demo_mode = false;
    std::size_t selected_demo = 0;
    bool previews_hidden = false;
    // Created when the first preview opens.
    std::shared_ptr<platform::ThumbnailHost> thumbnail_host;  // previews hold it too
    std::shared_ptr<platform::PreviewWindowSystem> preview_window_system;
    // Moving previews save their rectangles at most once per interval; the last one is
    // saved when the interval ends (and at quit).
    QTimer* layout_save_timer = nullptr;  // owned by the Toolbox
    bool layout_save_pending = false;
};

}  // namespace tavrik::ui::toolbox
