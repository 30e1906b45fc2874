/*
 * Finds the profile files below the settings root and gives each a key relative to that root.
 * list_profiles opens the root and starts Scan::folder, which calls itself for the subfolders
 * worth entering and hands each matching file to Scan::profile. One Scan carries the entry budget
 * and the result list through the whole recursion, so the limit holds for the tree and not per
 * folder. An error at any depth ends the listing without a partial result. The finished list is
 * sorted by key, and find_profile looks keys up in it.
 */
#include "tools/profiles/listing.h"

#include <algorithm>
#include <array>
#include <optional>

#include "tools/profiles/settings_root.h"

namespace tavrik::tools::profiles {

namespace {

constexpr std::string_view kSettingsPrefix = "settings_";

// Folds only A to Z; other bytes, those of UTF-8 sequences included, must match exactly. "Cache"
// equals "cache", whatever the locale.
bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The game's cache and log folders, and our own backups.
bool skipped_folder(std::string_view name) {
    static constexpr std::array<std::string_view, 4> kAnyCase = {"logs", "cache", "sharedcache", "cache_backup"};
    for (const auto skipped : kAnyCase) {
        if (ascii_iequals(name, skipped)) return true;
    }
    return name == kBackupFolderName;
}

bool game_area_name(std::string_view name) { return name == "CCP" || name == "EVE"; }

// Holds references to the file system and the root, so both must outlive the scan.
struct Scan {
    FileSystem& fs;
    const fs::path& root;
    std::uint64_t budget = MAX_TREE_ENTRIES;
    std::vector<Profile> out;

    Result<> folder(const fs::path& dir, int depth, const std::optional<std::string>& settings_folder);
    Result<> profile(const fs::path& path, const FileStat& info, const ProfileName& name,
                     const std::string& settings_folder);
};

// settings_folder is empty until the scan is inside a "settings_" folder. It decides both ways:
// without it files are ignored, with it subfolders are.
Result<> Scan::folder(const fs::path& dir, int depth, const std::optional<std::string>& settings_folder) {
    auto info = inspect_under_root(fs, root, dir);
    if (!info) return fail(info.error());
    if (!info->is_dir() || info->is_symlink()) return fail("Expected directory");

    auto reader = fs.open_dir(dir);
    if (!reader) return fail(reader.error());
    const std::string dir_name = dir.filename().string();
    // At the root and directly inside CCP or EVE every subfolder is a candidate, since server
    // folders have no fixed name. Elsewhere the subfolder's own name must qualify.
    const bool in_game_area = depth == 0 || game_area_name(dir_name);
    for (;;) {
        if (budget == 0) {
            // Only an entry that is really there counts against the limit.
            auto more = (*reader)->next();
            if (!more) return fail(more.error());
            if (!*more) return {};
            return fail("Settings tree exceeds entry limit");
        }
        auto entry = (*reader)->next();
        if (!entry) return fail(entry.error());
        if (!*entry) return {};
        // Every entry counts, also the links, odd names and unrelated files skipped below, because
        // the budget limits the work done and not the profiles found.
        --budget;
        const std::string& name = **entry;
        const fs::path path = dir / name;
        auto meta = fs.stat(path);
        if (!meta) return fail(meta.error());
        // Tested before the folder check, so the scan never walks through a link and cannot be led
        // into a loop by one.
        if (meta->is_symlink() || !is_utf8(name)) continue;

        if (meta->is_dir()) {
            const bool settings = name.starts_with(kSettingsPrefix);
            // With the root at depth 0, "tq" is entered because everything there is a candidate,
            // and "tq/settings_Default" because of its prefix, while "tq/other" is left out. The
            // depth test lets folders down to kMaxScanDepth be read and none below.
            if (!settings_folder && !skipped_folder(name) && depth <= kMaxScanDepth - 1 &&
                (settings || in_game_area || game_area_name(name))) {
                auto entered = folder(path, depth + 1, settings ? std::optional<std::string>(name) : std::nullopt);
                if (!entered) return entered;
            }
            continue;
        }
        // Only regular files are settings files (a pipe or a device is never opened).
        if (!meta->is_regular() || !settings_folder) continue;
        if (auto parsed = parse_profile_file_name(name)) {
            auto added = profile(path, *meta, *parsed, *settings_folder);
            if (!added) return added;
        }
    }
}

Result<> Scan::profile(const fs::path& path, const FileStat& info, const ProfileName& name,
                       const std::string& settings_folder) {
    // One oversized profile fails the whole listing; it is not quietly left out.
    if (info.size > MAX_PROFILE_BYTES) return fail("Profile exceeds size limit");
    auto checked = inspect_under_root(fs, root, path);
    if (!checked) return fail(checked.error());
    std::string key;
    std::size_t skip = 0;
    // Counts the root's parts so that the same number can be dropped from the path. Root /a/EVE
    // has three, "/", "a" and "EVE", so /a/EVE/tq/settings_X/core_char_1.dat becomes
    // "tq/settings_X/core_char_1.dat". The empty part that a trailing slash produces is not
    // counted.
    for (const auto& part : root) skip += part.empty() ? 0 : 1;
    std::size_t index = 0;
    for (const auto& part : path) {
        if (index++ < skip) continue;
        if (!is_utf8(part.native())) return fail("Non-UTF-8 profile path");
        if (!key.empty()) key += '/';
        key += part.native();
    }
    out.push_back(Profile{std::move(key), path, name.kind, name.id, settings_folder});
    return {};
}

}  // namespace

std::string_view profile_kind_text(ProfileKind kind) { return kind == ProfileKind::Char ? "char" : "user"; }

std::optional<ProfileName> parse_profile_file_name(std::string_view name) {
    ProfileKind kind;
    if (name.starts_with("core_char_")) {
        kind = ProfileKind::Char;
    } else if (name.starts_with("core_user_")) {
        kind = ProfileKind::User;
    } else {
        return std::nullopt;
    }
    // Both prefixes are 10 characters long, so one cut serves either kind. "core_char_42.dat"
    // leaves "42"; "core_char_.dat" leaves nothing and is refused, as is "core_char_4_2.dat" for
    // its underscore.
    name.remove_prefix(10);
    if (!name.ends_with(".dat")) return std::nullopt;
    name.remove_suffix(4);
    if (name.empty()) return std::nullopt;
    for (const char c : name) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    return ProfileName{kind, std::string(name)};
}

Result<std::vector<Profile>> list_profiles(FileSystem& fs, const fs::path& path) {
    auto root = open_settings_root(fs, path);
    if (!root) return fail(root.error());
    const std::string root_name = root->filename().string();
    std::optional<std::string> settings_folder;
    // When the root is itself a settings folder, its files are taken directly and none of its
    // subfolders is entered.
    if (is_utf8(root_name) && root_name.starts_with(kSettingsPrefix)) settings_folder = root_name;

    Scan scan{fs, *root, MAX_TREE_ENTRIES, {}};
    if (auto scanned = scan.folder(*root, 0, settings_folder); !scanned) return fail(scanned.error());
    // Folders are read in no fixed order, so sorting makes the result repeatable. Keys compare as
    // text: "core_char_10.dat" comes before "core_char_9.dat".
    std::sort(scan.out.begin(), scan.out.end(), [](const Profile& a, const Profile& b) { return a.key < b.key; });
    // The list is a member of scan, which a plain return would copy; the move avoids that.
    return std::move(scan.out);
}

// A key is only compared with the listed ones and never turned into a path, so "../x" is simply
// unknown. The profile is returned as a copy that does not depend on the listing.
Result<Profile> find_profile(const std::vector<Profile>& listing, std::string_view key) {
    for (const auto& profile : listing) {
        if (profile.key == key) return profile;
    }
    return fail("Unknown profile ID: " + std::string(key));
}

}  // namespace tavrik::tools::profiles
