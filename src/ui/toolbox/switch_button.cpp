/*
 * Draws a two-state button entirely in its paint handler from the inherited checked and enabled
 * states, so it keeps no state of its own.
 */
#include "ui/toolbox/switch_button.h"

#include <QPainter>

namespace tavrik::ui::toolbox {

SwitchButton::SwitchButton(const QString& id, QWidget* parent) : QAbstractButton(parent) {
    setObjectName(id);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
}

void SwitchButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    QColor fill = isChecked() ? QColor(0x46aaad) : QColor(0xd4d6db);
    if (!isEnabled()) fill.setAlphaF(0.45);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const qreal knob = track.height() - 4;
    // At 36 by 20 the track runs from 1 to 35 and the knob is 14 wide, so it starts at x = 3 when
    // off and 19 when on.
    const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
}

}  // namespace tavrik::ui::toolbox
