/*
 * Shows the current alerts in a small frameless window that stays on top. open_overlay_window
 * creates an IntelOverlay, centres it and shows it; the widget keeps its own copy of the alerts,
 * and sync_alerts rebuilds the rows when a new list differs. Clear clicks only call out through
 * OverlayActions and leave the copy untouched, so a row goes away when a shorter list is synced
 * in. Having no system title bar, the window is dragged by its title area, through eventFilter and
 * begin_move.
 */
#include "ui/intel/overlay.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWindow>

#include "core/log.h"
#include "platform/window_layering.h"
#include "ui/kit/widgets.h"

namespace tavrik::ui::toolbox::intel_overlay {

namespace {

constexpr std::string_view kLogTarget = "tavrik::ui::toolbox_intel_overlay";

constexpr std::uint32_t kWindowBackground = 0xF7F8FA;
constexpr std::uint32_t kBorder = 0xE4E5E8;
constexpr std::uint32_t kPanel = 0xFFFFFF;
constexpr std::uint32_t kHeaderIcon = 0x226565;

// Padded to six digits so that leading zeros survive: 0xFF becomes "#0000ff". The mask drops
// anything above the 24 colour bits.
QString hex(std::uint32_t color) { return QString("#%1").arg(color & 0xFFFFFF, 6, 16, QLatin1Char('0')); }

QLabel* plain_label(const QString& text, const QString& style, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // By default a QLabel guesses whether its text is rich text; system names come from data and
    // must be shown literally.
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(style);
    return label;
}

Result<> start_system_move(QWidget* window) {
    // The handle is null until the native window has been created. The window system then carries
    // out the drag itself, so no mouse moves are tracked here.
    QWindow* handle = window->windowHandle();
    if (handle == nullptr) return fail("the overlay has no native window");
    if (!handle->startSystemMove()) return fail("the window system refused to move the window");
    return {};
}

}  // namespace

JumpBadge jump_badge(const std::optional<std::uint64_t>& jumps) {
    // A missing count gets a dash of its own, so that it is not mistaken for 0 jumps, which falls
    // into the nearest band.
    if (!jumps) return {QStringLiteral("—"), 0xF7F8FA, 0x787C86};
    const QString text = QStringLiteral("%1 跳").arg(*jumps);
    // The bounds are inclusive: 2 is in the nearest band, 3 and 5 in the middle one, 6 in the far
    // one.
    if (*jumps <= 2) return {text, 0xFCEEED, 0xAB403B};
    if (*jumps <= 5) return {text, 0xFFF3E4, 0x895019};
    return {text, 0xEBF7F7, 0x226565};
}

// Compares position by position, so the same alerts in another order count as a change and the
// rows are rebuilt in that order.
bool same_alerts(const std::vector<IntelAlert>& a, const std::vector<IntelAlert>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].message.id != b[i].message.id || a[i].jumps != b[i].jumps) return false;
    }
    return true;
}

BadgeWidget::BadgeWidget(const JumpBadge& badge, QWidget* parent) : QWidget(parent), badge_(badge) {
    // One fixed size for every badge keeps the texts beside them aligned, whatever the number.
    setFixedSize(48, 28);
    QFont f = font();
    f.setPixelSize(12);
    f.setWeight(QFont::DemiBold);
    setFont(f);
}

void BadgeWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(rgb(badge_.background));
    painter.drawRoundedRect(rect(), 5, 5);
    // The pen was switched off to fill the shape without an outline; text is drawn with the pen,
    // so it has to be set again.
    painter.setPen(rgb(badge_.foreground));
    painter.drawText(rect(), Qt::AlignCenter, badge_.text);
}

IntelOverlay::IntelOverlay(std::vector<IntelAlert> alerts, OverlayActions actions, QWidget* parent)
    : QWidget(parent), alerts_(std::move(alerts)), actions_(std::move(actions)) {
    setObjectName(QStringLiteral("intel-overlay"));
    setMinimumHeight(0);
    // eventFilter starts a drag only through this callable, which by default asks the window
    // system to move this window.
    begin_move = [this] { return start_system_move(this); };
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(1, 1, 1, 1);  // the window's border
    root->setSpacing(0);

    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("intel-overlay-header"));
    header->setAttribute(Qt::WA_StyledBackground);
    header->setFixedHeight(43);
    // The id selector limits the background and border to the header; a bare rule would pass on to
    // the labels and buttons inside it.
    header->setStyleSheet(QStringLiteral("#intel-overlay-header { background: %1; border-bottom: 1px solid %2; }")
                              .arg(hex(kPanel), hex(kBorder)));
    auto* header_layout = new QHBoxLayout(header);
    header_layout->setContentsMargins(0, 0, 8, 0);
    header_layout->setSpacing(4);

    title_area_ = new QWidget(header);
    title_area_->setObjectName(QStringLiteral("intel-overlay-title"));
    auto* title_layout = new QHBoxLayout(title_area_);
    title_layout->setContentsMargins(12, 0, 0, 0);
    title_layout->setSpacing(8);
    title_layout->addWidget(icon_widget("icons/bell-ring.svg", 16, kHeaderIcon, title_area_));
    title_layout->addWidget(plain_label(
        QStringLiteral("频道预警"), QStringLiteral("font-size: 14px; font-weight: 600; color: #171b26;"), title_area_));
    // The cast relies on muted_text building a QLabel. The text stays empty until refresh() fills
    // in the count.
    count_ = static_cast<QLabel*>(muted_text(QString(), title_area_));
    count_->setObjectName(QStringLiteral("intel-overlay-count"));
    title_layout->addWidget(count_);
    title_layout->addStretch(1);
    // Only the title area is watched, so presses on the two buttons beside it remain clicks. Its
    // stretch of 1 below lets it take up all the spare header width as drag surface.
    title_area_->installEventFilter(this);
    header_layout->addWidget(title_area_, 1);

    clear_all_ = ghost_button(QStringLiteral("intel-overlay-clear-all"), QStringLiteral("清除全部"), header);
    clear_all_->setFixedHeight(26);
    clear_all_->setStyleSheet(QStringLiteral(
        "QPushButton { border: none; background: transparent; padding: 0px 10px; border-radius: 4px; color: #171b26; }"
        "QPushButton:hover { background: #eff1f3; } QPushButton:pressed { background: #e4e5e8; }"
        "QPushButton:disabled { color: #b8bbc2; }"));
    connect(clear_all_, &QPushButton::clicked, this, [this] {
        // An action that was not supplied makes the click do nothing.
        if (actions_.clear_all) actions_.clear_all();
    });
    header_layout->addWidget(clear_all_);

    QPushButton* close = clear_alert_button(QStringLiteral("intel-overlay-close"), header);
    close->setToolTip(QStringLiteral("关闭预警小窗"));
    // Closing also destroys the overlay when it came from open_overlay_window, which sets
    // WA_DeleteOnClose.
    connect(close, &QPushButton::clicked, this, [this] { window()->close(); });
    header_layout->addWidget(close);
    root->addWidget(header);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("intel-overlay-scroll"));
    // The list follows the viewport's width, so long messages have to fit that width; there is no
    // horizontal scroll bar to reach the rest.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setMinimumHeight(0);
    list_ = new QWidget(scroll);
    list_->setObjectName(QStringLiteral("intel-overlay-list"));
    list_->setStyleSheet(QStringLiteral("#intel-overlay-list { background: %1; }").arg(hex(kWindowBackground)));
    list_layout_ = new QVBoxLayout(list_);
    list_layout_->setContentsMargins(8, 8, 8, 8);
    list_layout_->setSpacing(6);
    scroll->setWidget(list_);
    root->addWidget(scroll, 1);
    // Comes last, since it uses the count label, the clear-all button and the list layout created
    // above.
    refresh();
}

// Returns whether the rows were rebuilt. An equal list leaves the existing widgets alone, so
// frequent calls do not replace a button in the middle of a click.
bool IntelOverlay::sync_alerts(const std::vector<IntelAlert>& alerts) {
    if (same_alerts(alerts_, alerts)) return false;
    alerts_ = alerts;
    refresh();
    return true;
}

void IntelOverlay::refresh() {
    // takeAt hands over the layout item but not its widget, so the two are disposed of separately.
    // The trailing stretch is an item without a widget.
    while (QLayoutItem* item = list_layout_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Later: the row's own clear button may be what led here.
            widget->hide();
            // Detached at once because the new rows reuse the same object names; a lookup under
            // list_ must not find the old ones while they await deletion.
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
    count_->setText(QStringLiteral("%1 条").arg(alerts_.size()));
    clear_all_->setEnabled(!alerts_.empty());
    if (alerts_.empty()) {
        QWidget* empty = muted_text(QStringLiteral("暂无预警"), list_);
        empty->setObjectName(QStringLiteral("intel-overlay-empty"));
        list_layout_->addWidget(empty, 1, Qt::AlignCenter);
        return;
    }
    for (std::size_t i = 0; i < alerts_.size(); ++i) list_layout_->addWidget(build_row(i, alerts_[i], list_));
    // Takes the height left over, so that a few rows stay at the top instead of spreading out.
    list_layout_->addStretch(1);
}

QWidget* IntelOverlay::build_row(std::size_t index, const IntelAlert& alert, QWidget* parent) {
    auto* row = new QWidget(parent);
    const QString name = QStringLiteral("intel-overlay-row-%1").arg(index);
    row->setObjectName(name);
    row->setAttribute(Qt::WA_StyledBackground);
    // The row's own indexed name is the selector, which keeps the border off the widgets inside
    // the row.
    row->setStyleSheet(QStringLiteral("#%1 { background: %2; border: 1px solid %3; border-radius: 8px; }")
                           .arg(name, hex(kPanel), hex(kBorder)));
    // The fixed vertical policy holds a row at the height its content asks for.
    row->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    const JumpBadge badge = jump_badge(alert.jumps);
    const QString system = QString::fromStdString(alert.system);
    row->setAccessibleName(QStringLiteral("%1 · %2").arg(system, badge.text));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(10);
    layout->setAlignment(Qt::AlignTop);
    layout->addWidget(new BadgeWidget(badge, row), 0, Qt::AlignTop);

    auto* text = new QWidget(row);
    text->setMinimumWidth(0);
    auto* text_layout = new QVBoxLayout(text);
    text_layout->setContentsMargins(0, 0, 0, 0);
    text_layout->setSpacing(4);
    QLabel* system_label = plain_label(system, QStringLiteral("font-weight: 600; color: #171b26;"), text);
    system_label->setObjectName(QStringLiteral("intel-overlay-system"));
    text_layout->addWidget(system_label);
    auto* message = new TextBlock(QString::fromStdString(alert.message.text), 18, text);
    message->setObjectName(QStringLiteral("intel-overlay-text"));
    QFont message_font = message->font();
    message_font.setPixelSize(13);
    message->setFont(message_font);
    text_layout->addWidget(message);
    layout->addWidget(text, 1);

    QPushButton* clear = clear_alert_button(QStringLiteral("intel-overlay-clear-%1").arg(index), row);
    // Copied because the click comes long after this call, when alerts_ may have been replaced.
    // The key identifies the alert; the index only names widgets. It stays valid during the action
    // even if that rebuilds the list, as the old button is deleted later.
    const std::string key = alert.message.id;
    connect(clear, &QPushButton::clicked, this, [this, key] {
        if (actions_.clear_alert) actions_.clear_alert(key);
    });
    layout->addWidget(clear, 0, Qt::AlignTop);
    return row;
}

void IntelOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), rgb(kWindowBackground));
    painter.setPen(rgb(kBorder));
    // A one-pixel outline extends one pixel past the rectangle's size: at a width of 300 it would
    // put the right edge on x = 300, outside the window, so the reduction brings it to 299. The
    // root layout's margin of 1 keeps the children from covering it.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

bool IntelOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == title_area_ && event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        // A refused move is only logged, and the press counts as handled either way. Other buttons
        // and other events go on to the default handling.
        if (auto moved = begin_move(); !moved) {
            log::warn(kLogTarget, "failed to move intel overlay", {{"error", moved.error().full_text()}});
        }
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// The returned pointer is not the caller's to delete: the window destroys itself on closing, and a
// plain pointer kept beyond that would dangle.
Result<IntelOverlay*> open_overlay_window(std::vector<IntelAlert> alerts, OverlayActions actions) {
    auto* overlay = new IntelOverlay(std::move(alerts), std::move(actions));
    overlay->setAttribute(Qt::WA_DeleteOnClose);
    // Set before show(), because changing the flags of a visible window hides it.
    overlay->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    overlay->setWindowTitle(QStringLiteral("频道预警"));
    overlay->resize(kWidth, kHeight);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        // The screen's own origin is added because it need not be 0: a 400 wide window on a 1920
        // wide screen starting at x = 100 goes to 100 + 760 = 860. Without a primary screen the
        // position is left to the window system.
        overlay->move(area.x() + (area.width() - kWidth) / 2, area.y() + (area.height() - kHeight) / 2);
    }
    overlay->show();
    // Only meaningful after show(), which creates the native window. Nobody else holds the overlay
    // yet, so it can be deleted directly.
    if (overlay->windowHandle() == nullptr) {
        delete overlay;
        return fail("no native window for the overlay");
    }
    overlay->raise();
    overlay->activateWindow();
    // Qt asks for "above" itself; out of the taskbar and pager is ours to ask on X11.
    if (QGuiApplication::platformName() == QStringLiteral("xcb")) {
        // winId() is an X11 window id only on the xcb platform, hence the check. A failure is
        // logged and the overlay is still returned, since it is usable without this.
        if (auto above = platform::keep_window_above(overlay->winId()); !above) {
            log::warn(kLogTarget, "could not keep intel overlay above", {{"error", above.error().full_text()}});
        }
    }
    return overlay;
}

}  // namespace tavrik::ui::toolbox::intel_overlay
