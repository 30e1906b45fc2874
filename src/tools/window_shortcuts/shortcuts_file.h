#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/settings_file.h"
#include "tools/window_shortcuts/shortcut_types.h"

// multibox-shortcuts.json: reading (a missing file gives the defaults; an unreadable or
// damaged one a message of its own) and writing the whole record through a temporary file.
namespace tavrik::tools::window_shortcuts {

inline constexpr std::string_view kLogTarget = "tavrik::tools::window_shortcuts";
inline constexpr std::string_view kFileName = "multibox-shortcuts.json";
inline constexpr std::string_view kUnreadable = "无法读取快捷键设置";
inline constexpr std::string_view kDamaged = "快捷键设置损坏";

// data_dir() / "multibox-shortcuts.json".
std::filesystem::path window_shortcuts_path();

Preferences default_window_shortcuts();

// The record of a file's text, or the parser's description of the first fault. Layout
// entries with a number beyond the 32-bit float range are dropped (their keys go to
// `dropped` when given).
Result<Preferences> parse_window_shortcuts(std::string_view text, std::vector<std::string>* dropped = nullptr);
// The file's text: members in record order, two-space indentation, maps in key order,
// layout numbers as the shortest text of their 32-bit float ("320.0"). A layout entry
// holding a number that is not finite is left out, never written.
std::string serialize_window_shortcuts(const Preferences& preferences);

bool layout_is_finite(const PreviewLayout& layout);

// Loads the file, through the symbolic links a user may keep at its place. A missing file
// or folder (or a link to nothing) gives the defaults; any other read failure
// "无法读取快捷键设置", a text that does not parse "快捷键设置损坏" (the reason as cause).
// Changes nothing.
Result<Preferences> load_window_shortcuts(const std::filesystem::path& path);
// Whether a load failed on a file that was read whole but does not parse: only such a file
// is set aside (files::set_aside_settings_file()) before a save replaces it, when it still
// does not parse then. A file that could not be read stays, and a save refuses it as long as
// it cannot be read.
bool is_damaged(const Error& load_error);
// Creates the folder and replaces the file through a "<uuid>.tmp" file, beside the file the
// links at its place end at (the links stay), keeping its permissions
// (files::save_settings_file()); the temporary file is gone afterwards whatever happened.
// The error is the failing step's. A layout left out for not being finite is logged.
Result<> save_window_shortcuts(const Preferences& preferences, const std::filesystem::path& path);

// A save in two steps, so that its owner can act on the record before the file changes.
struct ShortcutsSave {
    settings_file::Save save;
    Preferences record;  // what `save` writes
};
// Creates the folder and decides what a save of `preferences` writes over the file last read
// with the outcome `state`, `base` being the record held as the file's since
// (settings_file::plan_save()): `preferences`, or, for a file read again that parses now,
// what it holds with the changes from `base` applied. A client without an options entry
// counts as one with the default entry. Changes no file.
Result<ShortcutsSave> plan_window_shortcuts(const std::filesystem::path& path, settings_file::FileState state,
                                            const Preferences& base, const Preferences& preferences);
// Writes it (settings_file::write_save()).
Result<> write_window_shortcuts(const std::filesystem::path& path, ShortcutsSave& save,
                                std::chrono::system_clock::time_point now);

// The text of a layout number: the shortest decimal text that reads back as the same
// 32-bit float, with ".0" for whole numbers.
std::string layout_number_text(float value);

}  // namespace tavrik::tools::window_shortcuts
