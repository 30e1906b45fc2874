/*
 * Builds the settings page's update section and keeps it in step with the application's Updater.
 * The constructor lays out the widgets once; after that refresh() alone changes the version line,
 * the two buttons and the latest-release text, always from the Updater's current fields. watch()
 * chooses which Updater is followed, and runs at construction and again when AppState reports a
 * different one. The section holds no update state of its own, and its clicks only pass requests
 * on: to the given callback, to request_quit or to the history dialog.
 */
#include "ui/updates/update_section.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/version.h"
#include "ui/kit/app_state.h"
#include "ui/kit/assets.h"
#include "ui/kit/widgets.h"
#include "ui/updates/updater.h"

namespace tavrik::ui::updater {

namespace {

QLabel* text_label(const QString& text, const char* style, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QString::fromUtf8(style));
    return label;
}

}  // namespace

QString version_line(const QString& status) {
    QString line = QStringLiteral("当前版本  v") + QString::fromUtf8(kProgramVersion);
    if (!status.isEmpty()) line += QStringLiteral("   ·   ") + status;
    return line;
}

// The empty check must come first, because rbegin() of an empty map can't be dereferenced. The map
// is ascending, so its last element is the newest release.
QString latest_release_line(const Updater& updater) {
    if (updater.release_history.empty()) return {};
    const auto& newest = updater.release_history.rbegin()->second;
    return QString::fromStdString("v" + newest.version.to_string() + "   ·   " + newest.date.to_string());
}

UpdateSection::UpdateSection(std::function<void()> check_for_updates, QWidget* parent)
    : QWidget(parent), check_for_updates_(std::move(check_for_updates)) {
    setObjectName("tools-update-section");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The kit's setting row: the 34 px logo in its 38 px tile, the product name and the
    // version line (the row's description, which the status joins).
    auto* logo = new QLabel(this);
    logo->setPixmap(QPixmap::fromImage(app_logo().scaled(34, 34, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    logo->setFixedSize(34, 34);
    // Starts with an empty status; the refresh() reached at the end of the constructor fills in
    // the real one.
    QWidget* header = setting_row(logo, QString::fromUtf8(kProductName), version_line({}), this);
    header->setObjectName("tools-update-header");
    QHBoxLayout* row = row_layout(header);
    // setting_row returns just the row, so its description label is looked up as the last QLabel
    // under the header. A change to the order of labels in that row would make refresh() write
    // into the wrong one, and a row without labels would break back().
    description_ = header->findChildren<QLabel*>().back();
    description_->setObjectName("tools-update-status");
    install_ = primary_button("tools-install-update", QStringLiteral("安装并退出"), header);
    // Asks only for the quit; the staged update is installed on the way out.
    connect(install_, &QPushButton::clicked, this, [] { request_quit(); });
    row->addWidget(install_, 0, Qt::AlignVCenter);
    check_ = new QPushButton(QStringLiteral("检查更新"), header);
    check_->setObjectName("tools-check-update");
    check_->setCursor(Qt::PointingHandCursor);
    check_->setFixedHeight(34);
    check_->setStyleSheet(QStringLiteral("QPushButton { padding: 0px 16px; border-radius: 4px; }"));
    connect(check_, &QPushButton::clicked, this, [this] {
        // Calling an empty std::function throws, so without a callback the click does nothing.
        if (check_for_updates_) check_for_updates_();
    });
    row->addWidget(check_, 0, Qt::AlignVCenter);
    column->addWidget(header);

    auto* history_area = new QWidget(this);
    history_area->setObjectName("tools-history-area");
    history_area->setAttribute(Qt::WA_StyledBackground, true);
    history_area->setStyleSheet(QStringLiteral("#tools-history-area { border-top: 1px solid #EDEFF2; }"));
    auto* history_layout = new QVBoxLayout(history_area);
    history_layout->setContentsMargins(0, 0, 0, 0);
    auto* history = new QPushButton(history_area);
    history->setObjectName("tools-open-history");
    history->setAccessibleDescription(QStringLiteral("更新日志"));
    history->setCursor(Qt::PointingHandCursor);
    history->setFixedHeight(60);
    history->setStyleSheet(
        QStringLiteral("QPushButton { border: none; border-radius: 0px; text-align: left; }"
                       "QPushButton:hover { background: #F6F7F9; }"));
    auto* content = new QHBoxLayout(history);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(10);
    auto* title = text_label(QStringLiteral("更新日志"), "font-size: 14px; font-weight: 500;", history);
    // The title, the release text and the chevron lie on top of the button. Letting mouse events
    // through makes a click on them count as a click on the button.
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    content->addWidget(title, 1);
    latest_ = text_label(QString(), "font-size: 12px; color: #787C86;", history);
    latest_->setObjectName("tools-latest-release");
    latest_->setAttribute(Qt::WA_TransparentForMouseEvents);
    content->addWidget(latest_);
    QWidget* chevron = icon_widget("icons/chevron-right.svg", 16, kMutedTextColor, history);
    chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    content->addWidget(chevron);
    // window() is asked at click time, since the section may be placed into another window after
    // construction.
    connect(history, &QPushButton::clicked, this, [this] { open_release_history(window()); });
    history_layout->addWidget(history);
    column->addWidget(history_area);
    column->addStretch(1);

    // The signal covers later replacements of the Updater and the direct call covers the one that
    // exists now. All widgets must exist by this point, because watch() ends in refresh().
    connect(&AppState::instance(), &AppState::updater_changed, this, [this] { watch(AppState::instance().updater()); });
    watch(AppState::instance().updater());
}

// Drops the connections to the previous Updater first, so that it no longer refreshes this section
// and watching the same one twice doesn't double the calls. watched_ is a QPointer and turns null
// when the Updater is destroyed. A null argument is allowed and leaves the section in its empty
// state.
void UpdateSection::watch(Updater* updater) {
    if (watched_) disconnect(watched_, nullptr, this, nullptr);
    watched_ = updater;
    if (updater != nullptr) connect(updater, &Updater::changed, this, &UpdateSection::refresh);
    refresh();
}

void UpdateSection::refresh() {
    const bool checking = watched_ && watched_->checking;
    description_->setText(version_line(watched_ ? watched_->status : QString()));
    // update_ready keeps its value from the last check while a new one runs, so checking is tested
    // as well: the install button disappears until the result is in.
    install_->setVisible(watched_ && watched_->update_ready && !checking);
    check_->setEnabled(!checking);
    check_->setProperty("loading", checking);
    latest_->setText(watched_ ? latest_release_line(*watched_) : QString());
}

}  // namespace tavrik::ui::updater
