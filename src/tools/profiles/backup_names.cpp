/*
 * Builds and reads the names and manifests that tie a backup to its profile. A name carries the
 * profile's file name, a stamp and a UUID, and parsing it yields the stamp by which backups are
 * ordered. The manifest text is a fixed function of the profile's key and the backup's bytes, so
 * it can be built again later and compared as a whole instead of being parsed.
 */
#include <cstdio>

#include "tools/profiles/backups.h"
#include "tools/profiles/settings_root.h"

// Backup names and manifests: pure functions of their arguments (the fuzz target links this
// file with the root checks, the listing and the file-system layer only).
namespace tavrik::tools::profiles {

namespace {

// Part of the compared text: changing it makes the manifests already on disk fail to match.
constexpr std::string_view kManifestHeader = "tavrik-profile-backup-v1";

// Accepts the 8-4-4-4-12 form with lowercase hex digits; uppercase is refused.
bool is_lower_uuid(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::uint64_t fnv1a64(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : bytes) {
        // The cast keeps bytes from 0x80 up from being sign-extended into the upper bits of the
        // hash. The multiplication wraps modulo 2^64, as the algorithm expects.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

std::string backup_manifest_text(std::string_view key, std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text(kManifestHeader);
    text += '\n';
    // Hex keeps the key on one line whatever bytes it holds: "a/b" becomes "612f62".
    for (const char c : key) {
        const auto u = static_cast<unsigned char>(c);
        text += kHex[u >> 4];
        text += kHex[u & 0xF];
    }
    text += '\n';
    text += std::to_string(bytes.size());
    text += '\n';
    // Sixteen zero-padded digits and the terminating null.
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv1a64(bytes)));
    text += hash;
    text += '\n';
    return text;
}

fs::path manifest_path(const fs::path& backup) {
    fs::path manifest = backup;
    // Appends to the whole name, so "x.bak" becomes "x.bak.manifest" and keeps its own ending.
    manifest += ".manifest";
    return manifest;
}

std::optional<BackupStamp> parse_backup_name(const fs::path& profile_path, const fs::path& candidate) {
    const std::string profile_name = profile_path.filename().native();
    const std::string name = candidate.filename().native();
    if (!is_utf8(profile_name) || !is_utf8(name)) return std::nullopt;
    // The length test comes first, so the index in the last test is in range. The dot keeps a
    // profile "user" from claiming the backups of "user2".
    if (name.size() <= profile_name.size() || !name.starts_with(profile_name) || name[profile_name.size()] != '.') {
        return std::nullopt;
    }
    std::string_view rest = std::string_view(name).substr(profile_name.size() + 1);
    if (!rest.ends_with(".bak")) return std::nullopt;
    rest.remove_suffix(4);
    // Neither a stamp nor a UUID contains a dot, so the first one must be the separator; a further
    // dot makes the UUID check fail.
    const auto dot = rest.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const std::string_view stamp = rest.substr(0, dot);
    const std::string_view uuid = rest.substr(dot + 1);
    if (stamp.size() != kBackupStampDigits) return std::nullopt;
    BackupStamp value = 0;
    constexpr BackupStamp kMax = ~BackupStamp{0};
    for (const char c : stamp) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<unsigned>(c - '0');
        // The largest 128-bit value also has 39 digits, so a stamp of the right length can still
        // overflow. That value ends in 5: after its first 38 digits, a last digit of 5 passes and
        // 6 is refused before the multiplication.
        if (value > (kMax - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    if (!is_lower_uuid(uuid)) return std::nullopt;
    return value;
}

}  // namespace tavrik::tools::profiles
