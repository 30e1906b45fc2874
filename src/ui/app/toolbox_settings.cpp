#include "ui/app/toolbox_settings.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "core/log.h"
#include "ui/toolbox/tool_page.h"
#include "ui/translation/offline_card.h"
#include "ui/updates/update_section.h"
#include "ui/updates/updater.h"

namespace tavrik::ui::toolbox_settings {

namespace {

QWidget* padded(QWidget* section, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 8, 0, 24);
    layout->addWidget(section);
    return box;
}

}  // namespace

SettingsPage::SettingsPage(toolbox::Toolbox& toolbox, std::function<void(int)> select_tab, QWidget* parent)
    : QWidget(parent), select_tab_(std::move(select_tab)) {
    setObjectName("tool-settings-page");
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#tool-settings-page { background: #ffffff; }"));
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(24, 8, 24, 0);
    page->setSpacing(0);

    auto* sections = new QWidget(this);
    sections->setObjectName("settings-sections");
    auto* row = new QHBoxLayout(sections);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    for (int i = 0; i < 3; ++i) {
        auto* tab = new QPushButton(QString::fromUtf8(kTabLabels[static_cast<std::size_t>(i)]), sections);
        tab->setObjectName(QString("settings-tab-%1").arg(i));
        tab->setCheckable(true);
        tab->setProperty("ghost", true);
        tab->setCursor(Qt::PointingHandCursor);
        tab->setStyleSheet(
            QStringLiteral("QPushButton { border: none; border-bottom: 2px solid transparent; padding: 8px 10px;"
                           " font-size: 14px; font-weight: 500; color: #787c86; background: transparent; }"
                           "QPushButton:checked { color: #171b26; border-bottom: 2px solid #46aaad; }"));
        connect(tab, &QPushButton::clicked, this, [this, i] {
            if (select_tab_) select_tab_(i);
        });
        tabs_[static_cast<std::size_t>(i)] = tab;
        row->addWidget(tab);
    }
    row->addStretch(1);
    page->addWidget(sections);

    stack_ = new QStackedWidget(this);
    for (int i = 0; i < 3; ++i) {
        auto* body = new QScrollArea(stack_);
        body->setObjectName(QString("settings-body-%1").arg(i));
        body->setFrameShape(QFrame::NoFrame);
        body->setWidgetResizable(true);
        body->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        QWidget* section = i == 0   ? software_update_section(body)
                           : i == 1 ? offline_translation_card(body)
                                    : static_cast<QWidget*>(new toolbox::ToolboxView(toolbox, body));
        body->setWidget(padded(section, body));
        bodies_[static_cast<std::size_t>(i)] = body;
        stack_->addWidget(body);
    }
    page->addWidget(stack_, 1);
    set_tab(SettingsTab::SoftwareUpdate);
}

void SettingsPage::set_tab(SettingsTab tab) {
    tab_ = tab;
    const auto index = static_cast<std::size_t>(tab);
    for (std::size_t i = 0; i < tabs_.size(); ++i) tabs_[i]->setChecked(i == index);
    stack_->setCurrentWidget(bodies_[index]);
}

// The updater fills this with the version line, the update check and the release history.
QWidget* software_update_section(QWidget* parent) {
    return new updater::UpdateSection(&on_check_for_updates, parent);
}

QWidget* offline_translation_card(QWidget* parent) { return new offline::OfflineCard(parent); }

void on_check_for_updates() {
    updater::on_check_for_updates();
}

}  // namespace tavrik::ui::toolbox_settings
