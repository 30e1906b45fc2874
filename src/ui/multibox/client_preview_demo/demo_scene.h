#pragma once

#include <QRectF>
#include <QWidget>
#include <cstddef>

#include "ui/multibox/client_preview_demo/demo_clients.h"

class QPainter;

// The painted imitation of a game screen that stands in for a live picture in demo mode.
namespace tavrik::ui::client_preview_demo {

// 72 stars and five polygons: the same for every frame of one rectangle, client and index.
void paint_demo_scene(QPainter& painter, const QRectF& rect, const DemoClient& client, std::size_t index);

// Where star k of demo client n lies in the rectangle, and whether it is a light one.
QPointF demo_star(const QRectF& rect, std::size_t n, int k);
bool demo_star_light(int k);

// The card: the scene with the system and ship at the top left, an overview at the top
// right, and the activity with five status dots at the bottom. The scene fills the card;
// the texts at the top keep clear of a strip of `top_inset` pixels that something else
// covers (a preview window's title bar).
class DemoClientCard final : public QWidget {
    Q_OBJECT
public:
    DemoClientCard(std::size_t index, int top_inset, QWidget* parent = nullptr);
    std::size_t index() const { return index_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::size_t index_;
    int top_inset_;
};

QWidget* render_demo_client_card(std::size_t index, QWidget* parent = nullptr, int top_inset = 0);

}  // namespace tavrik::ui::client_preview_demo
