#include "tools/local_warning/settings.h"

#include "core/error_text.h"
#include "core/files.h"
#include "tools/local_warning/stored_file.h"

namespace tavrik::tools::local_warning {

Settings load_settings(const std::filesystem::path& dir, const Clock& clock, std::optional<Error>* unreadable) {
    const auto path = dir / kSettingsFileName;
    const auto bytes = read_stored_file(path, kSettingsLoadFailed, unreadable);
    if (!bytes) return {};
    auto settings = parse_settings(*bytes);
    if (settings) return *settings;
    keep_aside(path, settings.error().full_text(), clock);
    return {};
}

Result<> save_settings(const std::filesystem::path& dir, const Settings& settings) {
    // Users read the message: the system's own text goes to the log through the cause.
    if (auto made = files::create_dirs(dir); !made) return fail(user_error(kSettingsSaveFailed, made.error()));
    const std::string bytes = serialize_settings(settings);
    if (auto written = files::save_settings_file(dir / kSettingsFileName, bytes); !written) {
        return fail(user_error(kSettingsSaveFailed, written.error()));
    }
    return {};
}

}  // namespace tavrik::tools::local_warning
