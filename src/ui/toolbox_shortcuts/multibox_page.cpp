/*
 * Works out how many grid columns fit a width and builds the page's named container widget.
 */
#include "ui/toolbox_shortcuts/multibox_page.h"

namespace tavrik::ui::toolbox_shortcuts {

std::uint16_t grid_columns(int width) {
    // A width of 676 gives 664 / 332 = 2 and 675 gives 1; the clamp below keeps at least one
    // column and fits 16 bits.
    const long columns = width < 12 ? 0 : (long(width) - 12) / 332;
    return std::uint16_t(std::clamp(columns, 1L, 65535L));
}

QWidget* render_multibox_page(toolbox::Toolbox&, QWidget* parent) {
    auto* page = new QWidget(parent);
    page->setObjectName("tool-multibox-page");
    return page;
}

}  // namespace tavrik::ui::toolbox_shortcuts
