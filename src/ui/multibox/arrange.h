#pragma once

#include <QRectF>
#include <cstdint>
#include <vector>

#include "ui/toolbox/toolbox.h"

// The arrangement bar's actions on the open preview windows.
namespace tavrik::ui::toolbox_shortcuts {

enum class ArrangeAction : std::uint8_t {
    AlignLeft = 0,
    AlignRight = 1,
    AlignTop = 2,
    AlignBottom = 3,
    DistributeVertically = 4,
    DistributeHorizontally = 5,
    MatchLargest = 6,
    MatchSmallest = 7,
};
inline constexpr int kArrangeActionCount = 8;

// The new rectangles of windows (logical pixels, in list order) for an action.
std::vector<QRectF> arranged(ArrangeAction action, const std::vector<QRectF>& rects);

// Moves the listed clients' open previews, stores their layouts and saves; a window that
// cannot be moved is reported and the rest stay.
void arrange_previews(toolbox::Toolbox& toolbox, ArrangeAction action);

}  // namespace tavrik::ui::toolbox_shortcuts
