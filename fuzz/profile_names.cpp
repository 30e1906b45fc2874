// libFuzzer target: the names the profile store reads from a folder (profile files and
// backups). A name that parses is exactly the name its parts form again.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tools/profiles/backups.h"
#include "tools/profiles/profile.h"

namespace {

void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "property failed: %s\n", what);
        std::abort();
    }
}

// Writes the stamp as 39 decimal digits with leading zeros, because std::to_string has no overload
// for __int128. The largest 128-bit value has exactly 39 digits, so nothing is cut off. For 42,
// out[38] becomes '2', out[37] becomes '4', then v is 0 and the loop stops with 37 zeros in front.
std::string digits39(unsigned __int128 v) {
    std::string out(39, '0');
    for (std::size_t i = 39; i-- > 0 && v != 0; v /= 10) out[i] = static_cast<char>('0' + static_cast<int>(v % 10));
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace pf = tavrik::tools::profiles;
    const std::string name(reinterpret_cast<const char*>(data), size);
    // A directory entry on Linux can hold neither a slash nor a NUL, so such input is not a case
    // the store can meet.
    if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos) return 0;

    if (auto parsed = pf::parse_profile_file_name(name)) {
        require(name == "core_" + std::string(pf::profile_kind_text(parsed->kind)) + "_" + parsed->id + ".dat",
                "a profile name is its parts");
    }
    const std::string profile = "core_char_42.dat";
    if (auto stamp = pf::parse_backup_name("/r/settings_a/" + profile, "/r/settings_a/tavrik-backups/" + name)) {
        // For this 16-character profile name the total is 97. The length is checked first because
        // substr below throws when its start lies past the end.
        require(name.size() == profile.size() + 1 + 39 + 1 + 36 + 4, "a backup name has its length");
        require(name.substr(profile.size() + 1, 39) == digits39(*stamp), "the stamp is the name's digits");
        require(name.starts_with(profile + ".") && name.ends_with(".bak"), "a backup name has its frame");
    }
    return 0;
}
