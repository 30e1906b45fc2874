#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "core/error.h"
#include "tools/clients/windows.h"
#include "tools/logs/chat_message.h"
#include "tools/window_shortcuts/shortcut_types.h"
#include "ui/toolbox/main_window_pages.h"

class QKeyEvent;
class QObject;
class QWidget;

// The places where the Toolbox calls into features that are built beside it: intel
// channels, multibox windows, local warning, chat translation and settings sync. Each
// entry starts as the function of the same name in the application's wiring file
// (ui/app/wiring.cpp), which hands the call to its feature; tests replace entries to
// watch the calls.
namespace tavrik::ui::toolbox {

class Toolbox;
using tools::clients::ClientWindow;

struct ToolboxSeams {
    // --- Intel channels ---
    // The chat-log folder the "logs" input starts with, from the saved one.
    std::function<std::optional<std::filesystem::path>(const std::optional<std::filesystem::path>& saved)>
        default_chat_log_dir;
    // One poll of the chat logs; `start` begins listening, `report_errors` shows a failed
    // scan even when not listening.
    std::function<void(Toolbox&, bool start, bool report_errors)> poll_chat_logs;
    // The messages of a successful poll handed to the chat panel.
    std::function<void(Toolbox&, std::vector<tools::logs::ChatMessage> messages)> hand_chat_messages;

    // --- Multibox windows ---
    std::function<std::filesystem::path()> window_shortcuts_path;
    std::function<Result<tools::window_shortcuts::Preferences>(const std::filesystem::path&)> load_window_shortcuts;
    // Registers the hotkeys of saved_window_shortcuts; a failure goes to hotkey_error.
    std::function<void(Toolbox&)> refresh_global_hotkeys;
    // One pass of the hotkey pump: the focused client, then at most 32 hotkey events.
    std::function<void(Toolbox&)> handle_window_shortcut;
    // Opens, refreshes or closes the preview windows to match the listed clients.
    std::function<void(Toolbox&)> open_client_previews;
    // Writes the preview layouts when they differ from the saved copy.
    std::function<void(Toolbox&)> save_preview_layouts;
    // Key-down on a tool page; true when the key was taken (a shortcut is recorded).
    std::function<bool(Toolbox&, QKeyEvent&)> record_shortcut_key;
    // Steps of a successful client refresh, in this order around the new list:
    // the named game windows handed to the local warning (before the list changes),
    std::function<void(Toolbox&, const std::vector<ClientWindow>& clients)> sync_warning_windows;
    // settings carried over to clients whose key changed (true when one did),
    std::function<bool(Toolbox&, const std::vector<ClientWindow>& clients)> migrate_client_keys;
    // then, with the new list in place, cycle order and default hotkeys of new clients
    // and the end of a recording that a changed key spoiled.
    std::function<void(Toolbox&, bool keys_changed)> settle_client_shortcuts;

    // --- Views built by other features (owned by the Toolbox, released with it) ---
    std::function<QObject*(Toolbox&)> create_local_warning_data;  // the local-warning Data
    std::function<QObject*(Toolbox&)> create_ocr_page;            // the recognition page
    std::function<QObject*(Toolbox&)> create_settings_sync;       // the settings-sync page

    // --- Page contents (the Toolbox's view puts each in its page root) ---
    std::function<QWidget*(Toolbox&, QWidget* parent)> local_warning_view;      // page 0, in a 16 px box
    std::function<QWidget*(Toolbox&, QWidget* parent)> multibox_page;           // page 1
    std::function<QWidget*(Toolbox&, QWidget* parent)> chat_panel;              // page 2
    std::function<QWidget*(Toolbox&, QWidget* parent)> settings_sync_view;      // page 3
    std::function<QWidget*(Toolbox&, QWidget* parent)> channel_intel_settings;  // page 4
    std::function<QWidget*(Toolbox&, QWidget* parent)> channel_intel_page;      // page 6
};

ToolboxSeams default_toolbox_seams();

// The functions each entry starts as.
std::optional<std::filesystem::path> default_chat_log_dir(const std::optional<std::filesystem::path>& saved);
void poll_chat_logs(Toolbox& toolbox, bool start, bool report_errors);
void hand_chat_messages(Toolbox& toolbox, std::vector<tools::logs::ChatMessage> messages);
std::filesystem::path window_shortcuts_path();
Result<tools::window_shortcuts::Preferences> load_window_shortcuts(const std::filesystem::path& path);
void refresh_global_hotkeys(Toolbox& toolbox);
void handle_window_shortcut(Toolbox& toolbox);
void open_client_previews(Toolbox& toolbox);
void save_preview_layouts(Toolbox& toolbox);
bool record_shortcut_key(Toolbox& toolbox, QKeyEvent& event);
void sync_warning_windows(Toolbox& toolbox, const std::vector<ClientWindow>& clients);
bool migrate_client_keys(Toolbox& toolbox, const std::vector<ClientWindow>& clients);
void settle_client_shortcuts(Toolbox& toolbox, bool keys_changed);
QObject* create_local_warning_data(Toolbox& toolbox);
QObject* create_ocr_page(Toolbox& toolbox);
QObject* create_settings_sync(Toolbox& toolbox);
QWidget* local_warning_view(Toolbox& toolbox, QWidget* parent);
QWidget* multibox_page(Toolbox& toolbox, QWidget* parent);
QWidget* chat_panel(Toolbox& toolbox, QWidget* parent);
QWidget* settings_sync_view(Toolbox& toolbox, QWidget* parent);
QWidget* channel_intel_settings(Toolbox& toolbox, QWidget* parent);
QWidget* channel_intel_page(Toolbox& toolbox, QWidget* parent);

}  // namespace tavrik::ui::toolbox
