/*
 * Loads and stores the alarm settings, leaving the text format to parse_settings and
 * serialize_settings. Loading falls back to the defaults and tells why only through its optional
 * outputs. The state it reports is what save_settings_change needs later, along with the settings
 * held since then as `base`.
 */
#include "tools/local_warning/settings.h"

#include "core/error_text.h"
#include "core/files.h"
#include "tools/local_warning/stored_file.h"

namespace tavrik::tools::local_warning {

Settings load_settings(const std::filesystem::path& dir, std::optional<Error>* unreadable,
                       settings_file::FileState* state) {
    const auto bytes = read_stored_file(dir / kSettingsFileName, kSettingsLoadFailed, unreadable, state);
    if (!bytes) return {};
    auto settings = parse_settings(*bytes);
    if (settings) return *settings;
    // The bytes were readable, so read_stored_file left Loaded here; only the failed parse shows
    // the damage.
    if (state != nullptr) *state = settings_file::FileState::Damaged;
    return {};
}

Result<> save_settings(const std::filesystem::path& dir, const Settings& settings) {
    auto state = settings_file::FileState::Loaded;
    auto saved = save_settings_change(dir, state, settings, settings);
    if (!saved) return fail(saved.error());
    return {};
}

Result<Settings> save_settings_change(const std::filesystem::path& dir, settings_file::FileState& state,
                                      const Settings& base, const Settings& settings, const Clock& clock) {
    // Users read the message: the system's own text goes to the log through the cause.
    if (auto made = files::create_dirs(dir); !made) return fail(user_error(kSettingsSaveFailed, made.error()));
    const auto normalize = settings_file::normalize_by(parse_settings, serialize_settings);
    auto saved = settings_file::save(dir / kSettingsFileName, state, serialize_settings(base),
                                     serialize_settings(settings), normalize, clock.now());
    if (!saved) return fail(user_error(kSettingsSaveFailed, saved.error()));
    // A merge can bring in values from the file that the caller never had, so the result is then
    // parsed from the saved text.
    if (!saved->merged) return settings;
    return parse_settings(saved->text);
}

}  // namespace tavrik::tools::local_warning
