#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <deque>
#include <optional>

class QLabel;
class QPushButton;
class QScrollArea;

namespace tavrik::ui {
class FilledBox;
class TextBlock;
}  // namespace tavrik::ui

// The application's one modal message box with its queue of further messages.
namespace tavrik::ui::reference_dialog {

enum class DialogKind : std::uint8_t { Info = 0, Success = 1, Error = 2 };

// Accent colour of a kind: 0x315FA6, 0x2E8D68, 0xB64B4B.
std::uint32_t accent_color(DialogKind kind);

struct DialogMessage {
    QString title;
    QString body;
    DialogKind kind = DialogKind::Info;
};

class DialogState final : public QObject {
    Q_OBJECT
public:
    explicit DialogState(QObject* parent = nullptr);

    // Shows the message at once when none is shown, else queues it behind the others.
    void show_dialog(const QString& title, const QString& body, DialogKind kind);
    // Drops the shown message and shows the next queued one, if any.
    void dismiss_dialog();

    const std::optional<DialogMessage>& current() const { return current_; }
    const std::deque<DialogMessage>& queue() const { return queue_; }

signals:
    void changed();

private:
    std::deque<DialogMessage> queue_;
    std::optional<DialogMessage> current_;
};

// The dialog's view: a dimmed backdrop over its parent with the card of the current
// message; hidden while no message is shown.
class DialogView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCardWidth = 430;
    static constexpr int kBodyMaxHeight = 400;

    DialogView(DialogState* state, QWidget* parent);
    void refresh();

    // The card of the current message (nullptr before the first message).
    QWidget* card() const { return card_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(class QMouseEvent* event) override;
    void mouseReleaseEvent(class QMouseEvent* event) override;
    void mouseDoubleClickEvent(class QMouseEvent* event) override;
    void wheelEvent(class QWheelEvent* event) override;
    void paintEvent(class QPaintEvent* event) override;

private:
    void build_card();
    void place_card();

    QPointer<DialogState> state_;
    QWidget* card_ = nullptr;
    FilledBox* dot_ = nullptr;
    QLabel* title_ = nullptr;
    QScrollArea* body_scroll_ = nullptr;
    TextBlock* body_ = nullptr;
};

}  // namespace tavrik::ui::reference_dialog
