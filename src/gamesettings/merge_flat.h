#pragma once

// The two ways of the category merge (internal; merge_categories chooses between them).

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "gamesettings/profile_groups.h"

namespace tavrik::gamesettings::detail {

// The keys of the chosen categories: top-level keys (exact) and "ui" prefixes.
struct ChosenKeys {
    std::vector<std::string_view> top;
    std::array<std::vector<std::string_view>, 256> by_first;  // prefixes by their first byte

    explicit ChosenKeys(std::span<const SyncCategory> categories) {
        std::array<bool, kSyncCategoryCount> on{};
        for (const auto c : categories) {
            if (static_cast<std::size_t>(c) < kSyncCategoryCount) on[static_cast<std::size_t>(c)] = true;
        }
        for (std::size_t c = 0; c < kSyncCategoryCount; ++c) {
            if (!on[c]) continue;
            for (auto k : sync_category_top_level_keys(static_cast<SyncCategory>(c))) top.push_back(k);
            for (auto p : sync_category_ui_prefixes(static_cast<SyncCategory>(c))) {
                auto& list = by_first[static_cast<unsigned char>(p[0])];
                if (std::find(list.begin(), list.end(), p) == list.end()) list.push_back(p);
            }
        }
    }
    bool top_level(std::string_view key) const { return std::find(top.begin(), top.end(), key) != top.end(); }
    bool ui(std::string_view key) const {
        if (key.empty()) return false;
        for (auto p : by_first[static_cast<unsigned char>(key[0])]) {
            if (key.starts_with(p)) return true;
        }
        return false;
    }
};

// The merge on value trees: reads both files into trees, moves the chosen pairs and encodes the
// result. It handles every input and gives every error of the merge.
Result<std::string> merge_categories_tree(std::string_view source, std::string_view target,
                                          std::span<const SyncCategory> categories);

// The same merge without value trees, for the usual files: each file is read once into the
// canonical encoding of its values (which the merge's result is made of), and only the top-level
// pairs and those of "ui" are kept apart. It gives exactly the tree merge's result, and nothing
// whenever it is not sure to: on any error, on objects and instances, and when the result does
// not pass the canonical check; the tree merge then decides.
std::optional<std::string> merge_categories_flat(std::string_view source, std::string_view target,
                                                 std::span<const SyncCategory> categories);

}  // namespace tavrik::gamesettings::detail
