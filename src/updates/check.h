#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "core/error.h"
#include "updates/manifest.h"
#include "updates/settings.h"

// The update check and the staging of a verified package in tools-updates/pending.
namespace tavrik::updates {

// The server's newest version is not newer than the running one.
struct UpToDate {};
// Check mode: a newer version exists.
struct Available {
    std::string version;
};
// Prepare mode: a verified package of this manifest's version waits in `pending`.
struct Ready {
    Manifest manifest;
};
// Prepare mode: the newest version failed its health check before.
struct Rejected {
    std::string version;
};
// Prepare mode: another process holds `update.lock`.
struct Busy {};

using UpdateCheck = std::variant<UpToDate, Available, Ready, Rejected, Busy>;

struct UpdateCheckReport {
    std::optional<Manifest> manifest;  // the verified manifest the check fetched
    Result<UpdateCheck> outcome;
};

// One check against the update server: check mode only reports, prepare mode also makes
// sure a verified package of the newest acceptable version is staged. Blocks.
UpdateCheckReport run_update_check(bool prepare, const UpdateSettings& settings);

// Makes a completed download folder the new `pending` (keeping the manifest text as it was
// downloaded); the former package goes through `previous` and is removed.
Result<> commit_staged_update(const std::filesystem::path& download_folder, std::string_view manifest_text);

// Whether this installation can update itself: the base address passes its check and the
// program runs from a complete installed bundle. Errors count as no.
bool auto_update_available(const UpdateSettings& settings);

}  // namespace tavrik::updates
