/*
 * Draws a turning arc over a button's icon slot while it is busy. set_busy() swaps the icon for a
 * transparent one of equal size and runs a timer; each tick advances the angle and asks for a
 * repaint, where the arc is added on top of the normal button.
 */
#include "ui/kit/busy_button.h"

#include <QPainter>
#include <QPixmap>

#include "ui/kit/assets.h"
#include "ui/kit/widgets.h"

namespace tavrik::ui {

namespace {

constexpr int kArcSize = 14;

}  // namespace

BusyButton::BusyButton(const QString& element_id, const QString& text, const char* icon_path, QWidget* parent)
    : QPushButton(text, parent) {
    if (icon_path != nullptr) icon_ = ui::icon(icon_path, rgb(kTextColor));
    setObjectName(element_id);
    setCursor(Qt::PointingHandCursor);
    setIcon(icon_);
    setIconSize(QSize(16, 16));
    setProperty("loading", false);
    spin_.setInterval(60);
    connect(&spin_, &QTimer::timeout, this, [this] {
        // A step of 30 degrees every 60 ms makes a full turn in 720 ms.
        angle_ = (angle_ + 30) % 360;
        update();
    });
}

void BusyButton::set_busy(bool busy) {
    // Repeating the current state must not restart the timer.
    if (busy_ == busy) return;
    busy_ = busy;
    setProperty("loading", busy);
    if (busy) {
        // An empty slot where the icon is (or would be), so the arc never covers the text.
        QPixmap blank(iconSize());
        blank.fill(Qt::transparent);
        setIcon(QIcon(blank));
        spin_.start();
    } else {
        setIcon(icon_);
        spin_.stop();
    }
    update();
}

void BusyButton::paintEvent(QPaintEvent* event) {
    QPushButton::paintEvent(event);
    if (!busy_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(rgb(kMutedTextColor), 2);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // The icon slot: the icon and the text are centred together, the icon first.
    const int text_width = text().isEmpty() ? 0 : fontMetrics().horizontalAdvance(text()) + 4;
    const int content = iconSize().width() + text_width;
    // With width 100, a 16-pixel icon and 40 pixels of text, content is 60 and the slot starts at
    // 20; centring the 14-pixel arc in it gives 21.
    const int slot_x = (width() - content) / 2 + (iconSize().width() - kArcSize) / 2;
    const QRect arc(slot_x, (height() - kArcSize) / 2, kArcSize, kArcSize);
    // Qt counts angles in sixteenths of a degree, counter-clockwise, so the negated start turns
    // the arc clockwise. The 270-degree span leaves a quarter open.
    painter.drawArc(arc, -angle_ * 16, 270 * 16);
}

}  // namespace tavrik::ui
