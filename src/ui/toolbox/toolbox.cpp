#include "ui/toolbox/toolbox.h"

#include <QTimer>
#include <cstdlib>
#include <cstring>

#include "core/error_text.h"
#include "core/log.h"
#include "tools/preferences/preferences.h"
#include "tools/window_shortcuts/shortcuts_file.h"
#include "ui/kit/reference_dialog.h"
#include "ui/kit/user_error.h"
#include "ui/toolbox/helpers.h"
#include "ui/toolbox/jobs.h"
#include "ui/toolbox/settings_actions.h"

namespace tavrik::ui::toolbox {

namespace {

struct InputSpec {
    InputName name;
    const char* id;
    const char* placeholder;
};

// In creation order.
constexpr InputSpec kInputs[kInputCount] = {
    {InputName::Logs, "logs", "选择 EVE / logs / Chatlogs 目录"},
    {InputName::Profiles, "profiles", "选择 CCP / EVE 配置根目录"},
    {InputName::Channel, "channel", "频道名称"},
    {InputName::Character, "character", "全部角色"},
    {InputName::Origin, "origin", "输入英文星系名"},
    {InputName::Endpoint, "endpoint", "https://api.openai.com/v1"},
    {InputName::Model, "model", "模型名称"},
    {InputName::Language, "language", "目标语言"},
    {InputName::Key, "key", "仅本次运行有效"},
};

QString qtext(const std::string& text) { return QString::fromStdString(text); }

// Takes a child view built by another feature into the Toolbox's ownership.
QObject* adopt(QObject* view, Toolbox* owner) {
    if (view != nullptr && view->parent() == nullptr) view->setParent(owner);
    return view;
}

bool demo_requested() {
    const char* value = std::getenv("TAVRIK_DEMO");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

}  // namespace

const char* input_name(InputName name) { return kInputs[static_cast<std::size_t>(name)].id; }

Toolbox::Toolbox(ToolboxServices services) : services_(std::move(services)) { setObjectName("toolbox-state"); }

std::unique_ptr<Toolbox> Toolbox::create(QWidget* window, ToolboxServices services) {
    std::unique_ptr<Toolbox> toolbox(new Toolbox(std::move(services)));
    Toolbox& t = *toolbox;
    t.window = window;
    const ToolboxSeams& seams = t.seams();

    // 1. Tool preferences: a broken file is logged whole and toasted as its own message, with
    // the Chinese phrase of its cause ("无法读取 …：不是普通文件") so that the user learns why.
    tools::preferences::Preferences preferences;
    const auto loaded = tools::preferences::load_preferences();
    if (loaded) {
        preferences = *loaded;
    } else {
        log::error(kLogTarget, "failed to load toolbox preferences", {{"error", loaded.error().full_text()}});
        queue_toolbox_notification(t, ToastKind::Error, qtext(user_text(loaded.error().message(), loaded.error())));
    }

    // 2 to 5. The child views.
    t.local_warning = adopt(seams.create_local_warning_data(t), &t);
    t.ocr_page = adopt(seams.create_ocr_page(t), &t);
    t.dialog = new reference_dialog::DialogState(&t);
    t.settings_sync = adopt(seams.create_settings_sync(t), &t);

    // 6. The nine inputs, and what a save takes as the file's record where it did not load.
    for (std::size_t i = 0; i < kInputCount; ++i) {
        const InputSpec& spec = kInputs[i];
        t.inputs[i] = new TextInput(spec.id, spec.placeholder, spec.name == InputName::Key, &t);
    }
    show_preferences(t, preferences);
    if (!loaded) {
        using State = settings_file::FileState;
        t.preferences_file.state = tools::preferences::is_damaged(loaded.error()) ? State::Damaged : State::Unreadable;
        t.preferences_file.base = preferences_from_inputs(t);
    }

    // 7. A new endpoint makes the key typed for the old one useless.
    TextInput* key = &t.input(InputName::Key);
    QObject::connect(&t.input(InputName::Endpoint), &TextInput::text_changed, key, [key] {
        if (!key->text().isEmpty()) key->clear();
    });

    // 8, 9. The loops.
    t.tick_task = new QTimer(&t);
    t.tick_task->setInterval(static_cast<int>(t.services_.tick_period.count()));
    QObject::connect(t.tick_task, &QTimer::timeout, &t, [&t] { toolbox_tick_loop_pass(t); });
    t.tick_task->start();
    t.hotkey_pump_task = new QTimer(&t);
    t.hotkey_pump_task->setInterval(static_cast<int>(t.services_.hotkey_pump_period.count()));
    QObject::connect(t.hotkey_pump_task, &QTimer::timeout, &t, [&t] { hotkey_pump_loop_pass(t); });
    t.hotkey_pump_task->start();

    // 10. close_previews_on_release runs in the destructor.

    // 11 to 13. Window shortcuts: a file that did not load gives the defaults and is left
    // alone until a save.
    auto& m = t.multibox;
    m.shortcuts_path = seams.window_shortcuts_path();
    if (auto shortcuts = seams.load_window_shortcuts(m.shortcuts_path)) {
        m.window_shortcuts = std::move(*shortcuts);
    } else {
        m.window_shortcuts = {};
        m.hotkey_error = user_error_text(shortcuts.error()).toStdString();
        using State = settings_file::FileState;
        m.shortcuts_file = tools::window_shortcuts::is_damaged(shortcuts.error()) ? State::Damaged : State::Unreadable;
    }
    m.shortcut_focus = new FocusHandle(&t);
    m.saved_window_shortcuts = m.window_shortcuts;
    m.previews_hidden = m.window_shortcuts.previews_hidden;

    // 14. The rest.
    m.demo_mode = demo_requested();

    // 15, 16. Hotkeys; a registration failure replaces a load failure's message.
    seams.refresh_global_hotkeys(t);
    if (m.hotkey_error) queue_toolbox_notification(t, ToastKind::Error, qtext(*m.hotkey_error));

    // 17. Fill the client list right after start-up.
    defer_toolbox_update(t, &initial_client_refresh);
    return toolbox;
}

Toolbox::~Toolbox() { close_previews_on_release(); }

void Toolbox::close_previews_on_release() {
    tick_task->stop();
    hotkey_pump_task->stop();
    seams().save_preview_layouts(*this);
    auto close = [](const WindowHandle& window) {
        if (!window) return;  // already gone
        if (!window->close()) {
            log::warn(kLogTarget, "failed to close client preview", {{"error", "the window refused to close"}});
        }
    };
    for (const auto& [handle, window] : multibox.preview_windows) close(window);
    for (const auto& [index, window] : multibox.demo_preview_windows) close(window);
    if (intel.overlay_window) close(*intel.overlay_window);
}

void Toolbox::notify() {
    if (notify_pending_) return;
    notify_pending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            notify_pending_ = false;
            emit changed();
        },
        Qt::QueuedConnection);
}

}  // namespace tavrik::ui::toolbox
