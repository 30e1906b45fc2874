#pragma once

#include <QPointer>
#include <QWidget>

#include "ui/toolbox/services.h"
#include "ui/toolbox/toolbox.h"

class QLineEdit;
class QPushButton;

// The chat-log folder row ("日志目录"): the "logs" input, a folder picker and a re-read
// button, all disabled while listening or while a poll runs.
namespace tavrik::ui::toolbox {

class LogPanel final : public QWidget {
    Q_OBJECT
public:
    LogPanel(Toolbox& toolbox, QWidget* parent);
    void refresh();

private:
    QPointer<Toolbox> toolbox_;
    QLineEdit* input_ = nullptr;
    QPushButton* pick_ = nullptr;
    QPushButton* reread_ = nullptr;
};

QWidget* render_log_panel(Toolbox& toolbox, QWidget* parent);

// "tool-pick-logs": asks the folder picker; its answer reaches apply_folder_choice only
// while the Toolbox exists.
void pick_logs_folder(Toolbox& toolbox);
// The picker's answer for an input: an error is reported, a cancelled or empty choice
// changes nothing, else the first folder becomes the input's text (and for "logs" the
// chat logs are read again, errors reported). Redraws.
void apply_folder_choice(Toolbox& toolbox, InputName name, FolderPicker::Answer answer);
// "tool-read-logs": a poll without starting to listen, its errors reported.
void reread_chat_logs(Toolbox& toolbox);

}  // namespace tavrik::ui::toolbox
