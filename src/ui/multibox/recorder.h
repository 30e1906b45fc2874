#pragma once

#include <QPointer>
#include <QPushButton>
#include <optional>
#include <string>

#include "tools/window_shortcuts/shortcut_types.h"
#include "ui/toolbox/toolbox.h"

class QKeyEvent;

// Recording a hotkey: the recorder button of a binding, its click (start or stop) and the
// page's key handler that turns the next key press into the binding's text.
namespace tavrik::ui::toolbox_shortcuts {

using tools::window_shortcuts::ShortcutTarget;

inline constexpr const char* kRecorderTooltip =
    "支持单键或组合键，录制后自动保存。Esc 取消，退格清除；单键可能影响游戏或聊天输入";

// The readable form of a hotkey text: "Ctrl+Alt+Right" shows as "Ctrl + Alt + →".
std::string hotkey_label(const std::string& text);

// The lower-case name of the pressed key, as it is without Shift ("a", "1", "f1",
// "right", "escape", "shift" for the modifier alone); nullopt for a key without a name.
std::optional<std::string> key_name(const QKeyEvent& event);

// Starts recording the target (every hotkey released first), or stops recording it.
void toggle_shortcut_recording(toolbox::Toolbox& toolbox, const ShortcutTarget& target);
// The tool page's key handler; true when the key was taken by a running recording.
bool record_shortcut_key(toolbox::Toolbox& toolbox, QKeyEvent& event);
// The same with the key already named and the modifiers held.
struct KeyPress {
    std::string name;
    bool control = false;
    bool alt = false;
    bool shift = false;
    bool platform = false;  // Super
};
bool record_key_press(toolbox::Toolbox& toolbox, const KeyPress& press);

// The button that records a target's hotkey: id "shortcut-record-<target>", the bound
// hotkey's label, "设置快捷键" when none, "按键 · Esc 取消" while recording.
class ShortcutRecorderButton final : public QPushButton {
    Q_OBJECT
public:
    ShortcutRecorderButton(toolbox::Toolbox& toolbox, ShortcutTarget target, int width, QWidget* parent = nullptr);
    void refresh();
    bool recording() const { return recording_; }

private:
    QPointer<toolbox::Toolbox> toolbox_;
    ShortcutTarget target_;
    bool recording_ = false;
};

QWidget* render_shortcut_recorder(toolbox::Toolbox& toolbox, const ShortcutTarget& target, int width, QWidget* parent);

}  // namespace tavrik::ui::toolbox_shortcuts
