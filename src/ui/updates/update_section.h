#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;

namespace tavrik::ui::updater {

class Updater;

// The settings page's "软件更新" tab: the version row ("tools-update-header") with the
// install ("tools-install-update") and check ("tools-check-update") buttons, and the
// release-history button ("tools-open-history"). It follows the application's Updater.
class UpdateSection final : public QWidget {
    Q_OBJECT
public:
    // `check_for_updates` runs when the check button is clicked.
    explicit UpdateSection(std::function<void()> check_for_updates, QWidget* parent = nullptr);

    void refresh();

private:
    void watch(Updater* updater);

    std::function<void()> check_for_updates_;
    QPointer<Updater> watched_;
    QLabel* description_ = nullptr;
    QPushButton* install_ = nullptr;
    QPushButton* check_ = nullptr;
    QLabel* latest_ = nullptr;
};

// The header's description: "当前版本  v1.0.0", with "   ·   " and the status after it
// when the status is not empty.
QString version_line(const QString& status);

// "v" + version + "   ·   " + date of the newest release, or the empty text.
QString latest_release_line(const Updater& updater);

}  // namespace tavrik::ui::updater
