#pragma once

#include <QPointer>
#include <QWidget>
#include <map>

#include "ui/toolbox/toolbox.h"

class QStackedLayout;

namespace tavrik::ui::reference_dialog {
class DialogView;
}

// The Toolbox's view: the root of every tool page ("toolbox"). It draws the page that the
// Toolbox's own page value names, with the modal dialog over it; it takes the keyboard
// focus when the shortcut recorder asks for it and hands key presses to the recorder.
// The main window puts one in each page host that shows the Toolbox; a host shows it only
// while its page is the Toolbox's page, so each keeps its own page's content.
namespace tavrik::ui::toolbox {

// The page the Toolbox draws for a page value: 0, 1, 2, 3, 4 and 6 as they are, any other
// value as 3.
ToolPage drawn_page(ToolPage page);

// The content of one drawn page: the local-warning view in a 16 px box (0), the multibox
// page (1), the chat panel (2), the settings-sync view (3), the channel-intel settings (4),
// the channel-intel page (6).
QWidget* render_tool_page(Toolbox& toolbox, ToolPage page, QWidget* parent);

class ToolboxView final : public QWidget {
    Q_OBJECT
public:
    ToolboxView(Toolbox& toolbox, QWidget* parent);

    // Follows the Toolbox's page while shown (content built on first use, then kept).
    void refresh();
    // The content on show now (nullptr before the first show).
    QWidget* content() const;
    ToolPage shown_page() const { return shown_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QPointer<Toolbox> toolbox_;
    QStackedLayout* stack_ = nullptr;
    std::map<ToolPage, QWidget*> contents_;
    ToolPage shown_ = ToolPage::LocalWarning;
    reference_dialog::DialogView* dialog_ = nullptr;
};

// How the Toolbox's page follows the window: from navigate_tool_page (the multi-client
// page refreshes its clients after the update, the chat and channel-intel pages resume
// reading the logs), from open_channel_intel_settings, and from open_tools_window.
enum class PageSync { Navigate, Settings, Open };
// A page change ends a running shortcut recording and registers the hotkeys again.
void sync_toolbox_page(Toolbox& toolbox, ToolPage page, PageSync variant);

}  // namespace tavrik::ui::toolbox
