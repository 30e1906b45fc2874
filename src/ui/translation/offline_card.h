#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class QAbstractButton;
class QLabel;
class QProgressBar;
class QPushButton;

namespace tavrik::ui::offline {

class Model;

// The model line's status: preparing, downloading, verifying, the last failure,
// downloaded, or the download size.
QString model_status_text(const Model& model);

// The settings page's "聊天翻译" tab: the offline model row with its download button
// ("offline-install") and progress bar ("offline-progress"), and the switch row
// ("offline-enabled"). It follows the application's Model and redraws when it changes.
class OfflineCard final : public QWidget {
    Q_OBJECT
public:
    explicit OfflineCard(QWidget* parent = nullptr);

    void refresh();

private:
    void watch(Model* model);

    QPointer<Model> watched_;
    QLabel* description_ = nullptr;
    QPushButton* install_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* hint_ = nullptr;
    QAbstractButton* switch_ = nullptr;
};

}  // namespace tavrik::ui::offline
