// The update settings fixed when the executable is built; see the TAVRIK_UPDATE_* cache
// settings in CMakeLists.txt. An empty key or address leaves self-updating off.
#include "update_build_settings.h"
#include "updates/settings.h"

namespace tavrik::updates {

UpdateSettings built_in_update_settings() {
    UpdateSettings settings{
        .public_key_hex = TAVRIK_UPDATE_PUBLIC_KEY,
        .base_url = TAVRIK_UPDATE_BASE_URL,
        .bucket_suffix = TAVRIK_UPDATE_BUCKET_SUFFIX,
        .ca_file = TAVRIK_UPDATE_CA_FILE,
        .executable = "/proc/self/exe",
    };
#ifdef TAVRIK_UPDATE_PROBE_LIMIT_MS
    // A test build waits less for a health run that hangs.
    settings.install_timings.probe_limit = std::chrono::milliseconds(TAVRIK_UPDATE_PROBE_LIMIT_MS);
#endif
    return settings;
}

}  // namespace tavrik::updates
