#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

// Saving the program's own settings files so that no save writes over what their owner has not
// read: where the start could not load a file, the first save reads it again and applies the
// owner's changes to what it holds, or sets it aside when it does not parse.
namespace tavrik::settings_file {

namespace fs = std::filesystem;

// What an owner's last reading of its settings file found.
enum class FileState {
    Loaded,      // read and parsed, or no file at all: a save may replace what is there
    Damaged,     // read whole, but it does not parse
    Unreadable,  // it could not be read
};

// The owner's format applied to a text: the text its writer gives for the record its reader
// finds there, or the reader's error when the text holds no record.
using Normalize = std::function<Result<std::string>(std::string_view text)>;

// The Normalize of a format read by `parse` (a text to a Result of its record) and written by
// `serialize` (a record to its text, or a Result of it).
template <typename Parse, typename Serialize>
Normalize normalize_by(Parse parse, Serialize serialize) {
    return [parse, serialize](std::string_view text) -> Result<std::string> {
        auto record = parse(text);
        if (!record) return std::unexpected(record.error());
        return serialize(*record);
    };
}

// What a save writes.
struct Save {
    std::string text;
    // The file was read again and the owner's changes were applied to its record: `text` is
    // that record, which the owner takes from now on.
    bool merged = false;
    // The file does not parse: it moves aside before `text` is written.
    bool set_aside = false;
    // Where it went, once written.
    std::optional<fs::path> aside;
};

// Decides what a save of `ours` (a text of the owner's format) over the file at `path` writes.
// A file its owner loaded takes `ours`. One that the owner could not load (`state`) is read
// again: one that still cannot be read fails as reading it does; a missing one takes `ours`;
// one that parses takes the changes from `base` (the text of the record the owner has held as
// the file's since) to `ours`, applied to its record (json::merge_changes()); one that does
// not parse is set aside, then takes `ours`. Changes nothing.
Result<Save> plan_save(const fs::path& path, FileState state, std::string_view base, std::string_view ours,
                       const Normalize& normalize);

// Writes what plan_save() decided, through the links at `path` (files::save_settings_file()):
// a file to set aside moves first (logged), and the new one takes its permissions, owner and
// group. The folder must exist.
Result<> write_save(const fs::path& path, Save& save, std::chrono::system_clock::time_point now);

// Both; on success the file counts as loaded.
Result<Save> save(const fs::path& path, FileState& state, std::string_view base, std::string_view ours,
                  const Normalize& normalize, std::chrono::system_clock::time_point now);

}  // namespace tavrik::settings_file
