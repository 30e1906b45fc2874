#pragma once

#include <vector>

#include "ui/toolbox/toolbox.h"

// The steps of a successful client-list refresh that concern the window shortcuts.
namespace tavrik::ui::toolbox_shortcuts {

// Carries settings over to a client whose key changed (a character logged in); true when
// a key changed. Runs before the new list replaces the old one.
bool migrate_client_keys(toolbox::Toolbox& toolbox, const std::vector<tools::clients::ClientWindow>& clients);
// With the new list in place: outside a recording, new clients join the cycle order and
// named ones get a default hotkey ("Ctrl+Alt+<position>" up to 9, when free); a recording
// that a changed key spoiled ends. Commits when anything changed.
void settle_client_shortcuts(toolbox::Toolbox& toolbox, bool keys_changed);

}  // namespace tavrik::ui::toolbox_shortcuts
