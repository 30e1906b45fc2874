#include "tools/local_warning/settings.h"

#include "core/error_text.h"
#include "core/files.h"
#include "tools/local_warning/stored_file.h"

namespace tavrik::tools::local_warning {

Settings load_settings(const std::filesystem::path& dir, const Clock& clock) {
    const auto path = dir / kSettingsFileName;
    const StoredText stored = read_stored_file(path);
    if (stored.state != StoredText::State::Read) return {};
    auto settings = parse_settings(stored.bytes);
    if (settings) return *settings;
    keep_aside(path, settings.error().full_text(), clock);
    return {};
}

Result<> save_settings(const std::filesystem::path& dir, const Settings& settings) {
    // Users read the message: the system's own text goes to the log through the cause.
    if (auto made = files::create_dirs(dir); !made) return fail(user_error(kSettingsSaveFailed, made.error()));
    const std::string bytes = serialize_settings(settings);
    if (auto written = files::replace_file_through_links(dir / kSettingsFileName, bytes); !written) {
        return fail(user_error(kSettingsSaveFailed, written.error()));
    }
    return {};
}

}  // namespace tavrik::tools::local_warning
