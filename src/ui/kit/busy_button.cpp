#include "ui/settings_sync/busy_button.h"

#include <QPainter>

#include "ui/kit/assets.h"
#include "ui/kit/widgets.h"

namespace tavrik::ui::settings_sync {

BusyButton::BusyButton(const QString& element_id, const QString& text, const char* icon_path, QWidget* parent)
    : QPushButton(text, parent), icon_(ui::icon(icon_path, rgb(kTextColor))) {
    setObjectName(element_id);
    setCursor(Qt::PointingHandCursor);
    setIcon(icon_);
    setIconSize(QSize(16, 16));
    spin_.setInterval(60);
    connect(&spin_, &QTimer::timeout, this, [this] {
        angle_ = (angle_ + 30) % 360;
        update();
    });
}

void BusyButton::set_busy(bool busy) {
    if (busy_ == busy) return;
    busy_ = busy;
    setIcon(busy ? QIcon() : icon_);
    busy ? spin_.start() : spin_.stop();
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
    const int size = 14;
    const int x = text().isEmpty() ? (width() - size) / 2 : 10;
    const QRect arc(x, (height() - size) / 2, size, size);
    painter.drawArc(arc, -angle_ * 16, 270 * 16);
}

}  // namespace tavrik::ui::settings_sync
