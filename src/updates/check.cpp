/*
 * Fetches the server's signed manifest, compares its version with the running one and, in prepare
 * mode, leaves a package that matches a verified manifest in `pending`. run_update_check() drives
 * both modes and hands prepare() even a failed fetch, since a package staged earlier can still be
 * the answer. Under `update.lock`, prepare() first settles what an interrupted swap left, then
 * checks the staged package again, and only then downloads into `downloading` and passes that
 * folder to commit_staged_update(). The working folders share one parent, which lets a package
 * move between them by rename.
 */
#include "updates/check.h"

#include "core/files.h"
#include "core/log.h"
#include "core/semver.h"
#include "core/version.h"
#include "updates/bundle.h"
#include "updates/constants.h"
#include "updates/disk.h"
#include "updates/download.h"
#include "updates/folders.h"
#include "updates/helper.h"
#include "updates/source.h"

namespace tavrik::updates {

namespace fs = std::filesystem;

namespace {

const SemVer& running_version() {
    // Parsed once, on the first call, and dereferenced unchecked: kProgramVersion has to be a
    // valid version.
    static const SemVer version = *SemVer::parse(kProgramVersion);
    return version;
}

// The body is kept beside its parsed form because it becomes latest.json, which
// valid_staged_package() puts through verify_signed_manifest() again.
struct Fetched {
    Manifest manifest;
    std::string text;
};

Result<Fetched> fetch_manifest(const http::Client& client, const UpdateSettings& settings) {
    auto base = update_base_url(settings);
    if (!base) return fail(base.error());
    auto url = resolve_url(*base, manifest_reference());
    if (!url) return fail(url.error());
    http::Request request;
    request.url = *url;
    request.https_only = true;
    request.headers = {{"cache-control", "no-cache"}};
    request.limits = update_request_limits(settings);
    // update_request_limits() leaves the body size open, so the manifest's own 1 MiB cap has to be
    // set here.
    request.limits.max_body = kManifestLimit;
    request.on_head = [](const http::Head& head) -> Result<http::HeadAction> {
        return head.status >= 400 && head.status <= 599 ? http::HeadAction::Skip : http::HeadAction::Read;
    };
    auto response = client.perform(request);
    if (!response) {
        if (response.error().kind == http::Kind::TooLarge) return fail("更新响应超过大小限制");
        return fail(http_error(response.error()));
    }
    auto checked = http::check_status(std::move(*response));
    if (!checked) return fail(http_error(checked.error()));
    auto manifest = verify_signed_manifest(checked->body, settings.public_key_hex);
    if (!manifest) return fail(manifest.error());
    return Fetched{std::move(*manifest), std::move(checked->body)};
}

// Whether a failure to read a staged file says that the package is no package (missing, too
// large, something other than a file there), rather than that the disk could not tell.
bool says_no_package(const Error& error) {
    // Two of the three cases are told by message text, so the readers must return exactly these
    // constants.
    return error.cause() == ErrorCause::MissingFile || error.message() == kFileTooLarge ||
           error.message() == kWrongFileType;
}

// The staged package, when it is one that may be installed; none when there is none or it may
// not be. A read that fails otherwise is an error, and the package stays.
Result<std::optional<Manifest>> valid_staged_package(const fs::path& pending,
                                                     const std::optional<std::string>& rejected,
                                                     const UpdateSettings& settings) {
    const std::optional<Manifest> none;
    auto text = read_file_if_present(pending / "latest.json", kManifestLimit);
    if (!text && says_no_package(text.error())) return none;
    if (!text) return fail(disk::step_failed("无法读取已下载的更新", text.error()));
    if (!*text) return none;
    auto manifest = verify_signed_manifest(**text, settings.public_key_hex);
    if (!manifest) return none;
    // Exact text comparison: a record of 1.5.0 blocks 1.5.0 alone, and 1.5.1 still passes.
    if (rejected && *rejected == manifest->version) return none;
    auto version = SemVer::parse(manifest->version);
    // An equal version counts as none: once 1.5.0 is running, a staged 1.5.0 has nothing left to
    // offer.
    if (!version || !(*version > running_version())) return none;
    const Asset* asset = platform_asset(*manifest);
    if (asset == nullptr) return none;
    // The manifest's signature does not cover what now lies on the disk, so the zip is hashed anew
    // on each check.
    auto digest = hash_file_limited(pending / "bundle.zip", kBundleZipLimit);
    if (!digest && says_no_package(digest.error())) return none;
    if (!digest) return fail(disk::step_failed("无法读取已下载的更新", digest.error()));
    if (digest->size != asset->size || digest->sha256 != asset->sha256) return none;
    return std::optional<Manifest>(std::move(*manifest));
}

// `client` may be null only when `fetched` is a failure; that case returns before the client is
// used.
Result<UpdateCheck> prepare(const Result<Fetched>& fetched, const http::Client* client,
                            const UpdateSettings& settings) {
    if (auto location = check_install_location(settings.executable); !location) return fail(location.error());
    auto lock = open_lock_file("update.lock");
    if (!lock) return fail(lock.error());
    // Does not wait for another holder. `lock` has to outlive all steps below, because they move
    // and remove shared folders.
    auto attempt = lock->try_lock_exclusive();
    if (!attempt) return fail(attempt.error());
    if (*attempt == files::FileLock::Attempt::Held) return Busy{};

    const fs::path updates = updates_dir();
    const fs::path pending = updates / "pending";
    const fs::path previous = updates / "previous";
    // A look that cannot tell fails the check: nothing is moved, removed or downloaded on it.
    auto looked = [](const fs::path& path) -> Result<bool> {
        auto kind = disk::look(path);
        if (!kind) return fail(disk::step_failed("无法检查已下载的更新", kind.error()));
        return *kind != disk::Kind::Absent;
    };
    auto kept = looked(previous);
    if (!kept) return fail(kept.error());
    // A `previous` here is left from a swap that did not finish. Without `pending` it is the only
    // package and moves back; with `pending` in place it is surplus and is removed.
    if (*kept) {
        auto staged_there = looked(pending);
        if (!staged_there) return fail(staged_there.error());
        if (!*staged_there) {
            std::error_code ec;
            fs::rename(previous, pending, ec);
            if (ec) return fail(errno_error(ec));
            if (auto synced = disk::fsync_path(updates); !synced) return fail(synced.error());
        } else if (auto removed = disk::remove_tree(previous); !removed) {
            return fail(removed.error());
        }
    }
    auto rejected = read_file_if_present(updates / "rejected", kManifestLimit);
    if (!rejected) return fail(disk::step_failed("无法读取被拒绝的版本记录", rejected.error()));
    auto valid = valid_staged_package(pending, *rejected, settings);
    if (!valid) return fail(valid.error());
    const std::optional<Manifest> staged = std::move(*valid);

    // Without a server answer, a staged package that passed its checks is still Ready; the fetch
    // error shows only when there is none.
    if (!fetched) {
        if (staged) return Ready{*staged};
        return fail(fetched.error());
    }
    const Manifest& server = fetched->manifest;
    auto server_version = SemVer::parse(server.version);
    if (!server_version) return fail(server_version.error());
    // With 1.5.0 staged, a server at 1.5.0 or 1.4.0 gives Ready without a download, and 1.6.0 goes
    // on. The staged version was parsed in valid_staged_package(), so it can be dereferenced.
    if (staged && !(*SemVer::parse(staged->version) < *server_version)) return Ready{*staged};

    if (*server_version > running_version()) {
        if (rejected && *rejected == server.version) return Rejected{server.version};
        const fs::path downloading = updates / "downloading";
        // The steps run in a lambda so that every failure among them reaches the one place below
        // that cleans up and chooses the fallback.
        auto outcome = [&]() -> Result<> {
            auto earlier = looked(downloading);
            if (!earlier) return fail(earlier.error());
            if (*earlier) {
                if (auto removed = disk::remove_tree(downloading); !removed) return removed;
            }
            std::error_code ec;
            fs::create_directory(downloading, ec);
            if (ec) return fail(errno_error(ec));
            // The client and the base address are dereferenced unchecked: `fetched` holds a
            // manifest only after both were obtained from the same settings.
            if (auto downloaded =
                    download_update_bundle(*client, settings, *update_base_url(settings), server, downloading);
                !downloaded) {
                return downloaded;
            }
            return commit_staged_update(downloading, fetched->text);
        }();
        if (!outcome) {
            (void)disk::remove_tree(downloading);
            // `staged` tells what was there before the attempt. The failure may have come during
            // the swap, so `pending` is looked at again before it is reported as Ready.
            auto manifest = disk::look(pending / "latest.json");
            if (staged && manifest && *manifest == disk::Kind::File) {
                log::warn(kLogTarget, "could not download newer update, retained previous verified package",
                          {{"error", outcome.error().full_text()}});
                return Ready{*staged};
            }
            return fail(outcome.error());
        }
        return Ready{server};
    }
    // A valid staged version is newer than the running one, so with a server at or below the
    // running version it has already returned Ready. Whatever is still in `pending` failed its
    // check and can go.
    auto staged_there = looked(pending);
    if (!staged_there) return fail(staged_there.error());
    if (*staged_there) {
        if (auto removed = disk::remove_tree(pending); !removed) return fail(removed.error());
    }
    return UpToDate{};
}

}  // namespace

Result<> commit_staged_update(const fs::path& download_folder, std::string_view manifest_text) {
    // Written before any rename, so the folder that becomes `pending` already has its manifest
    // beside the zip.
    if (auto written = files::replace_file(download_folder / "latest.json", manifest_text); !written) return written;
    // The other folders are derived from this path, so it must be given without a trailing slash:
    // parent_path() of `x/downloading/` is `x/downloading`.
    const fs::path updates = download_folder.parent_path();
    const fs::path pending = updates / "pending";
    auto staged = disk::look(pending);
    if (!staged) return fail(disk::step_failed("无法检查已下载的更新", staged.error()));
    if (*staged == disk::Kind::Absent) {
        std::error_code ec;
        fs::rename(download_folder, pending, ec);
        if (ec) return fail(errno_error(ec));
        return disk::fsync_path(updates);
    }
    const fs::path previous = updates / "previous";
    if (auto swapped = swap_install_folder(pending, download_folder, previous); !swapped) return swapped;
    // Only logged, because the new package is already in place; the next prepare() finds both
    // folders and removes `previous`.
    if (auto removed = disk::remove_tree(previous); !removed) {
        log::warn(kLogTarget, "could not clear previous update package", {{"error", removed.error().full_text()}});
    }
    return {};
}

UpdateCheckReport run_update_check(bool prepare_mode, const UpdateSettings& settings) {
    UpdateCheckReport report;
    auto client = make_update_client(settings);
    Result<Fetched> fetched = client ? fetch_manifest(*client, settings) : Result<Fetched>(fail(client.error()));
    // Set before the outcome is known, so the report carries the manifest even when prepare()
    // fails.
    if (fetched) report.manifest = fetched->manifest;
    if (!prepare_mode) {
        if (!fetched) {
            report.outcome = fail(fetched.error());
        } else if (*SemVer::parse(fetched->manifest.version) > running_version()) {
            report.outcome = Available{fetched->manifest.version};
        } else {
            report.outcome = UpToDate{};
        }
        return report;
    }
    report.outcome = prepare(fetched, client ? &*client : nullptr, settings);
    return report;
}

bool auto_update_available(const UpdateSettings& settings) {
    return update_base_url(settings).has_value() && check_install_location(settings.executable).has_value();
}

}  // namespace tavrik::updates
