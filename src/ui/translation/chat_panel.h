#pragma once

#include <QPointer>
#include <QWidget>
#include <string>
#include <vector>

#include "ui/toolbox/toolbox.h"

class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;

// The chat page: a header with the character menu, the offline label and the settings
// button, the channel chips with the count, and the message list, newest first. It
// holds nothing of its own: each refresh derives everything from the Toolbox.
namespace tavrik::ui::toolbox_chat {

class ChatLogView;

class ChatPanel final : public QWidget {
    Q_OBJECT
public:
    ChatPanel(toolbox::Toolbox& toolbox, QWidget* parent);

    // render_chat_panel: syncs the target language, then shows the current state.
    void refresh();
    ChatLogView* log_view() const { return log_; }

private:
    void refresh_chips(const std::vector<std::string>& channels, const std::optional<std::string>& selected);
    void show_menu();

    QPointer<toolbox::Toolbox> toolbox_;
    QPushButton* role_ = nullptr;
    QLabel* offline_ = nullptr;
    QLabel* folder_hint_ = nullptr;
    QWidget* chips_ = nullptr;
    QHBoxLayout* chips_layout_ = nullptr;
    QLabel* count_ = nullptr;
    QLabel* error_ = nullptr;
    QLabel* empty_ = nullptr;
    ChatLogView* log_ = nullptr;
    std::vector<std::string> shown_channels_;
    std::optional<std::optional<std::string>> shown_selection_;
};

// The page content the Toolbox's view shows for the chat page.
QWidget* render_chat_panel(toolbox::Toolbox& toolbox, QWidget* parent);

}  // namespace tavrik::ui::toolbox_chat
