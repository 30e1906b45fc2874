#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/error.h"
#include "core/settings_file.h"
#include "tools/local_warning/image.h"

// The recognition tabs as stored in ocr-tabs.json.
namespace tavrik::tools::local_warning {

inline constexpr const char* kTabsFileName = "ocr-tabs.json";

struct FrameSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const FrameSize&) const = default;
};

struct SavedTab {
    std::string id;
    std::string title;
    std::uint64_t interval = 10;
    std::optional<Region> roi;
    std::string keyword;
    std::optional<Region> keyword_roi;
    std::optional<FrameSize> region_frame_size;

    bool operator==(const SavedTab&) const = default;
};

// An interval text as a number: digits with one optional leading '+', nothing else,
// fitting 64 bits.
std::optional<std::uint64_t> parse_interval(std::string_view text);
// Whether the text is an interval a scan accepts: 1 to 999 seconds.
bool interval_valid(std::string_view text);
// The interval stored for a text: its value, else 10.
std::uint64_t stored_interval(std::string_view text);

std::string serialize_tabs(const std::vector<SavedTab>& tabs);
// The whole file, strictly: one bad tab makes it all invalid.
Result<std::vector<SavedTab>> parse_tabs(std::string_view bytes);

// What the page shows when the tabs cannot be read, before the cause.
inline constexpr const char* kTabsLoadFailed = "无法读取识别设置";

// The tabs in `dir`: none when the file is missing, invalid or unreadable. Nothing changes:
// an invalid file stays until the first save sets it aside, an unreadable one as long as it
// cannot be read. `unreadable` (when given) gets why a file could not be read, under
// kTabsLoadFailed; `state` (when given) what the reading found.
std::vector<SavedTab> load_tabs(const std::filesystem::path& dir, std::optional<Error>* unreadable = nullptr,
                                settings_file::FileState* state = nullptr);
// Creates `dir` and replaces the file atomically, through the symbolic links a user may
// keep at its place (they stay), keeping its permissions; a file that cannot be read or may
// not be written is not replaced (files::save_settings_file()).
Result<> save_tabs(const std::filesystem::path& dir, const std::vector<SavedTab>& tabs);
// The same as a change of `base`, the tabs held as the file's since it was read with the
// outcome `state` (settings_file::save()): a file that did not load then is read again; one
// that parses now keeps its tabs after those of the change, one that does not is set aside
// as "ocr-tabs.json.broken-<stamp>". Gives the tabs now in the file.
Result<std::vector<SavedTab>> save_tabs_change(const std::filesystem::path& dir, settings_file::FileState& state,
                                               const std::vector<SavedTab>& base, const std::vector<SavedTab>& tabs,
                                               const Clock& clock = system_clock());

}  // namespace tavrik::tools::local_warning
