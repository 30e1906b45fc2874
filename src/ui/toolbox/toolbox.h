#pragma once

#include <QObject>
#include <QPointer>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/settings_file.h"
#include "tools/preferences/preferences.h"
#include "ui/kit/window_ops.h"
#include "ui/toolbox/chat_state.h"
#include "ui/toolbox/intel_state.h"
#include "ui/toolbox/main_window_pages.h"
#include "ui/toolbox/multibox_state.h"
#include "ui/toolbox/services.h"
#include "ui/toolbox/text_input.h"

class QTimer;

namespace tavrik::ui::reference_dialog {
class DialogState;
}

// The main tool view's state: the nine shared inputs, the multibox, intel and chat
// fields, the child views, the window it reports into, the page shown and its two loops.
// It owns no widget; the pages read it and call its operations.
namespace tavrik::ui::toolbox {

inline constexpr const char* kLogTarget = "tavrik::ui::toolbox";

// The nine shared inputs, in the order they are created.
enum class InputName : std::uint8_t { Logs, Profiles, Channel, Character, Origin, Endpoint, Model, Language, Key };
inline constexpr std::size_t kInputCount = 9;
// "logs", "profiles", "channel", "character", "origin", "endpoint", "model", "language", "key".
const char* input_name(InputName name);

class Toolbox final : public QObject {
    Q_OBJECT
public:
    // Builds the Toolbox for the window (Toolbox::new): reads tools.json and the window
    // shortcuts, creates the child views and the inputs, starts both loops, registers the
    // hotkeys and defers the first client refresh. Never fails: every failure is reported
    // and replaced by defaults.
    static std::unique_ptr<Toolbox> create(QWidget* window, ToolboxServices services);
    // Runs close_previews_on_release.
    ~Toolbox() override;

    // --- Fields, grouped by the feature that owns them ---
    MultiboxState multibox;
    IntelState intel;
    ChatState chat;

    std::array<TextInput*, kInputCount> inputs{};  // by InputName; owned by the Toolbox
    QObject* local_warning = nullptr;              // the local-warning Data
    QObject* ocr_page = nullptr;                   // the recognition page
    QObject* settings_sync = nullptr;              // the settings-sync page
    reference_dialog::DialogState* dialog = nullptr;
    WindowHandle window;                     // where toasts go
    ToolPage page = ToolPage::LocalWarning;  // kept in step with the window's page
    QTimer* tick_task = nullptr;             // toolbox_tick_loop
    QTimer* hotkey_pump_task = nullptr;      // hotkey_pump_loop
    std::uint8_t tick_counter = 0;           // 1, 2, ..., 29, 0, 1, ...
    // What the start found of tools.json, and the record the inputs and switches held then:
    // where the start could not load the file, the first save reads it again and applies
    // the changes made since to what it holds.
    struct PreferencesFile {
        settings_file::FileState state = settings_file::FileState::Loaded;
        tools::preferences::Preferences base;
    } preferences_file;

    TextInput& input(InputName name) const { return *inputs[static_cast<std::size_t>(name)]; }
    const ToolboxServices& services() const { return services_; }
    const ToolboxSeams& seams() const { return services_.seams; }
    const Clock& clock() const { return *services_.clock; }

    // Asks for one redraw of the views after the current update (calls coalesce).
    void notify();

signals:
    // The coalesced redraw.
    void changed();
    // The user must complete the channel-intel settings (OpenChannelSettings).
    void open_channel_settings();

private:
    explicit Toolbox(ToolboxServices services);
    void close_previews_on_release();

    ToolboxServices services_;
    bool notify_pending_ = false;
};

}  // namespace tavrik::ui::toolbox
