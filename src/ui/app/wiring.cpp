#include <QThreadPool>
#include <QVBoxLayout>
#include <QWidget>

#include "core/data_dir.h"
#include "platform/game_folders.h"
#include "platform/platform.h"
#include "tools/logs/chat_log_dir.h"
#include "tools/window_shortcuts/shortcuts_file.h"
#include "ui/intel/intel_page.h"
#include "ui/intel/intel_poll.h"
#include "ui/intel/intel_services.h"
#include "ui/intel/settings.h"
#include "ui/local_warning/seams.h"
#include "ui/multibox/client_refresh.h"
#include "ui/multibox/hotkeys.h"
#include "ui/multibox/multibox_page.h"
#include "ui/multibox/open_previews.h"
#include "ui/multibox/recorder.h"
#include "ui/multibox/shortcut_settings.h"
#include "ui/settings_sync/sync_page.h"
#include "ui/toolbox/seams.h"
#include "ui/toolbox/services.h"
#include "ui/toolbox/toolbox.h"
#include "ui/translation/chat_actions.h"
#include "ui/translation/chat_panel.h"

// The one place that hands each tool to the Toolbox: the program's own services and
// the function behind every seam.
namespace tavrik::ui::toolbox {

namespace {

QWidget* empty_page(const char* id, QWidget* parent) {
    auto* page = new QWidget(parent);
    page->setObjectName(id);
    return page;
}

}  // namespace

ToolboxServices default_toolbox_services() {
    ToolboxServices services;
    services.clock = std::shared_ptr<const Clock>(&system_clock(), [](const Clock*) {});
    services.window_system = platform::window_system();
    services.job_pool = QThreadPool::globalInstance();
    services.folder_picker = std::make_shared<DialogFolderPicker>();
    services.audio = platform::audio_output();
    services.speaker = intel::default_speaker(services.audio);
    services.game_api = intel::default_game_api();
    services.create_hotkey_facility = &platform::create_hotkey_facility;
    services.create_thumbnail_host = &platform::create_thumbnail_host;
    services.create_preview_window_system = &platform::create_preview_window_system;
    return services;
}

ToolboxSeams default_toolbox_seams() {
    ToolboxSeams s;
    s.default_chat_log_dir = &default_chat_log_dir;
    s.poll_chat_logs = &poll_chat_logs;
    s.hand_chat_messages = &hand_chat_messages;
    s.window_shortcuts_path = &window_shortcuts_path;
    s.load_window_shortcuts = &load_window_shortcuts;
    s.refresh_global_hotkeys = &refresh_global_hotkeys;
    s.handle_window_shortcut = &handle_window_shortcut;
    s.open_client_previews = &open_client_previews;
    s.save_preview_layouts = &save_preview_layouts;
    s.record_shortcut_key = &record_shortcut_key;
    s.sync_warning_windows = &sync_warning_windows;
    s.migrate_client_keys = &migrate_client_keys;
    s.settle_client_shortcuts = &settle_client_shortcuts;
    s.create_local_warning_data = &create_local_warning_data;
    s.create_ocr_page = &create_ocr_page;
    s.create_settings_sync = &create_settings_sync;
    s.local_warning_view = &local_warning_view;
    s.multibox_page = &multibox_page;
    s.chat_panel = &chat_panel;
    s.settings_sync_view = &settings_sync_view;
    s.channel_intel_settings = &channel_intel_settings;
    s.channel_intel_page = &channel_intel_page;
    return s;
}

// The saved chat-log folder when it exists, else the game's EVE/logs/Chatlogs below the
// desktop's documents folder or a Wine/Proton prefix's Documents, else the saved text.
std::optional<std::filesystem::path> default_chat_log_dir(const std::optional<std::filesystem::path>& saved) {
    return tools::logs::default_chat_log_dir(saved, *platform::game_folders());
}

// Scans the chat logs in a job, tracks the Local systems and, while listening, raises
// alerts (with its completion).
void poll_chat_logs(Toolbox& toolbox, bool start, bool report_errors) { intel::poll_chat_logs(toolbox, start, report_errors); }

// Chat translation: the chat panel takes the messages (its filters and translations
// follow them).
void hand_chat_messages(Toolbox& toolbox, std::vector<tools::logs::ChatMessage> messages) {
    toolbox_chat::apply_chat_messages(toolbox, std::move(messages));
}

std::filesystem::path window_shortcuts_path() { return tools::window_shortcuts::window_shortcuts_path(); }

// Multibox windows: reads multibox-shortcuts.json.
Result<tools::window_shortcuts::Preferences> load_window_shortcuts(const std::filesystem::path& path) {
    return tools::window_shortcuts::load_window_shortcuts(path);
}

// Multibox windows: registers the hotkeys of saved_window_shortcuts through hotkey_manager
// (created with services().create_hotkey_facility at the first registration) and fills
// hotkey_targets; a failure's message goes to hotkey_error.
void refresh_global_hotkeys(Toolbox& toolbox) { toolbox_shortcuts::refresh_global_hotkeys(toolbox); }

// Multibox windows: notes a newly focused game client, then acts on at most 32 hotkey
// events.
void handle_window_shortcut(Toolbox& toolbox) { toolbox_shortcuts::handle_window_shortcut(toolbox); }

// Multibox windows: opens, refreshes or closes the preview windows (native or demo).
void open_client_previews(Toolbox& toolbox) { toolbox_shortcuts::open_client_previews(toolbox); }

// Multibox windows: writes the live preview layouts when they differ from the saved copy.
void save_preview_layouts(Toolbox& toolbox) { toolbox_shortcuts::save_preview_layouts(toolbox); }

// Multibox windows: turns a key press into a hotkey while a shortcut is recorded.
bool record_shortcut_key(Toolbox& toolbox, QKeyEvent& event) {
    return toolbox_shortcuts::record_shortcut_key(toolbox, event);
}

// Local warning: its Data gets the clients titled "EVE - " and a name.
void sync_warning_windows(Toolbox& toolbox, const std::vector<ClientWindow>& clients) {
    local_warning::sync_warning_windows(toolbox, clients);
}

// Multibox windows: carries a client's settings over when its key changes (login).
bool migrate_client_keys(Toolbox& toolbox, const std::vector<ClientWindow>& clients) {
    return toolbox_shortcuts::migrate_client_keys(toolbox, clients);
}

// Multibox windows: new clients join the cycle order with a default hotkey; a recording
// spoiled by a changed key ends.
void settle_client_shortcuts(Toolbox& toolbox, bool keys_changed) {
    toolbox_shortcuts::settle_client_shortcuts(toolbox, keys_changed);
}

// Local warning: the Data model with its 2-second Local-systems loop.
QObject* create_local_warning_data(Toolbox& toolbox) { return local_warning::create_local_warning_data(toolbox); }

// Local warning: the recognition page with its 1-second scheduler.
QObject* create_ocr_page(Toolbox& toolbox) { return local_warning::create_ocr_page(toolbox); }

// Settings sync: the page, which starts loading the game's characters at once.
QObject* create_settings_sync(Toolbox& toolbox) {
    auto services = settings_sync::SyncServices::system();
    if (toolbox.services().job_pool) services.pool = toolbox.services().job_pool;
    return settings_sync::create_settings_sync(toolbox.dialog, std::move(services), &toolbox);
}

// Local warning: the recognition page's view.
QWidget* local_warning_view(Toolbox& toolbox, QWidget* parent) {
    return local_warning::local_warning_view(toolbox, parent);
}

// Multibox windows: header, shortcut bar with the arrangement bar, and the client grid.
QWidget* multibox_page(Toolbox& toolbox, QWidget* parent) {
    return toolbox_shortcuts::render_multibox_page(toolbox, parent);
}

// Chat translation: the chat panel.
QWidget* chat_panel(Toolbox& toolbox, QWidget* parent) { return toolbox_chat::render_chat_panel(toolbox, parent); }

// Settings sync: the page's view.
QWidget* settings_sync_view(Toolbox& toolbox, QWidget* parent) {
    QWidget* page = empty_page("tool-settings-sync-view", parent);
    if (auto* sync = qobject_cast<settings_sync::SettingsSync*>(toolbox.settings_sync)) {
        auto* layout = new QVBoxLayout(page);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new settings_sync::SettingsSyncPage(sync, page));
    }
    return page;
}

// Channel intel: its settings form on the settings page.
QWidget* channel_intel_settings(Toolbox& toolbox, QWidget* parent) {
    return toolbox_settings::render_channel_intel_settings(toolbox, parent);
}

// Toolbar, alert tabs and the alert table.
QWidget* channel_intel_page(Toolbox& toolbox, QWidget* parent) { return intel::render_channel_intel_page(toolbox, parent); }

}  // namespace tavrik::ui::toolbox
