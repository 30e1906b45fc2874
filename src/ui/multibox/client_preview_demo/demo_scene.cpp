/*
 * Paints a made-up game screen from a client's index and its table entry. A paint event fills the
 * background, draws stars and shapes placed by fractions of the widget's size, then lays texts,
 * bars and dots over them at fixed pixel distances from the edges. Neither random numbers nor a
 * clock are used, so a repaint at the same size gives the same picture.
 */
#include "ui/multibox/client_preview_demo/demo_scene.h"

#include <QFont>
#include <QPainter>
#include <QPolygonF>
#include <array>
#include <initializer_list>

#include "ui/kit/widgets.h"

namespace tavrik::ui::client_preview_demo {

namespace {

struct ScenePolygon {
    std::uint32_t colour;  // 0 for the client's accent
    // Fractions of the target's width and height, so a shape stretches with it: (0.30, 0.57) in
    // 320 x 180 lands at (96, 102.6).
    std::initializer_list<std::pair<double, double>> points;
};

QColor accent_of(const DemoClient& client) { return rgb(client.accent); }

// Qt places text by its baseline, so the ascent is added to let callers give the top edge. The
// painter keeps the new font and pen afterwards.
void draw_text(QPainter& painter, const QPointF& top_left, int pixel_size, const QColor& colour, const QString& text,
               bool bold = false) {
    QFont font = painter.font();
    font.setPixelSize(pixel_size);
    font.setBold(bold);
    painter.setFont(font);
    painter.setPen(colour);
    const QFontMetricsF metrics(font);
    painter.drawText(QPointF(top_left.x(), top_left.y() + metrics.ascent()), text);
}

}  // namespace

// Steps through remainders to scatter the stars without chance. For n = 1 and k = 2, 107 % 101
// gives 6 and 69 % 97 gives 69, so the star sits at 0.06 of the width and about 0.72 of the
// height. Both fractions range from 0 to 1 inclusive.
QPointF demo_star(const QRectF& rect, std::size_t n, int k) {
    const double x = double((13 * n + 47 * std::size_t(k)) % 101) / 100.0 * rect.width();
    const double y = double((7 * n + 31 * std::size_t(k)) % 97) / 96.0 * rect.height();
    return {rect.x() + x, rect.y() + y};
}

bool demo_star_light(int k) { return k % 5 == 0; }

void paint_demo_scene(QPainter& painter, const QRectF& rect, const DemoClient& client, std::size_t index) {
    painter.save();
    // Off so that the one-pixel stars stay crisp; the slanted polygon edges below need it on.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::NoPen);
    for (int k = 0; k < 72; ++k) {
        painter.setBrush(rgb(demo_star_light(k) ? 0x77899E : 0x344253));
        painter.drawRect(QRectF(demo_star(rect, index, k), QSizeF(1, 1)));
    }
    static const std::array<ScenePolygon, 5> kPolygons = {{
        {0x101E2B, {{0.16, 0.72}, {0.78, 0.12}, {0.90, 0.35}, {0.28, 0.87}}},
        {0x81929C, {{0.30, 0.57}, {0.65, 0.46}, {0.51, 0.56}, {0.43, 0.65}}},
        {0x536876, {{0.39, 0.54}, {0.45, 0.32}, {0.50, 0.53}, {0.43, 0.62}}},
        {0x647E8B, {{0.44, 0.57}, {0.62, 0.74}, {0.48, 0.66}, {0.39, 0.60}}},
        {0, {{0.35, 0.60}, {0.24, 0.63}, {0.35, 0.64}}},
    }};
    painter.setRenderHint(QPainter::Antialiasing, true);
    // The table's order matters, as later shapes cover earlier ones.
    for (const auto& polygon : kPolygons) {
        QPolygonF shape;
        for (const auto& [a, b] : polygon.points)
            shape << QPointF(rect.x() + a * rect.width(), rect.y() + b * rect.height());
        painter.setBrush(polygon.colour == 0 ? accent_of(client) : rgb(polygon.colour));
        painter.drawPolygon(shape);
    }
    painter.restore();
}

// The inset moves only the texts and bars at the top; the scene and the bottom row still use the
// full height.
DemoClientCard::DemoClientCard(std::size_t index, int top_inset, QWidget* parent)
    : QWidget(parent), index_(index), top_inset_(top_inset) {
    setObjectName("demo-client-card");
    setMinimumSize(120, 68);
}

void DemoClientCard::paintEvent(QPaintEvent*) {
    // The index must be below the table's size, as this access does not check it.
    const DemoClient& client = kDemoClients[index_];
    const QColor accent = accent_of(client);
    QPainter painter(this);
    const QRectF area(rect());
    painter.fillRect(area, rgb(0x0B121C));
    painter.setClipRect(area);
    paint_demo_scene(painter, area, client, index_);

    // Top left: the system over the ship.
    const double top = top_inset_;
    draw_text(painter, {10, top + 9}, 11, accent,
              QString::fromUtf8(client.system.data(), qsizetype(client.system.size())), true);
    draw_text(painter, {10, top + 9 + 11 + 3 + 2}, 9, rgb(0xB7C6D5),
              QString::fromUtf8(client.ship.data(), qsizetype(client.ship.size())));
    // Top right: an overview with four bars.
    const double right = area.width() - 10;
    draw_text(painter, {right - 72, top + 10}, 8, rgb(0x75899C), QStringLiteral("OVERVIEW"));
    // The text drawn before left its pen set, which would outline the bars.
    painter.setPen(Qt::NoPen);
    painter.setBrush(rgb(0x283B4C));
    // With an inset of 28 the bars lie at 54, 62, 70 and 78, and their widths shrink from 68.4 to
    // about 38.2.
    double y = top + 10 + 10;
    for (int i = 0; i < 4; ++i) {
        y += 6;
        painter.drawRect(QRectF(right - 72, y, 72 * (0.95 - 0.14 * i), 2));
        y += 2;
    }
    // Bottom: the activity at the left, five dots at the right.
    const double bottom = area.height() - 9;
    draw_text(painter, {10, bottom - 12}, 9, accent,
              QString::fromUtf8(client.activity.data(), qsizetype(client.activity.size())));
    painter.setRenderHint(QPainter::Antialiasing, true);
    for (int i = 0; i < 5; ++i) {
        // Counted back from the right edge: in a card 320 wide the dots start at 234, 250, 266,
        // 282 and 298.
        const double x = right - 12 - (4 - i) * 16;
        painter.setBrush(rgb(0x172735));
        painter.setPen(QPen(i < 3 ? accent : rgb(0x364A5B), 1));
        // The half-pixel shift and the size of 11 let the one-pixel outline fill a 12-pixel box
        // exactly.
        painter.drawEllipse(QRectF(x + 0.5, bottom - 12 + 0.5, 11, 11));
    }
}

QWidget* render_demo_client_card(std::size_t index, QWidget* parent, int top_inset) {
    return new DemoClientCard(index, top_inset, parent);
}

}  // namespace tavrik::ui::client_preview_demo
