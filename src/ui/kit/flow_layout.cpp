/*
 * Lays items out in rows and starts a new row when the next item would not fit. One routine does
 * the arithmetic both for measuring a height and for placing items, so the two agree. Horizontal
 * stretches take no width while rows are being formed and share what is left over once a row is
 * complete.
 */
#include "ui/kit/flow_layout.h"

#include <QWidget>
#include <algorithm>

namespace tavrik::ui {

namespace {

// Only a horizontally expanding spacer is a stretch. Other spacers count as empty and are skipped
// when arranging.
bool is_stretch(QLayoutItem* item) {
    return item->spacerItem() != nullptr && (item->expandingDirections() & Qt::Horizontal);
}

}  // namespace

FlowLayout::FlowLayout(QWidget* parent, int spacing) : QLayout(parent) {
    setContentsMargins(0, 0, 0, 0);
    setSpacing(spacing);
}

// Deletes the layout items only; the widgets belong to their parent widget.
FlowLayout::~FlowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.append(item); }

void FlowLayout::add_stretch() { addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum)); }

void FlowLayout::insert_widget(int index, QWidget* widget) {
    addChildWidget(widget);
    // The index is clamped: a negative one inserts at the front, one past the end appends.
    items_.insert(std::clamp(index, 0, count()), new QWidgetItem(widget));
    // The list was changed directly, so the layout must be told that its earlier measurements are
    // stale.
    invalidate();
}

int FlowLayout::count() const { return static_cast<int>(items_.size()); }

// Qt walks a layout until it gets null, so an index out of range must return null.
QLayoutItem* FlowLayout::itemAt(int index) const { return index >= 0 && index < count() ? items_[index] : nullptr; }

QLayoutItem* FlowLayout::takeAt(int index) { return index >= 0 && index < count() ? items_.takeAt(index) : nullptr; }

Qt::Orientations FlowLayout::expandingDirections() const { return {}; }

int FlowLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

// Rows can shrink to one item each, so the largest single item sets the minimum.
QSize FlowLayout::minimumSize() const {
    QSize size;
    for (QLayoutItem* item : items_) {
        if (!item->isEmpty()) size = size.expandedTo(item->minimumSize());
    }
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const {
    // One line when there is room for it.
    int width = 0;
    int height = 0;
    int shown = 0;
    for (QLayoutItem* item : items_) {
        if (item->isEmpty() || is_stretch(item)) continue;
        // The gap is added from the second shown item on: widths 50 and 30 with spacing 6 give 86.
        width += item->sizeHint().width() + (shown++ > 0 ? spacing() : 0);
        height = std::max(height, item->sizeHint().height());
    }
    const QMargins m = contentsMargins();
    return {width + m.left() + m.right(), height + m.top() + m.bottom()};
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowLayout::arrange(const QRect& rect, bool apply) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    const int gap = spacing();
    // Break the items into lines, then place each line with its stretches sharing the rest.
    std::vector<std::vector<QLayoutItem*>> lines(1);
    int used = 0;
    for (QLayoutItem* item : items_) {
        if (item->isEmpty() && !is_stretch(item)) continue;  // a spacer counts as empty
        const int w = is_stretch(item) ? 0 : item->sizeHint().width();
        const bool first = lines.back().empty();
        // With an area of 100 and gap 6, widths 40 and 40 use 86; a further 30 would need 122 and
        // wraps. The first item of a row is accepted even when too wide, and a stretch never
        // causes a wrap.
        if (!first && used + gap + w > area.width() && !is_stretch(item)) {
            lines.emplace_back();
            used = 0;
        }
        // Emptiness is checked again because a row may just have been started, and its first item
        // has no gap before it.
        used += (lines.back().empty() ? 0 : gap) + w;
        lines.back().push_back(item);
    }
    int y = area.y();
    bool placed = false;
    for (const auto& line : lines) {
        if (line.empty()) continue;
        placed = true;
        int width = 0;
        int height = 0;
        int stretches = 0;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (is_stretch(line[i])) {
                ++stretches;
            } else {
                width += line[i]->sizeHint().width();
                height = std::max(height, line[i]->sizeHint().height());
            }
            if (i > 0) width += gap;
        }
        // Widths 40 and 30 around a stretch, gap 6, take 82 of 100, since the stretch has a gap on
        // both sides. The spare 18 puts the second item at 70, ending exactly at 100.
        const int spare = std::max(0, area.width() - width);
        int x = area.x();
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (i > 0) x += gap;
            QLayoutItem* item = line[i];
            if (is_stretch(item)) {
                // Integer division can leave a few pixels unused at the right.
                x += stretches > 0 ? spare / stretches : 0;
                continue;
            }
            const QSize hint = item->sizeHint();
            // An item wider than the area is narrowed to it; its height stays and is centred in
            // the row.
            const int w = std::min(hint.width(), area.width());
            if (apply) item->setGeometry(QRect(x, y + (height - hint.height()) / 2, w, hint.height()));
            x += w;
        }
        y += height + gap;
    }
    const QMargins m = contentsMargins();
    // The loop adds a gap after the last row too, which is taken off here. Two rows of 20 with gap
    // 6 and no margins give 52 - 6 = 46.
    return (placed ? y - gap : y) - rect.y() + m.bottom();
}

}  // namespace tavrik::ui
