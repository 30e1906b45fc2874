#pragma once

#include <string>

#include "core/error.h"
#include "ui/toolbox/toolbox.h"

// The note dialog of a preview's "备注": a text input with the client's note and "保存".
// Saving stores the trimmed text (blank removes the note) and closes the dialog only when
// the settings were saved; every close ends the hotkey suspension the editor opened.
namespace tavrik::ui::client_preview {

// "备注 · <key without its leading "EVE - ">".
QString note_dialog_title(const std::string& key);

// Opens the dialog in the Toolbox's main window; "window not found" when it is gone.
Result<> open_note_dialog(toolbox::Toolbox& toolbox, const std::string& key, const std::string& note);

}  // namespace tavrik::ui::client_preview
