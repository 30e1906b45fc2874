#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/error.h"
#include "core/settings_file.h"

// The alarm settings of local-warning.json.
namespace tavrik::tools::local_warning {

inline constexpr const char* kSettingsFileName = "local-warning.json";
// What the page shows when the alarm settings cannot be written, before the cause.
inline constexpr const char* kSettingsSaveFailed = "无法保存报警设置";

struct Settings {
    std::string local_alarm_sound;  // full path of the alarm sound; empty: speech
    float volume = 70.0f;           // as read; limited to 0..100 where it is used
    bool voice_enabled = true;      // off: an alarm neither plays nor speaks
    std::string local_voice_template = "本地 {system} 发现 {count} 名敌人";
    std::string voice_template = "零 跳外，{system} 发现 {count} 名敌人";

    bool operator==(const Settings&) const = default;
};

// The file's bytes: two-space indentation, the five keys in order, UTF-8, the volume in
// the shortest form that reads back to the same 32-bit value, no final line break.
std::string serialize_settings(const Settings& settings);

// A whole file: absent keys take their defaults one by one; a value of the wrong type,
// a key given twice or text after the object make it invalid. A volume beyond the
// 32-bit range becomes the largest finite value of its sign.
Result<Settings> parse_settings(std::string_view bytes);

// What the page shows when the alarm settings cannot be read, before the cause.
inline constexpr const char* kSettingsLoadFailed = "无法读取报警设置";

// The settings in `dir`: the defaults when the file is missing, invalid or unreadable. Nothing
// changes: an invalid file stays until the first save sets it aside, an unreadable one as
// long as it cannot be read. `unreadable` (when given) gets why a file could not be read,
// under kSettingsLoadFailed; `state` (when given) what the reading found.
Settings load_settings(const std::filesystem::path& dir, std::optional<Error>* unreadable = nullptr,
                       settings_file::FileState* state = nullptr);

// Creates `dir` and replaces the file atomically, through the symbolic links a user may
// keep at its place (they stay), keeping its permissions; a file that cannot be read or
// may not be written is not replaced (files::save_settings_file()). The error is
// kSettingsSaveFailed over the system's.
Result<> save_settings(const std::filesystem::path& dir, const Settings& settings);
// The same as a change of `base`, the settings held as the file's since it was read with the
// outcome `state` (settings_file::save()): a file that did not load then is read again; one
// that parses now keeps what the change leaves alone, one that does not is set aside as
// "local-warning.json.broken-<stamp>". Gives the settings now in the file.
Result<Settings> save_settings_change(const std::filesystem::path& dir, settings_file::FileState& state,
                                      const Settings& base, const Settings& settings,
                                      const Clock& clock = system_clock());

}  // namespace tavrik::tools::local_warning
