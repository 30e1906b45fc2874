/*
 * Builds the release-history dialog as a tree of Qt widgets that own one another through their
 * parents. open_release_history takes the history from the application's Updater, or an empty one
 * when there is none. The history then passes down: the scroll area holds one entry per release,
 * and an entry holds one row per change. The widgets are filled once, when the dialog opens, and
 * listen to no signal of the Updater, so an open dialog keeps the releases it started with.
 */
#include "ui/updates/release_history.h"

#include <QColor>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ui/kit/app_state.h"
#include "ui/updates/updater.h"

namespace tavrik::ui::updater {

namespace {

// Hue, too, is a fraction from 0 to 1, not degrees: 0.625 stands for 225°. name() yields the
// "#rrggbb" form that the style sheets below need.
QString css(double h, double s, double l) {
    return QColor::fromHslF(static_cast<float>(h), static_cast<float>(s), static_cast<float>(l)).name();
}

// A QLabel guesses by default whether its text is markup. Fixing the format shows release text
// with characters such as "<" literally.
QLabel* plain(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

QWidget* render_release_change(const std::string& change, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName("tools-release-change");
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(7);
    layout->setAlignment(Qt::AlignTop);
    auto* bullet = plain("•", row);
    bullet->setStyleSheet("color: " + css(0.5049, 0.4239, 0.4765) + ";");
    auto* text = plain(QString::fromStdString(change), row);
    text->setWordWrap(true);
    text->setStyleSheet("color: " + css(0.625, 0.08, 0.2941) + ";");
    layout->addWidget(bullet, 0, Qt::AlignTop);
    // The stretch of 1 gives the text all width the bullet leaves, and top alignment keeps the
    // bullet beside the first line when the text wraps.
    layout->addWidget(text, 1, Qt::AlignTop);
    return row;
}

QWidget* render_release_entry(const updates::ReleaseNotes& release, bool first, QWidget* parent) {
    auto* entry = new QWidget(parent);
    entry->setObjectName("tools-release-entry");
    // Needed for a bare QWidget to paint the border its style sheet sets.
    entry->setAttribute(Qt::WA_StyledBackground);
    if (!first) {
        // The id selector keeps the border on the entry itself; a rule without it would also reach
        // the labels inside.
        entry->setStyleSheet("#tools-release-entry { border-top: 1px solid " + css(0.625, 0.08, 0.902) + "; }");
    }
    auto* layout = new QVBoxLayout(entry);
    layout->setContentsMargins(0, first ? 0 : 12, 0, 0);
    layout->setSpacing(6);
    auto* head = new QHBoxLayout();
    auto* version = plain(QString::fromStdString("v" + release.version.to_string()), entry);
    version->setObjectName("tools-release-version");
    QFont bold = version->font();
    bold.setWeight(QFont::DemiBold);
    version->setFont(bold);
    auto* date = plain(QString::fromStdString(release.date.to_string()), entry);
    date->setObjectName("tools-release-date");
    date->setStyleSheet("font-size: 12px; color: " + css(0.619, 0.0551, 0.498) + ";");
    head->addWidget(version, 0, Qt::AlignVCenter);
    head->addStretch(1);
    head->addWidget(date, 0, Qt::AlignVCenter);
    layout->addLayout(head);
    for (const auto& change : release.changes) layout->addWidget(render_release_change(change, entry));
    return entry;
}

QWidget* render_release_history(const updates::ReleaseHistory& releases, QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setObjectName("tools-release-history");
    // Lets the list follow the viewport's width, which makes the change texts wrap instead of
    // scrolling sideways.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setMaximumHeight(360);
    auto* list = new QWidget(scroll);
    auto* layout = new QVBoxLayout(list);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    bool first = true;
    // The map is ascending by version, so walking it backwards puts the newest release on top, and
    // that one gets no border.
    for (auto it = releases.rbegin(); it != releases.rend(); ++it) {
        layout->addWidget(render_release_entry(it->second, first, list));
        first = false;
    }
    layout->addStretch(1);
    scroll->setWidget(list);
    return scroll;
}

void open_release_history(QWidget* window) {
    auto* dialog = new QDialog(window);
    dialog->setObjectName("release-history");
    // open() returns at once, so the dialog must outlive this function; closing it is what frees
    // it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle("更新日志");
    dialog->setFixedWidth(540);
    auto* layout = new QVBoxLayout(dialog);
    auto* title = plain("更新日志", dialog);
    QFont bold = title->font();
    bold.setWeight(QFont::DemiBold);
    title->setFont(bold);
    layout->addWidget(title);
    const Updater* state = AppState::instance().updater();
    layout->addWidget(render_release_history(state ? state->release_history : updates::ReleaseHistory{}, dialog));
    auto* close = new QPushButton("关闭", dialog);
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    layout->addWidget(close, 0, Qt::AlignRight);
    dialog->open();
}

}  // namespace tavrik::ui::updater
