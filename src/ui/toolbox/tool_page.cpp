/*
 * Maps a page value to a content widget, keeps those widgets in a stack and carries page changes
 * into the shared toolbox state. sync_toolbox_page stores the new page and calls notify; the
 * queued changed signal then reaches refresh in each view, which builds or reuses the content. A
 * hidden view skips that signal and catches up in showEvent.
 */
#include "ui/toolbox/tool_page.h"

#include <QKeyEvent>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "ui/kit/reference_dialog.h"
#include "ui/toolbox/jobs.h"

namespace tavrik::ui::toolbox {

ToolPage drawn_page(ToolPage page) {
    switch (page) {
        case ToolPage::LocalWarning:
        case ToolPage::Multibox:
        case ToolPage::ChatTranslation:
        case ToolPage::SettingsSync:
        case ToolPage::Settings:
        case ToolPage::ChannelIntel:
            return page;
        default:
            return ToolPage::SettingsSync;
    }
}

QWidget* render_tool_page(Toolbox& toolbox, ToolPage page, QWidget* parent) {
    const ToolboxSeams& seams = toolbox.seams();
    switch (drawn_page(page)) {
        case ToolPage::LocalWarning: {
            auto* box = new QWidget(parent);
            box->setObjectName("tool-local-warning");
            auto* layout = new QVBoxLayout(box);
            layout->setContentsMargins(16, 16, 16, 16);
            layout->addWidget(seams.local_warning_view(toolbox, box));
            return box;
        }
        case ToolPage::Multibox:
            return seams.multibox_page(toolbox, parent);
        case ToolPage::ChatTranslation:
            return seams.chat_panel(toolbox, parent);
        case ToolPage::Settings:
            return seams.channel_intel_settings(toolbox, parent);
        case ToolPage::ChannelIntel:
            return seams.channel_intel_page(toolbox, parent);
        default:
            return seams.settings_sync_view(toolbox, parent);
    }
}

ToolboxView::ToolboxView(Toolbox& toolbox, QWidget* parent) : QWidget(parent), toolbox_(&toolbox) {
    setObjectName("toolbox");
    setFocusPolicy(Qt::ClickFocus);
    setStyleSheet(QStringLiteral("#toolbox { font-size: 13px; color: #171b26; }"));
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    dialog_ = new reference_dialog::DialogView(toolbox.dialog, this);
    connect(&toolbox, &Toolbox::changed, this, &ToolboxView::refresh);
    connect(toolbox.multibox.shortcut_focus, &FocusHandle::focus_requested, this, [this] {
        // Several views can listen to the same handle, so a hidden one must not react; the visible
        // one needs the focus for its keyPressEvent to receive the keys.
        if (isVisible()) setFocus(Qt::OtherFocusReason);
    });
}

QWidget* ToolboxView::content() const {
    const auto found = contents_.find(shown_);
    return found == contents_.end() ? nullptr : found->second;
}

void ToolboxView::refresh() {
    if (!toolbox_ || !isVisible()) return;
    // The map is keyed by the drawn page, not the raw value, so all values that fall back to
    // SettingsSync share one cached widget.
    const ToolPage page = drawn_page(toolbox_->page);
    auto found = contents_.find(page);
    if (found == contents_.end()) {
        found = contents_.emplace(page, render_tool_page(*toolbox_, page, this)).first;
        stack_->addWidget(found->second);
    }
    shown_ = page;
    stack_->setCurrentWidget(found->second);
    // The dialog is a sibling of the page contents, so a newly added or raised page would
    // otherwise cover it.
    dialog_->raise();
}

void ToolboxView::keyPressEvent(QKeyEvent* event) {
    // A key the recorder does not take goes to the base class, which ignores it so that it can
    // travel on to the parent widget.
    if (toolbox_ && toolbox_->seams().record_shortcut_key(*toolbox_, *event)) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ToolboxView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh();
}

void ToolboxView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    dialog_->raise();
}

void sync_toolbox_page(Toolbox& toolbox, ToolPage page, PageSync variant) {
    auto& m = toolbox.multibox;
    // Must run before the page is stored, since it compares the old page with the new one. Syncing
    // to the same page leaves a recording running.
    if (page != toolbox.page && m.recording_shortcut) {
        m.recording_shortcut.reset();
        toolbox.seams().refresh_global_hotkeys(toolbox);
    }
    toolbox.page = page;
    if (variant == PageSync::Navigate) {
        if (page == ToolPage::Multibox) {
            defer_toolbox_update(toolbox, &refresh_clients_on_previews_page);
        } else if (page == ToolPage::ChatTranslation || page == ToolPage::ChannelIntel) {
            resume_monitoring(toolbox);
        }
    }
    toolbox.notify();
}

}  // namespace tavrik::ui::toolbox
