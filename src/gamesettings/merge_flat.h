#pragma once

// The two ways of the category merge (internal; merge_categories chooses between them).

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "gamesettings/profile_groups.h"

namespace tavrik::gamesettings::detail {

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
