#pragma once

#include <QPointF>
#include <memory>
#include <optional>

#include "ui/multibox/client_preview/geometry.h"

// The six cells through which a preview's view, its mouse handlers and its native part
// share dragging, resizing, locking, the ratio the window keeps and whether the context
// menu is shown. Each cell is shared by every holder; the cells of two previews are
// independent. UI thread only.
namespace tavrik::ui::client_preview {

struct PreviewInteraction {
    std::shared_ptr<std::optional<ResizeOrigin>> resize_origin;  // a grip resize runs
    std::shared_ptr<std::optional<QPointF>> press_position;      // a press may still become a drag
    std::shared_ptr<bool> dragged;                               // the last press became a move
    std::shared_ptr<bool> drag_allowed;                          // false while locked
    std::shared_ptr<float> aspect_ratio;                         // width / height kept
    std::shared_ptr<bool> menu_open;                             // the context menu is shown

    // Sets drag_allowed; a change also ends any press that could become a drag.
    // Returns whether it changed.
    bool set_drag_allowed(bool allowed) const {
        if (*drag_allowed == allowed) return false;
        *drag_allowed = allowed;
        press_position->reset();
        *dragged = false;
        return true;
    }
};

inline PreviewInteraction new_preview_interaction() {
    return {
        std::make_shared<std::optional<ResizeOrigin>>(),
        std::make_shared<std::optional<QPointF>>(),
        std::make_shared<bool>(false),
        std::make_shared<bool>(true),
        std::make_shared<float>(16.0f / 9.0f),
        std::make_shared<bool>(false),
    };
}

}  // namespace tavrik::ui::client_preview
