/*
 * Merges the chosen setting groups of one profile into several others in two phases. First
 * everything that can fail without writing is done: the arguments are checked, the keys are looked
 * up in a fresh listing, the files are read and every merged content is built in memory. Only then
 * does commit_replacements receive the whole set. The targets, snapshots and contents run in
 * parallel, so index i means the same target in all three.
 */
#include "tools/profiles/copy.h"

#include <algorithm>

#include "tools/profiles/listing.h"
#include "tools/profiles/replacement.h"
#include "tools/profiles/settings_root.h"
#include "tools/profiles/snapshot.h"

namespace tavrik::tools::profiles {

Result<CopyOutcome> copy_profile(FileSystem& fs, const fs::path& settings_root, const std::string& source_key,
                                 const std::vector<std::string>& target_keys,
                                 std::span<const gamesettings::SyncCategory> categories) {
    if (categories.empty()) return fail("请至少选择一项同步配置");
    if (target_keys.empty()) return fail("At least one target is required");
    // Each pair is compared once: {"a", "b", "a"} fails at i = 0, j = 2. A repeated target would
    // otherwise be merged and replaced twice from the same old snapshot.
    for (std::size_t i = 0; i < target_keys.size(); ++i) {
        for (std::size_t j = i + 1; j < target_keys.size(); ++j) {
            if (target_keys[i] == target_keys[j]) return fail("Duplicate targets");
        }
    }

    // From here on the opened root is used, not the path the caller passed.
    auto root = open_settings_root(fs, settings_root);
    if (!root) return fail(root.error());
    auto listing = list_profiles(fs, *root);
    if (!listing) return fail(listing.error());

    auto source = find_profile(*listing, source_key);
    if (!source) return fail(source.error());
    std::vector<Profile> targets;
    targets.reserve(target_keys.size());
    for (const auto& key : target_keys) {
        auto target = find_profile(*listing, key);
        if (!target) return fail(target.error());
        if (target->kind != source->kind) return fail("Profile kinds must match");
        // Compared by path, so a profile cannot be copied onto itself.
        if (same_path(target->path, source->path)) {
            return fail("Source and target must have different identities and paths");
        }
        targets.push_back(std::move(*target));
    }

    auto source_snapshot = read_profile(fs, *root, source->path);
    if (!source_snapshot) return fail(source_snapshot.error());
    // Starts at zero and goes through preflight_targets before the merge loop passes it on with
    // each merged size, so the size check covers the whole copy and not one file.
    std::uint64_t total = 0;
    auto snapshots = preflight_targets(fs, *root, targets, source_snapshot->size, total);
    if (!snapshots) return fail(snapshots.error());

    std::vector<std::string> contents;
    contents.reserve(targets.size());
    for (std::size_t i = 0; i < targets.size(); ++i) {
        // Each target is merged with its own old contents. If the last of three merges fails, the
        // function returns before any target has been touched.
        auto merged = gamesettings::merge_categories(source_snapshot->contents, (*snapshots)[i].contents, categories);
        if (!merged) return fail(Error("无法合并目标 " + targets[i].key).caused_by(merged.error()));
        if (auto added = add_new_contents(total, merged->size()); !added) return fail(added.error());
        contents.push_back(std::move(*merged));
    }

    // The commit gets the very snapshots the merges were built from, together with the source's
    // own.
    auto replaced = commit_replacements(fs, *root, SourceRef{*source, *source_snapshot}, targets, *snapshots, contents);
    if (!replaced) return fail(replaced.error());
    return CopyOutcome{std::move(replaced->backups), replaced->replaced};
}

}  // namespace tavrik::tools::profiles
