#pragma once

#include "ui/toolbox/toolbox.h"

// Brings the open preview windows in line with the settings: closes the ones no longer
// wanted, opens the missing ones (demo windows in demo mode, else one live preview per
// listed client whose preview is on), then shows or hides all of them.
namespace tavrik::ui::toolbox_shortcuts {

void open_client_previews(toolbox::Toolbox& toolbox);

}  // namespace tavrik::ui::toolbox_shortcuts
