/*
 * Aligns, spaces or resizes the open preview windows. arranged() is pure geometry: one pass
 * measures the outer edges and extreme sizes, a second rewrites a copy. arrange_previews() feeds
 * it the current rectangles, moves the windows one by one, records each layout and saves once at
 * the end. The lists are matched by index, so arranged() must keep their length and order.
 */
#include "ui/multibox/arrange.h"

#include <algorithm>
#include <cmath>

#include "ui/multibox/client_preview/preview_window.h"
#include "ui/multibox/shortcut_settings.h"
#include "ui/toolbox/helpers.h"

namespace tavrik::ui::toolbox_shortcuts {

namespace {

// Floats compared by their total order (as the layouts keep them).
bool less(double a, double b) { return std::strong_order(float(a), float(b)) < 0; }

}  // namespace

std::vector<QRectF> arranged(ArrangeAction action, const std::vector<QRectF>& rects) {
    std::vector<QRectF> out = rects;
    if (rects.empty()) return out;
    // The first rectangle seeds all the extremes, which is why an empty list has to return before
    // this.
    double left = rects[0].x(), top = rects[0].y();
    double right = rects[0].x() + rects[0].width(), bottom = rects[0].y() + rects[0].height();
    double widest = rects[0].width(), tallest = rects[0].height();
    double narrowest = widest, shortest = tallest;
    for (const QRectF& r : rects) {
        if (less(r.x(), left)) left = r.x();
        if (less(r.y(), top)) top = r.y();
        if (less(right, r.x() + r.width())) right = r.x() + r.width();
        if (less(bottom, r.y() + r.height())) bottom = r.y() + r.height();
        if (less(widest, r.width())) widest = r.width();
        if (less(tallest, r.height())) tallest = r.height();
        if (less(r.width(), narrowest)) narrowest = r.width();
        if (less(r.height(), shortest)) shortest = r.height();
    }
    const bool several = rects.size() > 1;
    double running_y = top;
    double running_x = left;
    for (QRectF& r : out) {
        switch (action) {
            case ArrangeAction::AlignLeft:
                r.moveLeft(left);
                break;
            case ArrangeAction::AlignRight:
                // moveLeft and moveTop shift a rectangle without resizing it. With the right edge
                // at 500, a window 200 wide gets its left at 300.
                r.moveLeft(right - r.width());
                break;
            case ArrangeAction::AlignTop:
                r.moveTop(top);
                break;
            case ArrangeAction::AlignBottom:
                r.moveTop(bottom - r.height());
                break;
            case ArrangeAction::DistributeVertically:
                // Stacks in list order from the topmost edge with gaps of 4, whatever the order on
                // screen. Heights 100 and 50 with top 10 give tops 10 and 114. A single window
                // stays put.
                if (!several) break;
                r.moveTop(running_y);
                running_y += r.height() + 4;
                break;
            case ArrangeAction::DistributeHorizontally:
                if (!several) break;
                r.moveLeft(running_x);
                running_x += r.width() + 4;
                break;
            case ArrangeAction::MatchLargest:
                // Width and height are taken separately, so they can come from different windows:
                // 300x100 and 200x150 both become 300x150. The top left corner stays.
                if (several) r.setSize({widest, tallest});
                break;
            case ArrangeAction::MatchSmallest:
                if (several) r.setSize({narrowest, shortest});
                break;
        }
    }
    return out;
}

void arrange_previews(Toolbox& toolbox, ArrangeAction action) {
    const auto rects = read_preview_rects(listed_preview_windows(toolbox, listed_clients(toolbox)));
    std::vector<QRectF> current;
    for (const auto& r : rects) current.push_back(r.rect);
    const auto wanted = arranged(action, current);
    for (std::size_t i = 0; i < rects.size(); ++i) {
        // A failed move ends the loop before its layout is recorded. Windows moved earlier keep
        // their new layouts, and the save below still runs.
        if (auto moved = client_preview::move_preview_window(rects[i].window, wanted[i]); !moved) {
            toolbox::report_toolbox_error(toolbox, moved.error());
            break;
        }
        const QRectF& r = wanted[i];
        update_preview_layout(toolbox, rects[i].key, {float(r.x()), float(r.y()), float(r.width()), float(r.height())});
    }
    toolbox.seams().save_preview_layouts(toolbox);
}

}  // namespace tavrik::ui::toolbox_shortcuts
