/*
 * Moves the tool preferences between the Toolbox and the stored file. The form's save collects
 * every input and switch and merges them through save_preferences_change, whereas a menu choice
 * loads the file, alters it and saves it without reading the rest of the form. The two switch
 * listeners change only the Toolbox's memory; their values reach the file with the next form save.
 */
#include "ui/toolbox/settings_actions.h"

#include "tools/preferences/preferences.h"
#include "ui/toolbox/helpers.h"

namespace tavrik::ui::toolbox {

namespace prefs = tools::preferences;

namespace {

constexpr const char* kDefaultLanguage = "简体中文";

}  // namespace

// Mirrors show_preferences: a field added to the record needs a line in both, or a save would
// write its default.
prefs::Preferences preferences_from_inputs(const Toolbox& toolbox) {
    prefs::Preferences p;
    p.log_directory = input_text(toolbox, InputName::Logs);
    p.profile_directory = input_text(toolbox, InputName::Profiles);
    p.channel = input_text(toolbox, InputName::Channel);
    p.character = input_text(toolbox, InputName::Character);
    p.origin = input_text(toolbox, InputName::Origin);
    p.manual_alert_position = toolbox.intel.manual_alert_position;
    // The record stores the opposite sense: voice_alerts true is written as mute false, and
    // show_preferences turns it back.
    p.mute_channel_alerts = !toolbox.intel.voice_alerts;
    p.endpoint = input_text(toolbox, InputName::Endpoint);
    p.model = input_text(toolbox, InputName::Model);
    p.language = input_text(toolbox, InputName::Language);
    return p;
}

// Does not notify, so a caller that needs a redraw must do it afterwards.
void show_preferences(Toolbox& toolbox, const prefs::Preferences& p) {
    std::optional<std::filesystem::path> saved_logs;
    // An empty path is passed on as no saved folder, which leaves the choice to the seam; if that
    // finds none either, the input becomes empty.
    if (!p.log_directory.empty()) saved_logs = p.log_directory;
    const auto logs = toolbox.seams().default_chat_log_dir(saved_logs);
    const auto show = [&toolbox](InputName name, const std::string& text) {
        toolbox.input(name).set_text(QString::fromStdString(text));
    };
    show(InputName::Logs, logs ? logs->string() : std::string());
    show(InputName::Profiles, p.profile_directory.string());
    show(InputName::Channel, p.channel);
    show(InputName::Character, p.character);
    show(InputName::Origin, p.origin);
    show(InputName::Endpoint, p.endpoint);
    show(InputName::Model, p.model);
    show(InputName::Language, p.language.empty() ? std::string(kDefaultLanguage) : p.language);
    toolbox.intel.voice_alerts = !p.mute_channel_alerts;
    toolbox.intel.manual_alert_position = p.manual_alert_position;
}

bool save_tool_settings(Toolbox& toolbox) {
    const prefs::Preferences p = preferences_from_inputs(toolbox);
    auto& file = toolbox.preferences_file;
    auto saved =
        prefs::save_preferences_change(prefs::preferences_path(), file.state, file.base, p, toolbox.clock().now());
    if (!saved) {
        report_toolbox_error(toolbox, saved.error());
        return false;
    }
    // A file read again for this save kept what the user did not change: the inputs show it.
    if (*saved != p) {
        show_preferences(toolbox, *saved);
        toolbox.notify();
    }
    queue_toolbox_notification(toolbox, ToastKind::Success, QStringLiteral("设置已保存"));
    return true;
}

// The result can be ignored because save_tool_settings has already reported a failure.
void on_save_alerts_click(Toolbox& toolbox) { save_tool_settings(toolbox); }

bool on_save_settings(const QPointer<Toolbox>& toolbox) {
    if (!toolbox) return false;
    return save_tool_settings(*toolbox);
}

void save_intel_choice(Toolbox& toolbox, InputName name, const std::string& value) {
    if (input_text(toolbox, name) == value) return;
    // Starting from the file and not from the inputs keeps unsaved edits elsewhere in the form out
    // of this save.
    auto loaded = prefs::load_preferences();
    if (!loaded) {
        report_toolbox_error(toolbox, loaded.error());
        return;
    }
    prefs::Preferences p = std::move(*loaded);
    if (name == InputName::Character) {
        p.character = value;
        p.channel.clear();
    } else {
        // Every name other than Character lands here, so callers must pass only Character or
        // Channel.
        p.channel = value;
    }
    if (auto saved = prefs::save_preferences(p); !saved) {
        report_toolbox_error(toolbox, saved.error());
        return;
    }
    // Both inputs are set from the saved record. With "A" and "X" stored, picking character "B"
    // leaves "B" and an empty channel; picking channel "Y" instead also puts "A" back over an
    // unsaved character.
    toolbox.input(InputName::Character).set_text(QString::fromStdString(p.character));
    toolbox.input(InputName::Channel).set_text(QString::fromStdString(p.channel));
    toolbox.notify();
}

void on_follow_position_switch(Toolbox& toolbox, bool checked) {
    toolbox.intel.manual_alert_position = !checked;
    toolbox.notify();
}

void on_alert_sound_switch(Toolbox& toolbox, bool checked) {
    toolbox.intel.voice_alerts = checked;
    if (!checked) toolbox.intel.speech_queue.clear();
    toolbox.notify();
}

}  // namespace tavrik::ui::toolbox
