// The category merge: each category, the acceptance rules, the verification and
// every message.

#include <gtest/gtest.h>

#include "gamesettings/profile_groups.h"
#include "stream_builder.h"

namespace tavrik::gamesettings {
namespace {

using namespace testing;

// The default options write the "}" 0x01 header without a checksum. The first option turns the
// checksum on, and a second option of 0 gives the "~" header instead. A failed encoding is
// recorded and yields an empty string, so the test carries on.
std::string file(const MarshalValue& v, MarshalEncodeOptions o = {false, 1}) {
    auto r = marshal_encode(v, o);
    EXPECT_TRUE(r);
    return r ? *r : std::string();
}

MarshalValue read(std::string_view bytes) {
    auto r = parse_settings_file(bytes);
    EXPECT_TRUE(r) << (r ? "" : r.error().full_text());
    return r ? r->value : MarshalValue();
}

std::string merge_ok(std::string_view source, std::string_view target, std::vector<SyncCategory> cats) {
    auto r = merge_categories(source, target, cats);
    EXPECT_TRUE(r) << (r ? "" : r.error().full_text());
    return r ? *r : std::string();
}

// An unexpected success is recorded as a failure and a default Error is returned, so the caller's
// check of the message still has something to compare with.
Error merge_err(std::string_view source, std::string_view target, std::vector<SyncCategory> cats) {
    auto r = merge_categories(source, target, cats);
    EXPECT_FALSE(r);
    return r ? Error() : r.error();
}

// A source and a target with keys of every category.
MarshalValue source_tree() {
    // Values tell where a key came from: strings here begin with "src-" and the numbers are
    // positive, while the target uses "tgt-" and negative numbers. Inside "ui" every key but
    // "srcOnly" begins with a prefix of some category. At the top level "overviewExtra" and
    // "srcOther" belong to no category, so they must never reach the result.
    return D({
        P(S("windows"), S("src-windows")),
        P(S("overview"), S("src-overview")),
        P(S("defaultoverview"), S("src-default")),
        P(S("overviewExtra"), S("src-extra")),
        P(S("shortcuts"), S("src-shortcuts")),
        P(S("chatchannels"), S("src-chat")),
        P(S("audio"), S("src-audio")),
        P(S("ui"), D({
                       P(S("shortcutKeys"), I(1)),
                       P(S("slotOrder"), I(2)),
                       P(S("linkedWeapons_1"), I(3)),
                       P(S("quickbar"), I(4)),
                       P(S("chatchannelsX"), I(5)),
                       P(S("market_filter"), I(6)),
                       P(S("minEdit_market"), I(7)),
                       P(S("maxEdit_marketPrice"), I(8)),
                       P(S("contracts_search_type"), I(9)),
                       P(S("mycontracts_page"), I(10)),
                       P(S("pricehistorytype"), I(11)),
                       P(S("camera_dist"), I(12)),
                       P(S("audioVolume"), I(13)),
                       P(S("srcOnly"), I(14)),
                   })),
        P(S("srcOther"), I(99)),
    });
}

// "ui" stands second, so a test can see whether a merge keeps its place. "quickbarOld" and
// "market_old" have no counterpart in the source: they show that a chosen key of the target is
// removed even when the source has nothing of that name to put in its stead.
MarshalValue target_tree() {
    return D({
        P(S("windows"), S("tgt-windows")),
        P(S("ui"), D({
                       P(S("shortcutKeys"), I(-1)),
                       P(S("quickbarOld"), I(-2)),
                       P(S("market_old"), I(-3)),
                       P(S("camera_dist"), I(-4)),
                       P(S("tgtOnly"), I(-5)),
                   })),
        P(S("overview"), S("tgt-overview")),
        P(S("overviewExtra"), S("tgt-extra")),
        P(S("audio"), S("tgt-audio")),
        P(S("tgtOther"), I(-99)),
    });
}

// Keeps the dictionary's order, so comparing the list checks positions as well as presence. The
// value must be a dictionary whose keys are all text, because both lookups are dereferenced
// without a check.
std::vector<std::string> keys_of(const MarshalValue& dict) {
    std::vector<std::string> out;
    for (const auto& p : dict.get_if<Dict>()->pairs) out.emplace_back(*settings_text_key(p.key));
    return out;
}

// The pointer leads into the dictionary passed in and is good only while that dictionary lives. A
// call such as *lookup(target_tree(), "ui") works because the temporary lasts until the end of the
// full expression; keeping the pointer beyond that statement would leave it dangling.
const MarshalValue* lookup(const MarshalValue& dict, std::string_view key) {
    for (const auto& p : dict.get_if<Dict>()->pairs) {
        if (settings_text_key(p.key) == key) return &p.value;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Categories

TEST(SyncCategories, KeysAndOrder) {
    const std::vector<std::pair<SyncCategory, std::string_view>> expected = {
        {SyncCategory::Windows, "windows"}, {SyncCategory::Overview, "overview"}, {SyncCategory::Shortcuts, "shortcuts"},
        {SyncCategory::Chat, "chat"},       {SyncCategory::Market, "market"},     {SyncCategory::Audio, "audio"},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // The numeric values are part of what is checked, since the order of categories and the
        // bit masks of the flat merge tests both rest on them.
        EXPECT_EQ(static_cast<std::size_t>(expected[i].first), i);
        EXPECT_EQ(sync_category_key(expected[i].first), expected[i].second);
        EXPECT_EQ(sync_category_from_key(expected[i].second), expected[i].first);
    }
    EXPECT_FALSE(sync_category_from_key("Windows"));
    EXPECT_FALSE(sync_category_from_key(""));
    EXPECT_FALSE(sync_category_from_key("ui"));
    // The result follows the order of the categories and not of the input. The unknown "bogus" is
    // skipped without an error and the second "audio" adds nothing, so five keys become three
    // categories.
    const std::vector<std::string> keys = {"audio", "bogus", "windows", "audio", "chat"};
    EXPECT_EQ(sync_categories_from_keys(keys),
              (std::vector<SyncCategory>{SyncCategory::Windows, SyncCategory::Chat, SyncCategory::Audio}));
    EXPECT_EQ(all_sync_categories().size(), 6u);
}

TEST(SyncCategories, KeysAndPrefixesOfThePart) {
    // A span has no equality operator, so each one is copied into a vector that can be compared
    // and printed.
    auto list = [](std::span<const std::string_view> s) { return std::vector<std::string_view>(s.begin(), s.end()); };
    using V = std::vector<std::string_view>;
    EXPECT_EQ(list(sync_category_top_level_keys(SyncCategory::Windows)), V({"windows"}));
    EXPECT_EQ(list(sync_category_top_level_keys(SyncCategory::Overview)), V({"overview", "defaultoverview"}));
    EXPECT_EQ(list(sync_category_top_level_keys(SyncCategory::Shortcuts)), V({"shortcuts"}));
    EXPECT_EQ(list(sync_category_top_level_keys(SyncCategory::Chat)), V({"chatchannels"}));
    // Market has no top-level key of its own, so choosing it can change a file only through "ui".
    // Windows and Overview are the reverse case: they have no "ui" prefixes.
    EXPECT_EQ(list(sync_category_top_level_keys(SyncCategory::Market)), V({}));
    EXPECT_EQ(list(sync_category_top_level_keys(SyncCategory::Audio)), V({"audio"}));
    EXPECT_EQ(list(sync_category_ui_prefixes(SyncCategory::Windows)), V({}));
    EXPECT_EQ(list(sync_category_ui_prefixes(SyncCategory::Overview)), V({}));
    EXPECT_EQ(list(sync_category_ui_prefixes(SyncCategory::Shortcuts)),
              V({"shortcut", "slotOrder", "linkedWeapons_", "quickbar"}));
    EXPECT_EQ(list(sync_category_ui_prefixes(SyncCategory::Chat)), V({"chatchannels"}));
    EXPECT_EQ(list(sync_category_ui_prefixes(SyncCategory::Market)),
              V({"market_", "minEdit_market", "maxEdit_market", "quickbar", "contracts_search_", "mycontracts_",
                 "pricehistorytype"}));
    EXPECT_EQ(list(sync_category_ui_prefixes(SyncCategory::Audio)),
              V({"audio", "camera", "spaceMouse", "offsetUIwithCamera", "invertCameraZoom", "advancedCamera",
                 "missilesEnabled", "turretsEnabled", "trailsEnabled", "effectsEnabled", "explosionEffectsEnabled",
                 "gpuParticlesEnabled", "droneModelsEnabled"}));
}

// ---------------------------------------------------------------------------------------------
// Merging by category

TEST(MergeCategories, Windows) {
    const MarshalValue out = read(merge_ok(file(source_tree()), file(target_tree()), {SyncCategory::Windows}));
    // The target's "windows" stood first. It is taken out and the source's entry is appended, so a
    // replaced key ends up last while the untouched ones keep their order.
    EXPECT_EQ(keys_of(out), (std::vector<std::string>{"ui", "overview", "overviewExtra", "audio", "tgtOther", "windows"}));
    EXPECT_EQ(*lookup(out, "windows"), S("src-windows"));
    EXPECT_EQ(*lookup(out, "ui"), *lookup(target_tree(), "ui"));
}

TEST(MergeCategories, WindowsMissingInSourceIsRemoved) {
    // A chosen category makes the target match the source, absence included: with no "windows" in
    // the source, the target's own entry is removed and nothing is appended. Unlike an overlay,
    // this can lose keys of the target.
    const MarshalValue src = D({P(S("other"), I(1))});
    const MarshalValue out = read(merge_ok(file(src), file(target_tree()), {SyncCategory::Windows}));
    EXPECT_EQ(lookup(out, "windows"), nullptr);
    EXPECT_EQ(keys_of(out), (std::vector<std::string>{"ui", "overview", "overviewExtra", "audio", "tgtOther"}));
}

TEST(MergeCategories, OverviewReplacesBothKeysExactly) {
    const MarshalValue out = read(merge_ok(file(source_tree()), file(target_tree()), {SyncCategory::Overview}));
    EXPECT_EQ(*lookup(out, "overview"), S("src-overview"));
    EXPECT_EQ(*lookup(out, "defaultoverview"), S("src-default"));
    // A key that only begins with "overview" is left alone.
    EXPECT_EQ(*lookup(out, "overviewExtra"), S("tgt-extra"));
    // Both overview keys are appended in the source's order, although the target had only one of
    // them. Top-level keys are compared whole; only the keys inside "ui" are matched by prefix.
    EXPECT_EQ(keys_of(out), (std::vector<std::string>{"windows", "ui", "overviewExtra", "audio", "tgtOther", "overview",
                                                      "defaultoverview"}));
    EXPECT_EQ(*lookup(out, "ui"), *lookup(target_tree(), "ui"));
}

TEST(MergeCategories, ShortcutsTakesTopLevelAndUiPrefixes) {
    const MarshalValue out = read(merge_ok(file(source_tree()), file(target_tree()), {SyncCategory::Shortcuts}));
    EXPECT_EQ(*lookup(out, "shortcuts"), S("src-shortcuts"));
    const MarshalValue& ui = *lookup(out, "ui");
    // The target's chosen keys go, the source's are appended in the source's order.
    EXPECT_EQ(keys_of(ui), (std::vector<std::string>{"market_old", "camera_dist", "tgtOnly", "shortcutKeys",
                                                     "slotOrder", "linkedWeapons_1", "quickbar"}));
    // The value 1 instead of -1 shows that the entry was replaced and not merely moved.
    // "quickbarOld" is gone because it begins with "quickbar", while "market_old" and
    // "camera_dist" stay since their categories were not chosen.
    EXPECT_EQ(*lookup(ui, "shortcutKeys"), I(1));
    EXPECT_EQ(*lookup(ui, "camera_dist"), I(-4));
    // "ui" keeps its place in the dictionary.
    EXPECT_EQ(keys_of(out)[1], "ui");
}

TEST(MergeCategories, ChatTakesTopLevelAndUiPrefix) {
    const MarshalValue out = read(merge_ok(file(source_tree()), file(target_tree()), {SyncCategory::Chat}));
    EXPECT_EQ(*lookup(out, "chatchannels"), S("src-chat"));
    // No "ui" key of the target begins with "chatchannels", so nothing is removed and the one
    // match from the source is added at the end.
    EXPECT_EQ(keys_of(*lookup(out, "ui")),
              (std::vector<std::string>{"shortcutKeys", "quickbarOld", "market_old", "camera_dist", "tgtOnly",
                                        "chatchannelsX"}));
}

TEST(MergeCategories, MarketChangesOnlyUiKeys) {
    const MarshalValue out = read(merge_ok(file(source_tree()), file(target_tree()), {SyncCategory::Market}));
    // The top-level keys and their order are unchanged because the merged "ui" goes back into its
    // old position instead of being removed and appended like a top-level category key.
    EXPECT_EQ(keys_of(out), keys_of(target_tree()));
    for (const auto& k : {"windows", "overview", "overviewExtra", "audio", "tgtOther"}) {
        EXPECT_EQ(*lookup(out, k), *lookup(target_tree(), k)) << k;
    }
    // "quickbar" belongs to Market as well as to Shortcuts.
    EXPECT_EQ(keys_of(*lookup(out, "ui")),
              (std::vector<std::string>{"shortcutKeys", "camera_dist", "tgtOnly", "quickbar", "market_filter",
                                        "minEdit_market", "maxEdit_marketPrice", "contracts_search_type",
                                        "mycontracts_page", "pricehistorytype"}));
}

TEST(MergeCategories, AudioTakesTopLevelAndCameraPrefixes) {
    const MarshalValue out = read(merge_ok(file(source_tree()), file(target_tree()), {SyncCategory::Audio}));
    EXPECT_EQ(*lookup(out, "audio"), S("src-audio"));
    const MarshalValue& ui = *lookup(out, "ui");
    // "camera_dist" moves from the fourth place to the end, because the target's entry is removed
    // before the source's is appended. It comes before "audioVolume" as it does in the source.
    EXPECT_EQ(keys_of(ui), (std::vector<std::string>{"shortcutKeys", "quickbarOld", "market_old", "tgtOnly",
                                                     "camera_dist", "audioVolume"}));
    EXPECT_EQ(*lookup(ui, "camera_dist"), I(12));
}

TEST(MergeCategories, KeyInTwoCategoriesMovesOnceWithEither) {
    const MarshalValue src = D({P(S("ui"), D({P(S("quickbarA"), I(1)), P(S("quickbar"), I(2))}))});
    const MarshalValue tgt = D({P(S("ui"), D({P(S("quickbarZ"), I(9)), P(S("keep"), I(0))}))});
    // "quickbar" is a prefix of both categories. Choosing either one or both must give the same
    // "ui": "quickbarZ" is removed, and each source key is appended once, not once per category
    // that matches it.
    for (const auto& cats : std::vector<std::vector<SyncCategory>>{
             {SyncCategory::Shortcuts}, {SyncCategory::Market}, {SyncCategory::Shortcuts, SyncCategory::Market}}) {
        const MarshalValue out = read(merge_ok(file(src), file(tgt), cats));
        EXPECT_EQ(*lookup(out, "ui"), D({P(S("keep"), I(0)), P(S("quickbarA"), I(1)), P(S("quickbar"), I(2))}));
    }
}

TEST(MergeCategories, TargetWithoutUiGainsOne) {
    const MarshalValue src = D({P(S("a"), I(1)), P(S("ui"), D({P(S("chatchannels_main"), S("x")), P(S("other"), I(2))}))});
    const MarshalValue tgt = D({P(S("b"), I(2)), P(S("c"), I(3))});
    const MarshalValue out = read(merge_ok(file(src), file(tgt), {SyncCategory::Chat}));
    // Only the matching part of the source's "ui" is taken over: "other" stays behind, and so does
    // the top-level "a". The new "ui" is placed after the target's existing keys.
    EXPECT_EQ(out, D({P(S("b"), I(2)), P(S("c"), I(3)), P(S("ui"), D({P(S("chatchannels_main"), S("x"))}))}));
    // The source's "ui" key is copied as it is (here Bytes).
    const MarshalValue src_bytes = D({P(B("ui"), D({P(S("chatchannels"), I(1))}))});
    const MarshalValue out2 = read(merge_ok(file(src_bytes), file(tgt), {SyncCategory::Chat}));
    EXPECT_EQ(out2.get_if<Dict>()->pairs.back().key, B("ui"));
    // No matching key in the source's "ui": no "ui" is added.
    const MarshalValue out3 = read(merge_ok(file(src), file(tgt), {SyncCategory::Market}));
    EXPECT_EQ(out3, tgt);
}

TEST(MergeCategories, TargetUiNotADict) {
    const MarshalValue src = D({P(S("ui"), D({P(S("camera"), I(1))}))});
    const MarshalValue tgt = D({P(S("ui"), I(5))});
    // "camera" matches an Audio prefix, so there is something to put into the target's "ui", and a
    // number cannot take it. The merge is refused rather than replacing the target's value with a
    // dictionary.
    EXPECT_EQ(merge_err(file(src), file(tgt), {SyncCategory::Audio}).message(), "配置不是支持的字典结构，已取消同步");
    // When no chosen prefix matches anything, the target's "ui" is not looked into.
    const MarshalValue out = read(merge_ok(file(src), file(tgt), {SyncCategory::Windows}));
    EXPECT_EQ(out, tgt);
}

TEST(MergeCategories, SourceUiChecksForEveryChoice) {
    const MarshalValue dup = D({P(S("ui"), D({P(S("x"), I(1)), P(S("x"), I(2))}))});
    // Windows has no "ui" prefixes, yet the source's "ui" is still checked for duplicate names and
    // for being a dictionary. The target's "ui" is treated differently: it is examined only when
    // keys are to be merged into it.
    EXPECT_EQ(merge_err(file(dup), file(target_tree()), {SyncCategory::Windows}).message(),
              "配置包含重复名称，已取消同步：x");
    const MarshalValue not_dict = D({P(S("ui"), L({}))});
    EXPECT_EQ(merge_err(file(not_dict), file(target_tree()), {SyncCategory::Windows}).message(),
              "配置不是支持的字典结构，已取消同步");
}

TEST(MergeCategories, TargetUiDuplicatesAreCheckedWhenMerged) {
    const MarshalValue src = D({P(S("ui"), D({P(S("camera"), I(1))}))});
    const MarshalValue tgt = D({P(S("ui"), D({P(S("y"), I(1)), P(B("y"), I(2))}))});
    // One "y" is a Bytes key and the other a String key, but both stand for the same text, so they
    // count as duplicates. The message names the repeated key.
    EXPECT_EQ(merge_err(file(src), file(tgt), {SyncCategory::Audio}).message(), "配置包含重复名称，已取消同步：y");
}

TEST(MergeCategories, BytesKeyEqualsStringKey) {
    const MarshalValue dup = D({P(B("audio"), I(1)), P(S("audio"), I(2))});
    // The duplicate is "audio" while only Windows is chosen: the top level must have unique names
    // whatever the selection, and the next check shows the same for the target.
    EXPECT_EQ(merge_err(file(dup), file(target_tree()), {SyncCategory::Windows}).message(),
              "配置包含重复名称，已取消同步：audio");
    EXPECT_EQ(merge_err(file(source_tree()), file(dup), {SyncCategory::Windows}).message(),
              "配置包含重复名称，已取消同步：audio");
    // Bytes keys that are UTF-8 match categories like String keys.
    const MarshalValue src = D({P(B("windows"), I(7))});
    const MarshalValue tgt = D({P(B("windows"), I(1)), P(S("k"), I(0))});
    // The target's entry is removed by its text and the source's key is appended in its own form,
    // so the Bytes key remains a Bytes key.
    EXPECT_EQ(read(merge_ok(file(src), file(tgt), {SyncCategory::Windows})), D({P(S("k"), I(0)), P(B("windows"), I(7))}));
}

TEST(MergeCategories, NonTextKeysAreKeptAndNeverDuplicates) {
    const MarshalValue tgt = D({P(I(1), S("a")), P(I(1), S("b")), P(B("\xFF"), I(0)), P(B("\xFF"), I(1)),
                                P(S("windows"), I(0))});
    const MarshalValue src = D({P(S("windows"), I(5)), P(I(1), S("src"))});
    const MarshalValue out = read(merge_ok(file(src), file(tgt), {SyncCategory::Windows}));
    // Numbers and bytes that are not UTF-8 have no text, so they can neither clash with each other
    // nor match a category. The target's pairs stay as they are, repeats included, and the
    // source's pair under 1 is not copied.
    EXPECT_EQ(out, D({P(I(1), S("a")), P(I(1), S("b")), P(B("\xFF"), I(0)), P(B("\xFF"), I(1)), P(S("windows"), I(5))}));
}

TEST(MergeCategories, SelfMergeWithEveryCategoryMovesChosenKeysToTheEnd) {
    const std::string f = file(source_tree());
    const MarshalValue out = read(merge_ok(f, f, all_sync_categories()));
    // The three unchosen keys come first in their old order, then the chosen ones in the source's
    // order. "ui" counts as unchosen here because it is merged in place and not moved.
    EXPECT_EQ(keys_of(out), (std::vector<std::string>{"overviewExtra", "ui", "srcOther", "windows", "overview",
                                                      "defaultoverview", "shortcuts", "chatchannels", "audio"}));
    // Every "ui" key is kept: the chosen ones move to the end of "ui".
    EXPECT_EQ(keys_of(*lookup(out, "ui")).size(), keys_of(*lookup(source_tree(), "ui")).size());
    // "srcOnly" was last in "ui" and is the only key there without a matching prefix. Once the
    // other 13 are removed and appended again, it is left at the front.
    EXPECT_EQ(keys_of(*lookup(out, "ui")).front(), "srcOnly");
}

// ---------------------------------------------------------------------------------------------
// Header forms of the result

TEST(MergeCategories, ResultFollowsTheTargetsHeader) {
    const MarshalValue src = source_tree();
    const MarshalValue tgt = target_tree();
    const std::string from_seq = merge_ok(file(src, {true, 0}), file(tgt, {false, 1}), {SyncCategory::Windows});
    // The source has a "~" header and a checksum, the target neither. The result begins with 0x7D
    // 0x01 and goes straight to the dictionary tag 0x16, so no trait of the source's form is
    // carried over.
    EXPECT_EQ(from_seq.substr(0, 3), b({0x7D, 0x01, 0x16}));
    const std::string to_map = merge_ok(file(src), file(tgt, {false, 0}), {SyncCategory::Windows});
    EXPECT_EQ(to_map.substr(0, 6), b({0x7E, 0, 0, 0, 0, 0x16}));
    // With a checksum, tag 0x1C stands between the header and the dictionary. Parsing the result
    // again and testing the flag confirms that it is read back as a checksum.
    const std::string to_crc = merge_ok(file(src), file(tgt, {true, 1}), {SyncCategory::Windows});
    EXPECT_EQ(to_crc.substr(0, 3), b({0x7D, 0x01, 0x1C}));
    auto parsed = parse_settings_file(to_crc);
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(parsed->checksummed);
    const std::string to_map_crc = merge_ok(file(src), file(tgt, {true, 0}), {SyncCategory::Windows});
    EXPECT_EQ(to_map_crc.substr(0, 6), b({0x7E, 0, 0, 0, 0, 0x1C}));
}

TEST(MergeCategories, SharedObjectsOfATildeTargetAreWrittenOut) {
    // Target: "~" with N = 1; {"windows": shared "w", "copy": reference 1}.
    const std::string target =
        map_stream(dict_header(2) + entry(utf8("windows"), b({0x4D, 1, 'w'})) + entry(utf8("copy"), b({0x1B, 1})), {1});
    const std::string source = file(D({P(S("audio"), I(1))}));
    const std::string out = merge_ok(source, target, {SyncCategory::Audio});
    // The four zero bytes after "~" are the count of shared objects. The target had one, but the
    // result has none: the string is written once for "windows" and again for "copy".
    EXPECT_EQ(out.substr(0, 5), b({0x7E, 0, 0, 0, 0}));
    EXPECT_EQ(read(out), D({P(S("windows"), B("w")), P(S("copy"), B("w")), P(S("audio"), I(1))}));
}

// ---------------------------------------------------------------------------------------------
// Acceptance rules and messages

TEST(ParseSettingsFile, HeadersAndTrailingBytes) {
    const std::string ok_seq = file(D({}));
    EXPECT_TRUE(parse_settings_file(ok_seq));
    EXPECT_TRUE(parse_settings_file(file(D({}), {false, 0})));
    // A map whose entries are all used and nothing between.
    EXPECT_TRUE(parse_settings_file(map_stream(b({0x27, 0x4D, 1, 'a'}), {1})));

    struct Case {
        const char* name;
        std::string bytes;
        std::string message;
    };
    // The size limit is tested before the header: the last case is made up of "}" alone and would
    // otherwise be refused for its version. "tilde short" has only three of the four count bytes,
    // so it fails as an unsupported header. With all four present and the top bit set, as in 0 0 0
    // 0x80, the count is refused as an invalid reference table.
    const std::vector<Case> cases = {
        {"empty", "", "不支持的 EVE 配置版本，不会整份覆盖"},
        {"tilde short", b({0x7E, 0, 0, 0}), "不支持的 EVE 配置版本，不会整份覆盖"},
        {"brace alone", b({0x7D}), "不支持的 EVE 配置版本，不会整份覆盖"},
        {"brace zero", b({0x7D, 0x00, 0, 0, 0, 0, 0x16, 0}), "不支持的 EVE 配置版本，不会整份覆盖"},
        {"brace two", b({0x7D, 0x02, 0x16, 0}), "不支持的 EVE 配置版本，不会整份覆盖"},
        {"other", "PK\x03\x04", "不支持的 EVE 配置版本，不会整份覆盖"},
        {"count top bit", map_header(-1) + b({0x16, 0}), "配置引用表无效"},
        {"count top bit large", b({0x7E, 0, 0, 0, 0x80}), "配置引用表无效"},
        {"trailing byte seq", ok_seq + "x", "配置含未识别的尾部数据，已取消同步"},
        {"trailing byte map", file(D({}), {false, 0}) + b({0}), "配置含未识别的尾部数据，已取消同步"},
        {"bytes between value and map", map_header(1) + b({0x16, 0, 0x01}) + le32(1),
         "配置含未识别的尾部数据，已取消同步"},
        {"codec error", seq_stream(b({0x16, 1, 0x18, 0x01})), "无法解析 EVE 配置，不会整份覆盖"},
        {"too large", std::string(MAX_SETTINGS_FILE_BYTES + 1, '}'), "分组同步仅支持 8MB 以内的配置"},
    };
    for (const auto& c : cases) {
        auto r = parse_settings_file(c.bytes);
        // Stops at the first case that parses, since the next line needs an error to read. The
        // name in the output tells which case it was.
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().message(), c.message) << c.name;
    }
    // The codec's error is the cause.
    auto bad = parse_settings_file(seq_stream(b({0x16, 1, 0x18, 0x01})));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().causes(), std::vector<std::string>{"invalid marshal stream: unknown type tag 24 (UNKNOWN)"});
    EXPECT_EQ(bad.error().full_text(),
              "无法解析 EVE 配置，不会整份覆盖: invalid marshal stream: unknown type tag 24 (UNKNOWN)");
    // The dictionary announces one entry but a single byte follows, so the stream ends before the
    // pair is complete. The reader's own wording arrives as the cause, under the same general
    // message.
    auto eof = parse_settings_file(seq_stream(b({0x16, 1, 0x01})));
    ASSERT_FALSE(eof);
    EXPECT_EQ(eof.error().causes(), std::vector<std::string>{"unexpected end of stream"});
}

TEST(ParseSettingsFile, ExactlyEightMebibytesIsAccepted) {
    // "}" 0x01, BUFFER with a 5-byte length, and the bytes to make 8 MiB exactly.
    const std::size_t payload = MAX_SETTINGS_FILE_BYTES - 2 - 6;
    // The 2 bytes taken off for the header and the 6 for tag, 0xFF marker and 4-byte length leave
    // a payload of 8388600 bytes, and the total is exactly 8388608. One byte more would cross the
    // limit.
    const std::string f = seq_header() + b({0x13, 0xFF}) + le32(static_cast<std::int32_t>(payload)) + std::string(payload, 'a');
    ASSERT_EQ(f.size(), MAX_SETTINGS_FILE_BYTES);
    auto r = parse_settings_file(f);
    ASSERT_TRUE(r) << r.error().full_text();
    EXPECT_EQ(r->end, f.size());
}

TEST(RequireUniqueKeys, Rules) {
    EXPECT_TRUE(require_unique_keys(D({})));
    // Equal values under different names are fine, and so is the number 1 used twice as a key,
    // because only keys that have a text are compared.
    EXPECT_TRUE(require_unique_keys(D({P(S("a"), I(1)), P(S("b"), I(1)), P(I(1), I(1)), P(I(1), I(2))})));
    EXPECT_EQ(require_unique_keys(L({})).error().message(), "配置不是支持的字典结构，已取消同步");
    EXPECT_EQ(require_unique_keys(MarshalValue()).error().message(), "配置不是支持的字典结构，已取消同步");
    // Two equal pairs are still a duplicate: the values play no part, and the repeated "a" is
    // found although "b" lies between.
    EXPECT_EQ(require_unique_keys(D({P(S("a"), I(1)), P(S("b"), I(1)), P(S("a"), I(1))})).error().message(),
              "配置包含重复名称，已取消同步：a");
    EXPECT_EQ(require_unique_keys(D({P(B("\xE4\xB8\xAD"), I(1)), P(S("\xE4\xB8\xAD"), I(1))})).error().message(),
              "配置包含重复名称，已取消同步：\xE4\xB8\xAD");
    // Bytes that are not UTF-8 take no part.
    EXPECT_TRUE(require_unique_keys(D({P(B("\xFF"), I(1)), P(B("\xFF"), I(1))})));
}

TEST(MergeCategories, Messages) {
    const std::string src = file(source_tree());
    const std::string tgt = file(target_tree());
    // An empty selection is an error even when both files are valid; it does not return the target
    // unchanged.
    EXPECT_EQ(merge_err(src, tgt, {}).message(), "请至少选择一项同步配置");
    // The source is parsed first.
    EXPECT_EQ(merge_err("bad", "worse", {SyncCategory::Windows}).message(), "不支持的 EVE 配置版本，不会整份覆盖");
    EXPECT_EQ(merge_err(src, tgt + "x", {SyncCategory::Windows}).message(), "配置含未识别的尾部数据，已取消同步");
    EXPECT_EQ(merge_err(src + "x", tgt, {SyncCategory::Windows}).message(), "配置含未识别的尾部数据，已取消同步");
    EXPECT_EQ(merge_err(std::string(MAX_SETTINGS_FILE_BYTES + 1, '~'), tgt, {SyncCategory::Windows}).message(),
              "分组同步仅支持 8MB 以内的配置");
    EXPECT_EQ(merge_err(src, map_header(-5) + b({0x16, 0}), {SyncCategory::Windows}).message(), "配置引用表无效");
    // Tag 0x0C is known to the codec but not supported. Such errors get the general parse message,
    // with the codec's own text kept as the cause.
    const Error codec = merge_err(src, seq_stream(b({0x16, 1, 0x0C, 0x01})), {SyncCategory::Windows});
    EXPECT_EQ(codec.message(), "无法解析 EVE 配置，不会整份覆盖");
    EXPECT_EQ(codec.causes(), std::vector<std::string>{"unsupported marshal feature: TY_COMPLEX"});
    // A list or a number as the root is a well-formed stream, so parsing succeeds and the refusal
    // comes from the dictionary check. It applies to the source and the target alike.
    EXPECT_EQ(merge_err(file(L({})), tgt, {SyncCategory::Windows}).message(), "配置不是支持的字典结构，已取消同步");
    EXPECT_EQ(merge_err(src, file(I(1)), {SyncCategory::Windows}).message(), "配置不是支持的字典结构，已取消同步");
}

TEST(MergeCategories, ResultAboveEightMebibytes) {
    // Two files of 5 MiB each under different keys: the merge would be 10 MiB.
    const std::string big(5 * 1024 * 1024, 'x');
    const std::string src = file(D({P(S("windows"), B(big))}));
    const std::string tgt = file(D({P(S("keep"), B(big))}));
    // Each file passes the 8 MiB limit on input, so this error can come only from the check on the
    // finished result.
    EXPECT_EQ(merge_err(src, tgt, {SyncCategory::Windows}).message(), "同步结果超过 8MB");
    // Shared objects of a "~" source are written out as copies: a small source can make a large result.
    const std::string shared_src =
        map_stream(dict_header(1) + entry(utf8("windows"), b({0x14, 3, 0x53, 0xFF}) + le32(3 * 1024 * 1024) +
                                                               std::string(3 * 1024 * 1024, 'y') +
                                                               b({0x1B, 1, 0x1B, 1})),
                   {1});
    // The list holds the 3 MiB string once and refers to it twice, so the source takes little more
    // than 3 MiB. Written out in full, the three elements need 9 MiB, which is above the limit.
    EXPECT_LT(shared_src.size(), MAX_SETTINGS_FILE_BYTES);
    EXPECT_EQ(merge_err(shared_src, file(D({})), {SyncCategory::Windows}).message(), "同步结果超过 8MB");
}

TEST(MergeCategories, ResultIsVerifiedAndReadable) {
    const std::string out = merge_ok(file(source_tree()), file(target_tree(), {true, 0}), all_sync_categories());
    auto parsed = parse_settings_file(out);
    ASSERT_TRUE(parsed);
    // The options have to match the target's form, here "~" with a checksum, or the bytes would
    // differ from the result for reasons unrelated to its content.
    auto again = marshal_encode(parsed->value, {true, 0});
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, out);
}

TEST(MergeCategories, DeepValuesThatCannotBeVerified) {
    // A target at the depth limit merges, but with a checksum the result is one level too deep
    // for the reader: the verification reports the codec's error.
    MarshalValue deep;
    // The loop runs 998 times and wraps the starting value in as many lists, which makes 999
    // levels. The dictionary around them is the thousandth, the deepest the reader accepts.
    for (int i = 1; i < 999; ++i) deep = L({std::move(deep)});
    const std::string src = file(D({P(S("windows"), deep)}));
    const std::string plain = merge_ok(src, file(D({})), {SyncCategory::Windows});
    EXPECT_FALSE(plain.empty());
    // Depth 999 under the dictionary: 1000 levels; with CRC_CHECK the reader needs 1001.
    const Error e = merge_err(src, file(D({}), {true, 1}), {SyncCategory::Windows});
    // The message is the one for an unreadable file although both inputs parse, because the merge
    // reads its own output again before returning it and passes on that reader's error.
    EXPECT_EQ(e.message(), "无法解析 EVE 配置，不会整份覆盖");
    EXPECT_EQ(e.causes(), std::vector<std::string>{"maximum recursion depth reached"});
}

TEST(MergeCategories, NegativeZeroSurvivesTheVerification) {
    // FLOAT -0.0 in the source is written as FLOAT_0: the re-encoding of the re-read result is
    // identical, so the merge succeeds.
    const std::string src = seq_stream(dict_header(1) + entry(utf8("windows"), b({0x0A}) + f64(-0.0)));
    const std::string out = merge_ok(src, file(D({})), {SyncCategory::Windows});
    // The two zeros compare equal as numbers but differ in their bits, so this line checks the
    // value read back, while the merge's success shows that the byte comparison held.
    EXPECT_EQ(read(out), D({P(S("windows"), Float{0.0})}));
}

}  // namespace
}  // namespace tavrik::gamesettings
