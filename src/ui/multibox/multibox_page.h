#pragma once

#include <QWidget>
#include <cstdint>

#include "ui/toolbox/toolbox.h"

// The multibox page ("多开视窗"): the header with the client count, the shortcut bar
// (cycle and show-or-hide-all recorders, "全部小窗", "允许拖动", the arrangement bar) and
// the grid of client cards, or the empty state.
namespace tavrik::ui::toolbox_shortcuts {

QWidget* render_multibox_page(toolbox::Toolbox& toolbox, QWidget* parent);

// clamp(floor((width - 12) / 332), 1, 65535).
std::uint16_t grid_columns(int width);

}  // namespace tavrik::ui::toolbox_shortcuts
