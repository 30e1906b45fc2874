// The merge without value trees gives exactly the tree merge's result, and takes the usual files.

#include "gamesettings/merge_flat.h"

#include <gtest/gtest.h>

#include "gamesettings/profile_groups.h"
#include "settings_corpus.h"

namespace tavrik::gamesettings {
namespace {

// Every non-empty set of categories, as the merge's six bits.
std::vector<SyncCategory> categories_of(unsigned mask) {
    // Bit c of the mask picks the category whose numeric value is c, and the list comes out in
    // ascending order: mask 6 is binary 110, so it gives categories 1 and 2. Mask 0 would give an
    // empty list, so the loops below start at 1.
    std::vector<SyncCategory> out;
    for (std::size_t c = 0; c < kSyncCategoryCount; ++c) {
        if (mask & (1u << c)) out.push_back(static_cast<SyncCategory>(c));
    }
    return out;
}

// The flat merge, when it answers, answers as the tree merge does; returns whether it answered.
bool flat_agrees(std::string_view source, std::string_view target, const std::vector<SyncCategory>& cats) {
    const auto flat = detail::merge_categories_flat(source, target, cats);
    const auto tree = detail::merge_categories_tree(source, target, cats);
    // No answer means nothing was compared and no failure is recorded here, so the caller decides
    // whether that is acceptable. Once the flat merge does answer, the tree merge must succeed as
    // well: a flat result for input the tree merge refuses fails the test.
    if (!flat) return false;
    EXPECT_TRUE(tree) << tree.error().full_text();
    if (tree) {
        EXPECT_TRUE(*flat == *tree) << "the two merges differ";
    }
    return true;
}

TEST(MergeFlat, TakesRealisticFilesInEveryFormAndAgrees) {
    const auto a = corpus::realistic_settings(200'000, 1);
    const auto b = corpus::realistic_settings(200'000, 2);
    const std::vector<std::string> sources = {corpus::encode_with_sharing(a, true),
                                              corpus::encode_with_sharing(a, false), *marshal_encode(a, {true, 1}),
                                              *marshal_encode(a, {false, 0})};
    const std::vector<std::string> targets = {corpus::encode_with_sharing(b, true), *marshal_encode(b, {false, 1}),
                                              *marshal_encode(b, {true, 0})};
    for (const auto& source : sources) {
        for (const auto& target : targets) {
            // The step of 5 gives 13 masks (1, 6, 11 up to 61), and with 4 sources and 3 targets
            // that makes 156 merges. Across these masks each category is chosen at least once and
            // left out at least once.
            for (unsigned mask = 1; mask < 64; mask += 5) {
                EXPECT_TRUE(flat_agrees(source, target, categories_of(mask))) << mask;
            }
        }
    }
}

TEST(MergeFlat, LeavesTheRestToTheTreeMerge) {
    const std::string good = *marshal_encode(corpus::realistic_settings(5'000, 3), {false, 1});
    const auto all = all_sync_categories();
    // Not settings files, objects, a "ui" that is no dictionary, duplicate keys: no flat answer,
    // and merge_categories still answers as the tree merge does.
    MarshalValue with_instance = corpus::realistic_settings(2'000, 4);
    with_instance.get_if<Dict>()->pairs.push_back({MarshalValue(String{"inst"}), MarshalValue(Instance{"C", Int{1}})});
    MarshalValue ui_not_dict(Dict{{{MarshalValue(String{"ui"}), MarshalValue(Int{1})}}});
    MarshalValue duplicate(
        Dict{{{MarshalValue(String{"a"}), MarshalValue(Int{1})}, {MarshalValue(Bytes{"a"}), MarshalValue(Int{2})}}});
    const std::vector<std::string> odd = {"",
                                          "garbage",
                                          *marshal_encode(with_instance, {false, 1}),
                                          *marshal_encode(ui_not_dict, {false, 1}),
                                          *marshal_encode(duplicate, {true, 0}),
                                          good + "x"};
    for (const auto& other : odd) {
        // Each odd input is tried on both sides against a good partner, since either side alone
        // must be enough to make the flat merge decline.
        for (const auto& [source, target] : {std::pair{other, good}, std::pair{good, other}}) {
            EXPECT_FALSE(detail::merge_categories_flat(source, target, all));
            const auto merged = merge_categories(source, target, all);
            const auto tree = detail::merge_categories_tree(source, target, all);
            // This has to stop the test on a mismatch, because the branches below read the value
            // or the error of both results on the strength of testing only one.
            ASSERT_EQ(merged.has_value(), tree.has_value());
            if (merged) {
                EXPECT_EQ(*merged, *tree);
            } else {
                EXPECT_EQ(merged.error(), tree.error());
            }
        }
    }
    EXPECT_FALSE(detail::merge_categories_flat(good, good, {}));
}

TEST(MergeFlat, AgreesOnCraftedStreams) {
    const std::string good = corpus::encode_with_sharing(corpus::realistic_settings(5'000, 5), true);
    const std::vector<std::string> crafted = {
        corpus::expansion_bomb(64),       corpus::expansion_bomb_map_mode(64), corpus::nested_shared(1000),
        corpus::many_map_checksums(1000), corpus::string_table_flood(10'000),  corpus::deep_by_references(5000),
    };
    for (const auto& input : crafted) {
        // The masks are 1, 22 and 43, which together choose each of the six categories at least
        // once.
        for (unsigned mask = 1; mask < 64; mask += 21) {
            // The returned flag is dropped on purpose: for these streams the flat merge may
            // decline, and only an answer that differs from the tree merge's fails the test.
            flat_agrees(input, good, categories_of(mask));
            flat_agrees(good, input, categories_of(mask));
        }
    }
}

}  // namespace
}  // namespace tavrik::gamesettings
