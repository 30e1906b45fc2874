#pragma once

#include <QPointer>
#include <string>

#include "tools/preferences/preferences.h"
#include "ui/toolbox/toolbox.h"

// Saving the tool preferences and the listeners of the channel-intel settings form.
namespace tavrik::ui::toolbox {

// The tools.json record of the inputs and the two intel switches.
tools::preferences::Preferences preferences_from_inputs(const Toolbox& toolbox);
// Shows a tools.json record in the inputs and switches, as the start does: a chat-log folder
// that is not chosen or not there gives way to the game's default, an empty language to
// "简体中文".
void show_preferences(Toolbox& toolbox, const tools::preferences::Preferences& preferences);

// Writes tools.json from the inputs and the two intel switches; "设置已保存" on success,
// report_toolbox_error on failure. True when the file was written. Where the start could not
// load the file, the save reads it again and writes what the user changed since into it;
// the inputs then show what the file holds.
bool save_tool_settings(Toolbox& toolbox);
// "tool-save-alerts".
void on_save_alerts_click(Toolbox& toolbox);
// The translation settings dialog's confirm: the dialog closes only on true; false when
// the Toolbox is gone.
bool on_save_settings(const QPointer<Toolbox>& toolbox);

// A character or channel picked from the channel-intel menus: stored in tools.json over
// what the file holds (a new character empties the channel); the inputs change only
// after the save succeeded. Nothing happens when the input already holds the value.
void save_intel_choice(Toolbox& toolbox, InputName name, const std::string& value);

// "tool-intel-follow-position": manual_alert_position becomes the negation.
void on_follow_position_switch(Toolbox& toolbox, bool checked);
// "tool-alert-sound": voice_alerts; turning it off empties the speech queue.
void on_alert_sound_switch(Toolbox& toolbox, bool checked);

}  // namespace tavrik::ui::toolbox
