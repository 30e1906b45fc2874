/*
 * Shows one message at a time on a card over a dimmed parent, while later ones wait their turn.
 * DialogState holds the shown message and the queue, and both of its changing methods end in
 * changed(), which DialogView answers with refresh(). That reads the current message, builds the
 * card on first need, fills, places and shows it, or hides the view when there is none. The card's
 * two buttons just call dismiss_dialog(), so the view follows through the same signal. Resizes of
 * the parent arrive through an event filter and centre the card again.
 */
#include "ui/kit/reference_dialog.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <array>

#include "ui/kit/toast.h"
#include "ui/kit/widgets.h"

namespace tavrik::ui::reference_dialog {

namespace {

constexpr std::array<std::uint32_t, 3> kAccentColors = {0x315FA6, 0x2E8D68, 0xB64B4B};
// The last value is the alpha: 0x77 is 119 of 255, so the page shows through at a little over half
// strength.
constexpr QColor kBackdropColor(0x14, 0x20, 0x33, 0x77);
constexpr int kCardPadding = 25;
constexpr int kCardGap = 16;
constexpr int kBodyLineHeight = 22;

// The white card with its 1 px border and rounded corners.
class Card final : public QWidget {
public:
    explicit Card(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(rgb(0xE0E6EF), 1));
        painter.setBrush(rgb(0xFFFFFF));
        // Moving the outline in by half a pixel puts the 1 px pen on pixel centres, which keeps
        // the border crisp and inside the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
};

}  // namespace

// The enum value is the index, so kAccentColors must keep the order of DialogKind. A value past
// the table, such as 3, gets the Info colour.
std::uint32_t accent_color(DialogKind kind) {
    const auto index = static_cast<std::size_t>(kind);
    return index < kAccentColors.size() ? kAccentColors[index] : kAccentColors[0];
}

DialogState::DialogState(QObject* parent) : QObject(parent) {}

// Emits changed() even when the message just joins the queue; the shown one stays and refresh()
// runs on it again.
void DialogState::show_dialog(const QString& title, const QString& body, DialogKind kind) {
    DialogMessage message{title, body, kind};
    if (!current_) {
        current_ = std::move(message);
    } else {
        queue_.push_back(std::move(message));
    }
    emit changed();
}

// Keeps the rule that nothing waits while nothing is shown: current_ becomes empty just when the
// queue is empty too. A call with no message shown changes nothing but still emits changed().
void DialogState::dismiss_dialog() {
    if (queue_.empty()) {
        current_.reset();
    } else {
        current_ = std::move(queue_.front());
        queue_.pop_front();
    }
    emit changed();
}

DialogView::DialogView(DialogState* state, QWidget* parent) : QWidget(parent), state_(state) {
    setObjectName(QStringLiteral("app-dialog-backdrop"));
    if (parent) {
        // The view takes its geometry from the parent's rect by hand, so it has to hear of the
        // parent's resizes.
        parent->installEventFilter(this);
        setGeometry(parent->rect());
    }
    if (state_) connect(state_, &DialogState::changed, this, &DialogView::refresh);
    // Picks up a message that was set before this view was connected.
    refresh();
}

// Runs once, from the first refresh() that has a message; later messages refill the same widgets.
void DialogView::build_card() {
    card_ = new Card(this);
    card_->setObjectName(QStringLiteral("app-dialog-card"));
    card_->setFixedWidth(kCardWidth);
    auto* layout = new QVBoxLayout(card_);
    layout->setContentsMargins(kCardPadding, kCardPadding, kCardPadding, kCardPadding);
    layout->setSpacing(kCardGap);

    auto* header = new QHBoxLayout;
    header->setSpacing(11);
    dot_ = new FilledBox(10, 10, accent_color(DialogKind::Info), 9999, card_);
    dot_->setObjectName(QStringLiteral("app-dialog-accent"));
    header->addWidget(dot_, 0, Qt::AlignVCenter);
    title_ = new QLabel(card_);
    title_->setObjectName(QStringLiteral("app-dialog-title"));
    title_->setTextFormat(Qt::PlainText);
    title_->setWordWrap(true);
    title_->setMinimumWidth(0);
    // The ignored width hint lets a long title wrap in the space left between dot and close button
    // instead of pressing on the fixed card width.
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    title_->setStyleSheet(QStringLiteral("font-size: 17px; font-weight: 600; color: #172033;"));
    header->addWidget(title_, 1, Qt::AlignVCenter);
    QPushButton* close = ghost_button(QStringLiteral("app-dialog-close"), QStringLiteral("×"), card_);
    close->setFixedSize(24, 24);
    // setStyleSheet replaces the whole sheet, so the ghost button's own rules are put in front
    // again.
    close->setStyleSheet(close->styleSheet() + QStringLiteral("QPushButton { padding: 0px; font-size: 16px; }"));
    connect(close, &QPushButton::clicked, this, [this] {
        if (state_) state_->dismiss_dialog();
    });
    header->addWidget(close, 0, Qt::AlignVCenter);
    layout->addLayout(header);

    body_scroll_ = new QScrollArea(card_);
    body_scroll_->setObjectName(QStringLiteral("dialog-body-scroll"));
    body_scroll_->setFrameShape(QFrame::NoFrame);
    body_scroll_->setWidgetResizable(true);
    body_scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    body_scroll_->setMaximumHeight(kBodyMaxHeight);
    body_scroll_->viewport()->setAutoFillBackground(false);
    body_scroll_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    // Created without a parent; setWidget below hands it to the scroll area.
    body_ = new TextBlock(QString(), kBodyLineHeight);
    body_->setObjectName(QStringLiteral("app-dialog-body"));
    QFont font = body_->font();
    font.setPixelSize(13);
    body_->setFont(font);
    QPalette palette = body_->palette();
    palette.setColor(QPalette::WindowText, rgb(0x607087));
    body_->setPalette(palette);
    body_scroll_->setWidget(body_);
    body_->setAutoFillBackground(false);  // setWidget turns it on
    layout->addWidget(body_scroll_);

    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    QPushButton* confirm = primary_button(QStringLiteral("app-dialog-confirm"), QStringLiteral("知道了"), card_);
    connect(confirm, &QPushButton::clicked, this, [this] {
        if (state_) state_->dismiss_dialog();
    });
    footer->addWidget(confirm);
    layout->addLayout(footer);
}

void DialogView::refresh() {
    // The two branches differ in type, so the conditional yields a temporary copy of the message,
    // which the const reference keeps alive until the function ends.
    const std::optional<DialogMessage>& message = state_ ? state_->current() : std::nullopt;
    if (!message) {
        hide();
        return;
    }
    if (!card_) build_card();
    dot_->set_color(accent_color(message->kind));
    title_->setText(message->title);
    body_->set_text(message->body);
    // The scroll area is reused, so a new message would otherwise open where the last one was
    // scrolled to.
    body_scroll_->verticalScrollBar()->setValue(0);
    if (parentWidget()) setGeometry(parentWidget()->rect());
    place_card();
    show();
    raise();
    // Toasts stay above the dialog layer.
    if (parentWidget()) {
        if (auto* host = parentWidget()->findChild<ToastHost*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (host->isVisible()) host->raise();
        }
    }
    // Moves keyboard focus into the card, so the space bar presses this button and not a control
    // of the page below.
    if (auto* confirm = card_->findChild<QPushButton*>(QStringLiteral("app-dialog-confirm"))) confirm->setFocus();
}

void DialogView::place_card() {
    // The parent can be resized before the first message has built a card.
    if (!card_) return;
    // The body shows all of its text up to 400 px; a longer body scrolls.
    const int body_width = kCardWidth - 2 * kCardPadding;
    const int body_height = std::min(body_->heightForWidth(body_width), kBodyMaxHeight);
    // The body's height has to be fixed before the card is asked for its size hint, which includes
    // it. The text width is 430 - 2 * 25 = 380; text needing 520 px there is cut to 400 and
    // scrolls. A card 300 px high in a 1000 x 700 view then lands at (285, 200).
    body_scroll_->setFixedHeight(body_height);
    card_->adjustSize();
    const QSize size(kCardWidth, card_->sizeHint().height());
    card_->setGeometry(QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size));
}

bool DialogView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        place_card();
    }
    return QWidget::eventFilter(watched, event);
}

// The backdrop takes every click and wheel turn, so nothing reaches the page below,
// and a click outside the card does not close the dialog.
void DialogView::mousePressEvent(QMouseEvent* event) { event->accept(); }
void DialogView::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
void DialogView::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }
void DialogView::wheelEvent(QWheelEvent* event) { event->accept(); }

void DialogView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), kBackdropColor);
}

}  // namespace tavrik::ui::reference_dialog
