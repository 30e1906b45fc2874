/*
 * Turns key presses into hotkey text and stores it as the binding of the target being recorded.
 * The running recording is shared state, recording_shortcut in the toolbox's multibox part. A
 * click sets it once the registered hotkeys are released. The key handler then names each key and
 * passes it on to be bound, to clear the binding or to cancel. The recorder buttons reread that
 * state at each changed signal, so they follow a recording that another button or a key press
 * ended.
 */
#include "ui/multibox/recorder.h"

#include <QKeyEvent>
#include <array>

#include "platform/platform.h"
#include "tools/window_shortcuts/hotkey_text.h"
#include "tools/window_shortcuts/shortcut_ops.h"
#include "ui/multibox/hotkeys.h"
#include "ui/multibox/shortcut_settings.h"
#include "ui/toolbox/helpers.h"

namespace tavrik::ui::toolbox_shortcuts {

namespace ws = tools::window_shortcuts;

namespace {

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty: an empty text matches at every position and the loop
// would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// Does nothing when no error is set, so callers can run it on success and failure alike.
void show_hotkey_error(toolbox::Toolbox& toolbox) {
    const auto& error = toolbox.multibox.hotkey_error;
    if (error) toolbox::queue_toolbox_notification(toolbox, ToastKind::Error, QString::fromStdString(*error));
}

// The name of a key from the toolkit's key value, for keys whose key code is unknown:
// a shifted symbol of the US layout gives its unshifted key.
std::optional<std::string> name_of_qt_key(int key) {
    // Letter, digit and function key values are contiguous, so the offset gives the name: Key_C is
    // Key_A + 2 and becomes 'a' + 2, "c".
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return std::string(1, char('a' + (key - Qt::Key_A)));
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return std::string(1, char('0' + (key - Qt::Key_0)));
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return "f" + std::to_string(key - Qt::Key_F1 + 1);
    // The array size must equal the number of rows: a spare row would pair key 0 with a null name.
    // Shift+Tab arrives as Key_Backtab, so both tab keys share one name.
    static const std::array<std::pair<int, const char*>, 56> kNames = {{
        {Qt::Key_Exclam, "1"},
        {Qt::Key_At, "2"},
        {Qt::Key_NumberSign, "3"},
        {Qt::Key_Dollar, "4"},
        {Qt::Key_Percent, "5"},
        {Qt::Key_AsciiCircum, "6"},
        {Qt::Key_Ampersand, "7"},
        {Qt::Key_Asterisk, "8"},
        {Qt::Key_ParenLeft, "9"},
        {Qt::Key_ParenRight, "0"},
        {Qt::Key_Underscore, "-"},
        {Qt::Key_Plus, "="},
        {Qt::Key_BraceLeft, "["},
        {Qt::Key_BraceRight, "]"},
        {Qt::Key_Bar, "\\"},
        {Qt::Key_Colon, ";"},
        {Qt::Key_QuoteDbl, "'"},
        {Qt::Key_Less, ","},
        {Qt::Key_Greater, "."},
        {Qt::Key_Question, "/"},
        {Qt::Key_AsciiTilde, "`"},
        {Qt::Key_QuoteLeft, "`"},
        {Qt::Key_Minus, "-"},
        {Qt::Key_Equal, "="},
        {Qt::Key_BracketLeft, "["},
        {Qt::Key_BracketRight, "]"},
        {Qt::Key_Backslash, "\\"},
        {Qt::Key_Semicolon, ";"},
        {Qt::Key_Apostrophe, "'"},
        {Qt::Key_Comma, ","},
        {Qt::Key_Period, "."},
        {Qt::Key_Slash, "/"},
        {Qt::Key_Space, "space"},
        {Qt::Key_Backspace, "backspace"},
        {Qt::Key_Tab, "tab"},
        {Qt::Key_Backtab, "tab"},
        {Qt::Key_Return, "enter"},
        {Qt::Key_Enter, "enter"},
        {Qt::Key_Escape, "escape"},
        {Qt::Key_Delete, "delete"},
        {Qt::Key_Home, "home"},
        {Qt::Key_End, "end"},
        {Qt::Key_PageUp, "pageup"},
        {Qt::Key_PageDown, "pagedown"},
        {Qt::Key_Insert, "insert"},
        {Qt::Key_Left, "left"},
        {Qt::Key_Right, "right"},
        {Qt::Key_Up, "up"},
        {Qt::Key_Down, "down"},
        {Qt::Key_Print, "printscreen"},
        {Qt::Key_ScrollLock, "scrolllock"},
        {Qt::Key_Pause, "pause"},
        {Qt::Key_CapsLock, "capslock"},
        {Qt::Key_NumLock, "numlock"},
        {Qt::Key_Shift, "shift"},
        {Qt::Key_Control, "control"},
    }};
    for (const auto& [qt, name] : kNames) {
        if (qt == key) return std::string(name);
    }
    // The names returned here must also be in is_lone_modifier(), or pressing such a key alone
    // would be recorded as a hotkey.
    switch (key) {
        case Qt::Key_Alt:
        case Qt::Key_AltGr:
            return "alt";
        case Qt::Key_Meta:
            return "meta";
        case Qt::Key_Super_L:
        case Qt::Key_Super_R:
            return "command";
        default:
            return std::nullopt;
    }
}

// Meant for keys that carry the keypad modifier. A keypad key without an entry, such as an arrow,
// gives nullopt and key_name() goes on with its other sources.
std::optional<std::string> numpad_name(int key) {
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return "numpad" + std::to_string(key - Qt::Key_0);
    switch (key) {
        case Qt::Key_Plus:
            return "numpadadd";
        case Qt::Key_Minus:
            return "numpadsubtract";
        case Qt::Key_Asterisk:
            return "numpadmultiply";
        case Qt::Key_Slash:
            return "numpaddivide";
        case Qt::Key_Period:
        case Qt::Key_Comma:
            return "numpaddecimal";
        case Qt::Key_Enter:
            return "numpadenter";
        case Qt::Key_Equal:
            return "numpadequal";
        default:
            return std::nullopt;
    }
}

bool is_lone_modifier(const std::string& name) {
    return name == "alt" || name == "shift" || name == "control" || name == "command" || name == "meta";
}

}  // namespace

// The order of the pairs matters: with "Left" before "ArrowLeft", the text "ArrowLeft" would
// become "Arrow←". Prefixes are dropped, so "KeyA" shows as "A" and "Digit1" as "1".
std::string hotkey_label(const std::string& text) {
    std::string out = text;
    for (const auto& [from, to] : {std::pair{"ArrowLeft", "←"},
                                   {"ArrowRight", "→"},
                                   {"Left", "←"},
                                   {"Right", "→"},
                                   {"PageDown", "PgDn"},
                                   {"PageUp", "PgUp"},
                                   {"Space", "空格"},
                                   {"Digit", ""},
                                   {"Key", ""}}) {
        replace_all(out, from, to);
    }
    std::string joined;
    std::size_t start = 0;
    // Copies the parts between plus signs and puts a spaced plus between them. A text without a
    // plus is copied whole, and an empty one stays empty.
    while (true) {
        const std::size_t plus = out.find('+', start);
        joined += out.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
        if (plus == std::string::npos) break;
        joined += " + ";
        start = plus + 1;
    }
    return joined;
}

std::optional<std::string> key_name(const QKeyEvent& event) {
    // The keypad comes first, so that its 7 is named "numpad7" and not "7" like the key in the
    // digit row.
    if (event.modifiers() & Qt::KeypadModifier) {
        if (auto name = numpad_name(event.key())) return name;
    }
    // The scan code stands for the physical key, so Shift does not change it. The toolkit's value
    // is the last resort because its symbol table assumes a US layout.
    if (auto name = platform::unshifted_key_name(event.nativeScanCode())) return name;
    return name_of_qt_key(event.key());
}

// A click on the target being recorded stops the recording and registers the hotkeys again. A
// click on another target moves the recording there without an explicit stop.
void toggle_shortcut_recording(toolbox::Toolbox& toolbox, const ShortcutTarget& target) {
    auto& m = toolbox.multibox;
    // Cleared first, so that the toast at the end shows an error of this click and not an older
    // one.
    m.hotkey_error.reset();
    if (m.recording_shortcut == target) {
        m.recording_shortcut.reset();
        toolbox.seams().refresh_global_hotkeys(toolbox);
    } else {
        // Nothing registered, so that pressing a bound combination records it.
        Preferences none;
        none.next.clear();
        none.previews.clear();
        // The recording starts only once the release has succeeded. If it fails,
        // recording_shortcut stays as it was and the error is shown.
        if (auto released = apply_global_hotkeys(toolbox, none); released) {
            m.recording_shortcut = target;
            // The recorder button takes no focus itself, so the focus is moved explicitly for the
            // next key press to arrive.
            m.shortcut_focus->focus();
        } else {
            m.hotkey_error = shown_text(released.error());
        }
    }
    show_hotkey_error(toolbox);
    toolbox.notify();
}

// Returns true for each key while a recording runs, also for a rejected one, so that the caller
// treats it as handled. A rejected key leaves the recording running and the user can press
// another.
bool record_key_press(toolbox::Toolbox& toolbox, const KeyPress& press) {
    auto& m = toolbox.multibox;
    if (!m.recording_shortcut) return false;
    if (is_lone_modifier(press.name)) return true;
    m.hotkey_error.reset();
    const ShortcutTarget target = *m.recording_shortcut;
    const bool no_modifier = !press.control && !press.alt && !press.shift && !press.platform;
    // Modifiers are not looked at here, so Ctrl+Escape cancels too and no combination with Escape
    // can be recorded.
    if (press.name == "escape") {
        m.recording_shortcut.reset();
        toolbox.seams().refresh_global_hotkeys(toolbox);
    } else if ((press.name == "backspace" || press.name == "delete") && no_modifier) {
        // An empty text clears the binding. With a modifier held, Backspace and Delete are
        // recorded like other keys. The commit ends the recording and notifies by itself, hence
        // the early return.
        ws::set_shortcut_binding(m.window_shortcuts, target, std::string());
        commit_shortcut_settings(toolbox);
        return true;
    } else {
        // The fixed order of the modifiers gives one text per combination: Shift and Ctrl held
        // with "a" give "Ctrl+Shift+a", whichever was pressed first.
        std::string text;
        if (press.control) text += "Ctrl+";
        if (press.alt) text += "Alt+";
        if (press.platform) text += "Cmd+";
        if (press.shift) text += "Shift+";
        text += press.name;
        if (auto parsed = ws::parse_hotkey(text); !parsed) {
            m.hotkey_error = parsed.error().message();
        } else {
            // The check works on a whole record, so the new text is set first and the previous one
            // put back if the check fails.
            const std::string previous = ws::binding_of(m.window_shortcuts, target);
            ws::set_shortcut_binding(m.window_shortcuts, target, text);
            if (auto used = ws::collect_used_hotkeys(m.window_shortcuts); used) {
                commit_shortcut_settings(toolbox);
                return true;
            } else {
                ws::set_shortcut_binding(m.window_shortcuts, target, previous);
                m.hotkey_error = used.error().message();
            }
        }
    }
    show_hotkey_error(toolbox);
    toolbox.notify();
    return true;
}

bool record_shortcut_key(toolbox::Toolbox& toolbox, QKeyEvent& event) {
    if (!toolbox.multibox.recording_shortcut) return false;
    event.accept();
    const auto name = key_name(event);
    // A key without a name is swallowed and the recording goes on waiting. The event was accepted
    // before this test, so it does not travel on to a parent widget.
    if (!name) return true;
    const Qt::KeyboardModifiers held = event.modifiers();
    // The values fill KeyPress in the order of its fields: control, alt, shift, platform. Swapping
    // two would compile and record the wrong modifiers.
    return record_key_press(toolbox, {*name, bool(held & Qt::ControlModifier), bool(held & Qt::AltModifier),
                                      bool(held & Qt::ShiftModifier), bool(held & Qt::MetaModifier)});
}

ShortcutRecorderButton::ShortcutRecorderButton(toolbox::Toolbox& toolbox, ShortcutTarget target, int width,
                                               QWidget* parent)
    : QPushButton(parent), toolbox_(&toolbox), target_(std::move(target)) {
    // Reads target_ because the parameter has been moved from.
    setObjectName(QString::fromStdString("shortcut-record-" + ws::target_text(target_)));
    setToolTip(QString::fromUtf8(kRecorderTooltip));
    setFixedSize(width, 26);
    setCursor(Qt::PointingHandCursor);
    // Without focus the button cannot be pressed by Space or Enter, so these keys stay recordable.
    setFocusPolicy(Qt::NoFocus);
    connect(this, &QPushButton::clicked, this, [this] {
        // toolbox_ is a QPointer and becomes null if the toolbox is destroyed before the button.
        if (toolbox_) toggle_shortcut_recording(*toolbox_, target_);
    });
    connect(&toolbox, &toolbox::Toolbox::changed, this, &ShortcutRecorderButton::refresh);
    refresh();
}

void ShortcutRecorderButton::refresh() {
    if (!toolbox_) return;
    const auto& m = toolbox_->multibox;
    // The left side is an optional: with no recording running it equals no target, and the result
    // is false.
    recording_ = m.recording_shortcut == target_;
    QString label;
    if (recording_) {
        label = QStringLiteral("按键 · Esc 取消");
    } else {
        const std::string bound = ws::binding_of(m.window_shortcuts, target_);
        label = bound.empty() ? QStringLiteral("设置快捷键") : QString::fromStdString(hotkey_label(bound));
    }
    if (text() != label) setText(label);
    setStyleSheet(recording_
                      ? QStringLiteral("QPushButton { border: 1px solid #46aaad; border-radius: 4px; padding: 0 10px;"
                                       " background: #e6f4f4; color: #237977; font-weight: 600; }")
                      : QStringLiteral("QPushButton { border: 1px solid #d5d7dc; border-radius: 4px; padding: 0 10px;"
                                       " background: #ffffff; color: #171b26; }"
                                       "QPushButton:hover { background: #f3f4f6; }"));
}

// The parent owns the new button. With a null parent the caller has to delete it.
QWidget* render_shortcut_recorder(toolbox::Toolbox& toolbox, const ShortcutTarget& target, int width, QWidget* parent) {
    return new ShortcutRecorderButton(toolbox, target, width, parent);
}

}  // namespace tavrik::ui::toolbox_shortcuts
