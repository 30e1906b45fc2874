/*
 * Stacks short notices at the top right of a parent widget and takes each away after a delay or on
 * a click. push() makes a card and points both its timer and its close button at dismiss(), by
 * toast id. Both methods then call relayout(), which places the cards from top to bottom, fits the
 * host around them and hides it when none is left. The host also watches its parent, to follow
 * resizes and to stay above children added later. toast_host_of() finds a window's host or creates
 * it.
 */
#include "ui/kit/toast.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QMainWindow>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "core/uuid.h"
#include "ui/kit/assets.h"
#include "ui/kit/widgets.h"

namespace tavrik::ui {

namespace {

constexpr std::uint32_t kSurfaceColor = 0xFFFFFF;
constexpr std::uint32_t kBorderColor = 0xE4E5E8;
constexpr int kRadius = 8;
// The right padding is the widest because the close button lies in it, taking 4 + 20 = 24 px from
// the edge.
constexpr int kPadTop = 14, kPadRight = 34, kPadBottom = 14, kPadLeft = 14;
constexpr int kScrollMaxHeight = 240;
constexpr int kIconWidth = 18, kIconHeight = 20, kRowGap = 8;
constexpr int kMessageLineHeight = 20;
constexpr int kCloseSize = 20, kCloseInset = 4;

// The toast card: message row in a scroll area of at most 240 px, close button
// pinned to the top right corner above it.
class ToastCard final : public QWidget {
public:
    ToastCard(const Toast& toast, QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("toast-top-layer"));
        // The corners outside the rounded card are not painted, so what lies behind shows there.
        setAttribute(Qt::WA_TranslucentBackground);

        auto* layout = new QVBoxLayout(this);
        // The extra 1 on each side is the painted border. height_at() and place() count it as 2,
        // so the three have to change together.
        layout->setContentsMargins(1 + kPadLeft, 1 + kPadTop, 1 + kPadRight, 1 + kPadBottom);
        layout->setSpacing(0);

        scroll_ = new QScrollArea(this);
        scroll_->setObjectName(QStringLiteral("toast-scroll"));
        scroll_->setFrameShape(QFrame::NoFrame);
        scroll_->setWidgetResizable(true);
        scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll_->setMaximumHeight(kScrollMaxHeight);
        scroll_->viewport()->setAutoFillBackground(false);
        scroll_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));

        auto* row = new QWidget;
        row->setAutoFillBackground(false);
        auto* row_layout = new QHBoxLayout(row);
        row_layout->setContentsMargins(0, 0, 0, 0);
        row_layout->setSpacing(kRowGap);

        auto* icon_box = new QWidget(row);
        icon_box->setObjectName(QStringLiteral("toast-icon"));
        icon_box->setFixedSize(kIconWidth, kIconHeight);
        auto* icon_layout = new QHBoxLayout(icon_box);
        icon_layout->setContentsMargins(0, 0, 0, 0);
        icon_layout->addWidget(icon_widget(toast_icon(toast.kind), 16, toast_icon_color(toast.kind), icon_box), 0,
                               Qt::AlignCenter);
        row_layout->addWidget(icon_box, 0, Qt::AlignTop);

        message_ = new TextBlock(toast.text, kMessageLineHeight, row);
        message_->setObjectName(QStringLiteral("toast-message"));
        QFont font = message_->font();
        font.setPixelSize(13);
        message_->setFont(font);
        // The ignored width hint lets the text shrink to what the row leaves it and wrap; the
        // height-for-width flag makes the layout ask for the height at that width.
        QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        policy.setHorizontalStretch(1);
        policy.setHeightForWidth(true);
        message_->setSizePolicy(policy);
        row_layout->addWidget(message_, 1);

        scroll_->setWidget(row);
        row->setAutoFillBackground(false);  // setWidget turns it on
        layout->addWidget(scroll_);

        // Not part of the layout: place() puts it in the corner by hand.
        close_ = ghost_button(QStringLiteral("toast-dismiss"), QString(), this);
        close_->setStyleSheet(
            QStringLiteral("QPushButton { border: none; background: transparent; padding: 0px; border-radius: 4px; }"
                           "QPushButton:hover { background: #eff1f3; }"
                           "QPushButton:pressed { background: #e4e5e8; }"));
        close_->setFixedSize(kCloseSize, kCloseSize);
        close_->setIcon(icon("icons/close.svg", rgb(kTextColor)));
        close_->setIconSize(QSize(14, 14));
        close_->setAccessibleName(QStringLiteral("关闭提醒"));

        // The blur reaches past the card's edges, where the host would clip it; relayout() leaves
        // room for that.
        auto* shadow = new QGraphicsDropShadowEffect(this);
        shadow->setColor(QColor(0, 0, 0, 26));
        shadow->setOffset(0, 1);
        shadow->setBlurRadius(6);
        setGraphicsEffect(shadow);
    }

    QPushButton* close_button() const { return close_; }

    // The card's height at the given width: the message row (at least the icon's
    // height), at most 240 px of it, and the padding.
    int height_at(int width) const {
        // At a width of 300 the row gets 300 - 2 - 14 - 34 = 250 and the text 250 - 18 - 8 = 224.
        // If the text needs 60 px there, the card is 2 + 14 + 60 + 14 = 90 high. The least height
        // is 50, from the icon, and the greatest 270.
        const int inner = width - 2 - kPadLeft - kPadRight;
        const int message = message_->heightForWidth(std::max(1, inner - kIconWidth - kRowGap));
        const int row = std::min(std::max(message, kIconHeight), kScrollMaxHeight);
        return 2 + kPadTop + row + kPadBottom;
    }

    void place(int x, int y, int width) {
        const int height = height_at(width);
        // Takes the border and padding off again, which leaves the scroll area exactly the row
        // height that height_at() worked out.
        scroll_->setFixedHeight(height - 2 - kPadTop - kPadBottom);
        setGeometry(x, y, width, height);
        close_->move(width - kCloseInset - kCloseSize, kCloseInset);
        close_->raise();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(rgb(kBorderColor), 1));
        painter.setBrush(rgb(kSurfaceColor));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    }

private:
    QScrollArea* scroll_ = nullptr;
    TextBlock* message_ = nullptr;
    QPushButton* close_ = nullptr;
};

}  // namespace

// A kind without a case of its own gets the info icon; toast_icon_color() has the same cases, so
// icon and colour stay in step.
const char* toast_icon(ToastKind kind) {
    switch (kind) {
        case ToastKind::Success:
            return "icons/circle-check.svg";
        case ToastKind::Warning:
            return "icons/triangle-alert.svg";
        case ToastKind::Error:
            return "icons/circle-x.svg";
        default:
            return "icons/info.svg";
    }
}

std::uint32_t toast_icon_color(ToastKind kind) {
    switch (kind) {
        case ToastKind::Success:
            return kThemeSuccessColor;
        case ToastKind::Warning:
            return kThemeWarningColor;
        case ToastKind::Error:
            return kThemeDangerColor;
        default:
            return kThemeInfoColor;
    }
}

// The fresh id keeps two toasts with the same text apart, since dismiss() and card() search by id.
Toast toast_notification(ToastKind kind, const QString& text) { return Toast{new_uuid_v4(), kind, text}; }

// The QPointer turns null if the card is destroyed by other means, which is why dismiss() and
// relayout() test it.
struct ToastHost::Entry {
    Toast toast;
    QPointer<ToastCard> card;
};

ToastHost::ToastHost(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("toast-host"));
    setAttribute(Qt::WA_TranslucentBackground);
    if (parent) parent->installEventFilter(this);
    hide();
}

// Defined where Entry is complete, because the unique_ptrs in entries_ have to delete it.
ToastHost::~ToastHost() = default;

std::string ToastHost::push(ToastKind kind, const QString& text) {
    Toast toast = toast_notification(kind, text);
    // Copied before the move, which may leave the toast's own id empty.
    std::string id = toast.id;
    push(std::move(toast));
    return id;
}

void ToastHost::push(Toast toast) {
    auto entry = std::make_unique<Entry>();
    entry->toast = std::move(toast);
    entry->card = new ToastCard(entry->toast, this);
    const std::string id = entry->toast.id;
    // The id is captured by value, not the entry, which may be gone when the click comes.
    connect(entry->card->close_button(), &QPushButton::clicked, this, [this, id] { dismiss(id); });
    // With the card as context the timer call is dropped once the card is deleted. The delay is
    // read now, so a later set_hide_after_ms() does not touch toasts already up.
    QTimer::singleShot(hide_after_ms_, entry->card, [this, id] { dismiss(id); });
    entry->card->show();
    entries_.push_back(std::move(entry));
    relayout();
    emit changed();
}

void ToastHost::dismiss(const std::string& id) {
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e->toast.id == id; });
    // The timer can fire for a toast just closed by a click, its card still waiting for deletion;
    // this second call ends here without a signal.
    if (it == entries_.end()) return;
    // The card may be the sender of the click that dismisses it: remove it later.
    if (ToastCard* card = (*it)->card) {
        // Hiding takes the card off the screen at once, while its deletion waits for the event
        // loop.
        card->hide();
        card->deleteLater();
    }
    entries_.erase(it);
    relayout();
    emit changed();
}

std::vector<Toast> ToastHost::toasts() const {
    std::vector<Toast> out;
    out.reserve(entries_.size());
    for (const auto& entry : entries_) out.push_back(entry->toast);
    return out;
}

QWidget* ToastHost::card(const std::string& id) const {
    for (const auto& entry : entries_) {
        if (entry->toast.id == id) return entry->card;
    }
    return nullptr;
}

// A negative delay becomes 0, which dismisses a toast as soon as the event loop gets to it.
void ToastHost::set_hide_after_ms(int ms) { hide_after_ms_ = std::max(0, ms); }

void ToastHost::set_top_inset(int px) {
    top_inset_ = std::max(0, px);
    relayout();
}

bool ToastHost::eventFilter(QObject* watched, QEvent* event) {
    // ChildAdded can arrive while the new child is still being constructed and before it is
    // raised, so the host's own raise is put off to the event loop.
    if (watched == parentWidget()) {
        if (event->type() == QEvent::Resize) {
            relayout();
        } else if (event->type() == QEvent::ChildAdded) {
            // Stay above whatever the window adds later (pages, the dialog layer).
            QTimer::singleShot(0, this, [this] {
                if (!entries_.empty()) raise();
            });
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ToastHost::relayout() {
    QWidget* parent = parentWidget();
    if (entries_.empty() || !parent) {
        hide();
        return;
    }
    // A few pixels around the cards leave room for their shadow.
    constexpr int kShadowRoom = 4;
    // Cards shrink with a narrow parent, but not below 120 px, even if they then stick out of it.
    const int width = std::max(120, std::min(kCardWidth, parent->width() - 2 * kMargin));
    int y = kShadowRoom;
    for (const auto& entry : entries_) {
        if (!entry->card) continue;
        entry->card->place(kShadowRoom, y, width);
        y += entry->card->height() + kGap;
    }
    // The loop adds a gap after the last card too, so one is taken off. Cards of 50 and 70 px give
    // 4 + 50 + kGap + 70 + 4.
    const int height = y - kGap + kShadowRoom;
    // The host starts kShadowRoom further out, so the cards themselves, not the shadow room, keep
    // kMargin from the parent's edges.
    setGeometry(parent->width() - kMargin - width - kShadowRoom, top_inset_ + kMargin - kShadowRoom,
                width + 2 * kShadowRoom, height);
    show();
    raise();
}

ToastHost* toast_host_of(QWidget* window) {
    if (!window) return nullptr;
    window = window->window();
    QWidget* carrier = window;
    // In a main window the host lives on the central widget; with none set there is no host and
    // the caller gets nullptr.
    if (auto* main_window = qobject_cast<QMainWindow*>(window)) carrier = main_window->centralWidget();
    if (!carrier) return nullptr;
    // Looks at direct children, so a host belonging to some nested widget is not taken for this
    // one.
    if (auto* host = carrier->findChild<ToastHost*>(QString(), Qt::FindDirectChildrenOnly)) return host;
    // The carrier owns the new host, and the next call finds it there.
    return new ToastHost(carrier);
}

}  // namespace tavrik::ui
