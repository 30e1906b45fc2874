#pragma once

#include <filesystem>

#include "core/error.h"
#include "core/http.h"
#include "updates/manifest.h"
#include "updates/settings.h"
#include "updates/source.h"

// The updater's HTTP client and the download of one bundle zip, checked against a verified
// manifest while it streams to the disk.
namespace tavrik::updates {

// The client of one update check: user agent "Tavrik/1.0.0", the settings' CA file.
Result<http::Client> make_update_client(const UpdateSettings& settings);
// The limits of one request of an update check.
http::Limits update_request_limits(const UpdateSettings& settings);

// Downloads the platform's bundle of `manifest` into `folder`/bundle.zip: the announced
// length and the body are held to the signed size, the SHA-256 to the signed digest.
Result<> download_update_bundle(const http::Client& client, const UpdateSettings& settings, const BaseUrl& base,
                                const Manifest& manifest, const std::filesystem::path& folder);

// An error of the HTTP client as the updater reports it.
Error http_error(const http::Failure& failure);

}  // namespace tavrik::updates
