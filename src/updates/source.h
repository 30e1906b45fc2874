#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "updates/settings.h"

// Where updates come from: the checked base address of the update server and the
// addresses of its files below it.
namespace tavrik::updates {

// The update server's base address, checked: https, a host, no user or password, path "/",
// no query or fragment, and not a host under the storage service's bucket-API domain.
struct BaseUrl {
    std::string text;  // normalised: "https://<host>[:<port>]/"
};

Result<BaseUrl> update_base_url(const UpdateSettings& settings);

// A relative reference resolved against the base address.
Result<std::string> resolve_url(const BaseUrl& base, std::string_view reference);

// "tavrik-tools/latest.json"
std::string manifest_reference();
// "tavrik-tools/versions/<v>/Tavrik-Tools-<v>-<target>.zip"
std::string bundle_reference(std::string_view version);

}  // namespace tavrik::updates
