// The update settings fixed when the executable is built; see the TAVRIK_UPDATE_* cache
// settings in CMakeLists.txt. An empty key or address leaves self-updating off.
#include "update_build_settings.h"
#include "updates/settings.h"

#ifdef TAVRIK_UPDATE_TEST_SOURCE
#include <cstdlib>
#include <string_view>
#endif

namespace tavrik::updates {

#ifdef TAVRIK_UPDATE_TEST_SOURCE
namespace {

// The update test program is built without a server address: each test starts its loopback
// server on a port of its own and names it here. Only an https address of 127.0.0.1 with a
// port is taken; the real program has no such switch.
void take_test_source(UpdateSettings& settings) {
    const char* base = std::getenv("TAVRIK_UPDATE_TEST_BASE_URL");
    const char* ca = std::getenv("TAVRIK_UPDATE_TEST_CA_FILE");
    if (base == nullptr || ca == nullptr) return;
    const std::string_view text(base);
    constexpr std::string_view prefix = "https://127.0.0.1:";
    if (!text.starts_with(prefix) || !text.ends_with('/')) return;
    const std::string_view port = text.substr(prefix.size(), text.size() - prefix.size() - 1);
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos) return;
    settings.base_url = std::string(text);
    settings.ca_file = ca;
}

// The update tests run this program also as the version a test installation holds.
void take_test_version(UpdateSettings& settings) {
    if (const char* version = std::getenv("TAVRIK_UPDATE_TEST_PROGRAM_VERSION"); version != nullptr) {
        settings.program_version = version;
    }
}

// The kill walks start this program in place of the small stand-in that their installations
// hold as their program file (which knows nothing of starts): it is then that file.
void take_test_executable(UpdateSettings& settings) {
    if (const char* executable = std::getenv("TAVRIK_UPDATE_TEST_EXECUTABLE"); executable != nullptr) {
        settings.executable = executable;
    }
}

}  // namespace
#endif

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
#ifdef TAVRIK_UPDATE_TEST_SOURCE
    take_test_source(settings);
    take_test_version(settings);
    take_test_executable(settings);
#endif
    return settings;
}

}  // namespace tavrik::updates
