/*
 * Holds the updater's state, selects the releases newer than the running program and shows the
 * stored release history in a dialog. The dialog reads the history from the application's Updater
 * once, while it is built, so later changes do not reach an open one.
 */
#include "ui/updater.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

#include "core/version.h"
#include "ui/app_state.h"

namespace tavrik::ui::updater {

Updater::Updater(updates::ReleaseHistory history, bool auto_update_, QObject* parent)
    : QObject(parent), release_history(std::move(history)), auto_update(auto_update_) {}

// Keeps strictly newer versions and puts the newest first: running 1.2.0 with releases 1.2.0,
// 1.3.0 and 1.4.0 gives 1.4.0, 1.3.0. Entries of equal version keep their given order.
// kProgramVersion must parse, as the result is dereferenced unchecked.
std::vector<updates::ReleaseNotes> newer_releases(const RequiredUpdate& update) {
    const auto running = *SemVer::parse(kProgramVersion);
    std::vector<updates::ReleaseNotes> newer;
    for (const auto& release : update.releases) {
        if (release.version > running) newer.push_back(release);
    }
    std::stable_sort(newer.begin(), newer.end(),
                     [](const auto& a, const auto& b) { return a.version > b.version; });
    return newer;
}

// Without an Updater the dialog still opens, with an empty list. open() returns at once and the
// dialog deletes itself on closing.
void open_release_history(QWidget* window) {
    auto* dialog = new QDialog(window);
    dialog->setObjectName("release-history");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle("更新日志");
    dialog->resize(460, 520);
    auto* layout = new QVBoxLayout(dialog);
    auto* scroll = new QScrollArea(dialog);
    scroll->setWidgetResizable(true);
    auto* list = new QWidget(scroll);
    auto* list_layout = new QVBoxLayout(list);
    if (const Updater* state = AppState::instance().updater()) {
        // Walks the container backwards, so its last entry appears at the top.
        for (auto it = state->release_history.rbegin(); it != state->release_history.rend(); ++it) {
            const auto& release = it->second;
            auto* heading = new QLabel(QString::fromStdString("v" + release.version.to_string() + "  ·  " +
                                                              release.date.to_string()),
                                       list);
            heading->setTextFormat(Qt::PlainText);
            QFont font = heading->font();
            font.setWeight(QFont::DemiBold);
            heading->setFont(font);
            list_layout->addWidget(heading);
            for (const auto& change : release.changes) {
                auto* line = new QLabel(QString::fromStdString(change), list);
                line->setTextFormat(Qt::PlainText);
                line->setWordWrap(true);
                line->setStyleSheet("color: #454851;");
                list_layout->addWidget(line);
            }
            list_layout->addSpacing(12);
        }
    }
    // The stretch takes the spare height, which keeps a short history at the top instead of spread
    // over the area.
    list_layout->addStretch(1);
    scroll->setWidget(list);
    layout->addWidget(scroll);
    auto* close = new QPushButton("关闭", dialog);
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    layout->addWidget(close, 0, Qt::AlignRight);
    dialog->open();
}

}  // namespace tavrik::ui::updater
