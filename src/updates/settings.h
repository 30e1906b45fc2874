#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "core/version.h"

// Where updates come from and what they are checked against. The program's values are
// fixed when it is built (one source file of the executable holds them); tests and the
// update test program pass their own. Nothing changes them at run time.
namespace tavrik::updates {

// The waits of an installation (tests shorten them).
struct InstallTimings {
    std::chrono::milliseconds exit_wait{90'000};  // for the program to end
    std::chrono::milliseconds exit_poll{500};
    std::chrono::milliseconds probe_limit{45'000};  // for the health run
    std::chrono::milliseconds probe_poll{100};
    // A start that finishes an installation: for the locks, and before it puts the old version
    // back, for other programs from the install folder to end. Nobody waits with nothing on
    // the screen for longer.
    std::chrono::milliseconds start_wait{5'000};
};

// The HTTP limits of an update check (tests shorten them).
struct CheckTimings {
    std::chrono::milliseconds connect{15'000};
    std::chrono::milliseconds request{300'000};
};

struct UpdateSettings {
    std::string public_key_hex = {};                // Ed25519 public key, 64 hexadecimal characters
    std::string base_url = {};                      // the update server, https with path "/"
    std::string bucket_suffix = {};                 // storage bucket-API domain suffix refused as a base host
    std::filesystem::path ca_file = {};             // CA certificates for the server; empty: the system store
    std::filesystem::path executable = {};          // the running program's file, such as /proc/self/exe
    std::string program_version = kProgramVersion;  // the running program's version
    InstallTimings install_timings = {};
    CheckTimings check_timings = {};
};

// The values built into the executable (defined by the executable, not by the library).
UpdateSettings built_in_update_settings();

}  // namespace tavrik::updates
