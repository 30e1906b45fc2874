#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/semver.h"

namespace tavrik::updates {

struct CalendarDate {
    int year = 0;
    int month = 0;
    int day = 0;
    std::string to_string() const;  // "2026-12-12"
    bool operator==(const CalendarDate&) const = default;
};

// One release of a release history.
struct ReleaseNotes {
    SemVer version;
    CalendarDate date;
    std::vector<std::string> changes;
    bool force_update = false;
};

using ReleaseHistory = std::map<SemVer, ReleaseNotes>;

// Reads one release entry: `version` (semantic version text), `date` ("year-month-day"),
// `changes` (array of texts), optional `force_update`; other keys are skipped.
Result<ReleaseNotes> read_release_notes(const json::Value& value);
// Reads a JSON array of release entries.
Result<std::vector<ReleaseNotes>> read_release_notes_array(std::string_view text);

// The releases of `text` not newer than `program_version`, one per version (the last
// entry of a version wins), ascending.
Result<ReleaseHistory> release_history_from_text(std::string_view text, std::string_view program_version);

// The release history built into the program. A built-in text that does not read is a
// defect of the build and stops the program with "invalid bundled release notes".
ReleaseHistory bundled_release_notes();

// The built-in text itself.
std::string_view bundled_release_notes_text();

}  // namespace tavrik::updates
