#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/settings_file.h"

// The tool preferences kept in tools.json in the data directory: the chat-log folder, the
// game's settings root, the intel channel, character and current system, the two intel
// switches and the translation service's address, model and target language. The
// translation API key is never part of it.
namespace tavrik::tools::preferences {

struct Preferences {
    std::filesystem::path log_directory;      // empty: none chosen
    std::filesystem::path profile_directory;  // empty: none chosen
    std::string channel;
    std::string character;
    std::string origin;
    bool manual_alert_position = false;  // the current system is the typed origin
    bool mute_channel_alerts = false;    // intel alerts are not spoken
    std::string endpoint;
    std::string model;
    std::string language;

    bool operator==(const Preferences&) const = default;
};

inline constexpr const char* kLoadFailed = "无法读取 ";
inline constexpr const char* kCorrupt = "工具配置损坏，请修复 tools.json 后重试";
inline constexpr const char* kNoFolder = "配置目录无效";
inline constexpr const char* kSaveFailed = "保存工具配置失败";

// data_dir() / "tools.json".
std::filesystem::path preferences_path();

// Reads the file's text strictly: one object (keys in any order, missing keys at their
// defaults, unknown keys skipped, no key twice) or one array of at most ten values in
// field order. The error describes the first fault and ends with its line and column.
Result<Preferences> parse_preferences(std::string_view text);

// The file's text: an object with all ten keys in field order, two-space indentation,
// no line break after the closing brace. Fails only for a path that is not UTF-8
// ("path contains invalid UTF-8 characters").
Result<std::string> serialize_preferences(const Preferences& preferences);

// Loads tools.json, through the symbolic links a user may keep at its place. Only a missing
// file (or a link to nothing) gives the defaults; a file that cannot be read
// fails with "无法读取 <path>" and the system's reason, one that does not parse with
// "工具配置损坏，请修复 tools.json 后重试" and the parser's description. Changes nothing.
Result<Preferences> load_preferences();
Result<Preferences> load_preferences_from(const std::filesystem::path& path);

// Replaces tools.json atomically (temporary file, fsync, rename, fsync of the folder),
// creating the folder first; a symbolic link at its place stays, and the file it points to
// is replaced beside itself, keeping its permissions (files::save_settings_file()). A file
// that cannot be read or may not be written is not replaced. A failure leaves the old file
// and no temporary file: "配置目录无效" for a path without a folder, else "保存工具配置失败"
// with the cause.
Result<> save_preferences(const Preferences& preferences);
Result<> save_preferences_to(const std::filesystem::path& path, const Preferences& preferences);

// Whether a load failed on a file that was read whole but does not parse.
bool is_damaged(const Error& load_error);

// Saves `preferences` as a change of `base`, the record held as the file's since the file was
// read with the outcome `state` (settings_file::save()): where that read did not load the
// file, it is read again first; one that parses now keeps what the change leaves alone, one
// that does not is set aside as "tools.json.broken-<stamp>", and one that still
// cannot be read fails. Gives the record now in the file. Fails as save_preferences_to().
Result<Preferences> save_preferences_change(const std::filesystem::path& path, settings_file::FileState& state,
                                            const Preferences& base, const Preferences& preferences,
                                            std::chrono::system_clock::time_point now);

}  // namespace tavrik::tools::preferences
