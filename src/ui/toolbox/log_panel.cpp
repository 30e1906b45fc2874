/*
 * Builds the chat-log folder row and carries out what its input and two buttons ask for. The
 * widget holds no folder itself: its line edit is bound to the Toolbox's logs input, and each
 * change signal makes it read the intel flags again. Clicks go to free functions that need only a
 * Toolbox. A picked folder comes back through apply_folder_choice, which ends, like the re-read
 * button, in the poll_chat_logs seam.
 */
#include "ui/toolbox/log_panel.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

#include "ui/kit/widgets.h"
#include "ui/toolbox/helpers.h"

namespace tavrik::ui::toolbox {

namespace {

QPushButton* row_button(const char* id, const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(id);
    button->setFixedHeight(32);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { padding: 0px 12px; border-radius: 6px; }"));
    return button;
}

}  // namespace

LogPanel::LogPanel(Toolbox& toolbox, QWidget* parent) : QWidget(parent), toolbox_(&toolbox) {
    setObjectName("tool-log-panel");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    QWidget* row = form_label(QStringLiteral("日志目录"), this);
    outer->addWidget(row);

    auto* controls = new QWidget(row);
    controls->setMinimumWidth(0);
    auto* layout = new QHBoxLayout(controls);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    input_ = new QLineEdit(controls);
    input_->setObjectName("tool-input-logs");
    input_->setFixedHeight(32);
    input_->setMinimumWidth(0);
    input_->setStyleSheet(QStringLiteral(
        "QLineEdit { border: 1px solid #e4e5e8; border-radius: 6px; padding: 0px 8px; background: #ffffff; }"
        "QLineEdit:focus { border-color: #46aaad; }"));
    bind_line_edit(toolbox.input(InputName::Logs), *input_);
    layout->addWidget(input_, 1);
    pick_ = row_button("tool-pick-logs", QStringLiteral("选择目录"), controls);
    reread_ = row_button("tool-read-logs", QStringLiteral("刷新"), controls);
    reread_->setToolTip(QStringLiteral("重新读取聊天日志"));
    layout->addWidget(pick_);
    layout->addWidget(reread_);
    // Stretch 1 here, and again on the input inside, gives the spare width of the row to the line
    // edit while the buttons keep their own.
    row_layout(row)->addWidget(controls, 1);

    // The panel is the connection's context, so Qt drops the connection with the panel; the test
    // of toolbox_ covers a Toolbox that goes first.
    connect(pick_, &QPushButton::clicked, this, [this] {
        if (toolbox_) pick_logs_folder(*toolbox_);
    });
    connect(reread_, &QPushButton::clicked, this, [this] {
        if (toolbox_) reread_chat_logs(*toolbox_);
    });
    connect(&toolbox, &Toolbox::changed, this, &LogPanel::refresh);
    // The signal reports later changes only, so the first state is set by hand, after all three
    // controls exist, because refresh uses them untested.
    refresh();
}

void LogPanel::refresh() {
    if (!toolbox_) return;
    const auto& intel = toolbox_->intel;
    const bool enabled = !intel.channel_monitor && !intel.poll_in_flight;
    input_->setEnabled(enabled);
    pick_->setEnabled(enabled);
    reread_->setEnabled(enabled);
}

QWidget* render_log_panel(Toolbox& toolbox, QWidget* parent) { return new LogPanel(toolbox, parent); }

void pick_logs_folder(Toolbox& toolbox) {
    // The answer may come after a dialog has run its own event loop, so the callback holds a weak
    // pointer, not the reference.
    QPointer<Toolbox> weak(&toolbox);
    toolbox.services().folder_picker->pick_folder(
        toolbox.window, QStringLiteral("选择目录"), [weak](FolderPicker::Answer answer) {
            if (weak) apply_folder_choice(*weak, InputName::Logs, std::move(answer));
        });
}

void apply_folder_choice(Toolbox& toolbox, InputName name, FolderPicker::Answer answer) {
    // Three layers are opened in order: the Result (error or not), the optional (cancelled or
    // not), then the list, which must hold an entry before front() is called.
    if (!answer) {
        report_toolbox_error(toolbox, answer.error());
    } else if (*answer && !(*answer)->empty()) {
        toolbox.input(name).set_text(QString::fromStdString((*answer)->front().string()));
        // The arguments are start = false and report_errors = true: listening does not begin, yet
        // a failed scan is shown.
        if (name == InputName::Logs) toolbox.seams().poll_chat_logs(toolbox, false, true);
    }
    toolbox.notify();
}

void reread_chat_logs(Toolbox& toolbox) { toolbox.seams().poll_chat_logs(toolbox, false, true); }

}  // namespace tavrik::ui::toolbox
