// Hostile streams: each is refused (or read) quickly with its own error, never crashing,
// hanging or allocating without bound; crashes found by the fuzz targets are kept here as cases.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "gamesettings/marshal.h"
#include "gamesettings/profile_groups.h"
#include "fuzz_support.h"
#include "settings_corpus.h"
#include "stream_builder.h"

namespace tavrik::gamesettings {
namespace {

using namespace testing;
const MarshalError kBudget = MarshalError::invalid(std::string(kBudgetExceededText));

TEST(HostileStreams, ExpansionBombIsRefused) {
    for (const std::string& bomb : {corpus::expansion_bomb(64), corpus::expansion_bomb_map_mode(64),
                                    corpus::expansion_bomb(2000)}) {
        auto r = marshal_decode(bomb);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), kBudget);
    }
    EXPECT_LT(corpus::expansion_bomb(64).size(), 400u);
    // Through the merge it is a codec error.
    auto m = merge_categories(corpus::expansion_bomb(64), corpus::expansion_bomb(64), all_sync_categories());
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().message(), "无法解析 EVE 配置，不会整份覆盖");
    EXPECT_EQ(m.error().causes(), std::vector<std::string>{"invalid marshal stream: value tree exceeds the decode budget"});
}

TEST(HostileStreams, SmallBombsStillDecode) {
    // 2^k nodes for small k are within the budget, and the tree is the full expansion.
    auto r = marshal_decode(corpus::expansion_bomb(10));
    ASSERT_TRUE(r) << r.error().debug();
    const auto& items = r->value.get_if<List>()->items;
    ASSERT_EQ(items.size(), 10u);
    // Item k is a perfect binary tree of depth k + 1.
    const MarshalValue* v = &items[9];
    int depth = 1;
    while (const auto* t = v->get_if<Tuple>()) {
        ASSERT_EQ(t->items.size(), 2u);
        EXPECT_EQ(t->items[0], t->items[1]);
        v = &t->items[0];
        ++depth;
    }
    EXPECT_EQ(depth, 11);
    // Bombs under the budget decode (2^19 nodes, half of them in the last item); over it, not.
    auto big = marshal_decode(corpus::expansion_bomb(18));
    EXPECT_TRUE(big) << big.error().debug();
    auto over = marshal_decode(corpus::expansion_bomb(20));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), kBudget);
}

TEST(HostileStreams, NestedSharedContainersAreLinear) {
    // 1000 chains of 998 shared TUPLE1s: a million nodes, just within the budget.
    const std::string s = corpus::nested_shared(1000);
    auto r = marshal_decode(s);
    ASSERT_TRUE(r) << r.error().debug();
    EXPECT_EQ(r->value.get_if<List>()->items.size(), 1000u);
    // 8000 chains: 8 MB of input, 8 M nodes, refused once the budget is spent.
    const std::string big = corpus::nested_shared(8000);
    ASSERT_LE(big.size(), MAX_SETTINGS_FILE_BYTES);
    auto refused = marshal_decode(big);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kBudget);
}

TEST(HostileStreams, ManyMapModeChecksumsAreLinear) {
    const std::string s = corpus::many_map_checksums(1'000'000);
    ASSERT_LE(s.size(), MAX_SETTINGS_FILE_BYTES);
    auto r = marshal_decode(s);
    ASSERT_TRUE(r) << r.error().debug();
    EXPECT_TRUE(r->checksummed);
    EXPECT_EQ(r->value.get_if<List>()->items.size(), 1'000'000u);
    // One wrong sum in the middle is found.
    std::string broken = s;
    broken[broken.size() - 6 * 1000 + 1] ^= 0x01;
    EXPECT_EQ(marshal_decode(broken).error(), MarshalError::checksum_mismatch());
}

TEST(HostileStreams, ReferencesToLargeBytesAreBounded) {
    // 4 MiB shared, then a million references: terabytes if expanded.
    const std::string s = corpus::bytes_bomb(4 << 20, 1'000'000);
    auto r = marshal_decode(s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kBudget);
    // A handful of copies is fine.
    auto few = marshal_decode(corpus::bytes_bomb(1 << 20, 8));
    ASSERT_TRUE(few);
    EXPECT_EQ(few->value.get_if<List>()->items.size(), 9u);
}

TEST(HostileStreams, LossyInstanceNamesAreBounded) {
    const std::string s = corpus::lossy_name_bomb(1 << 20, 100'000);
    auto r = marshal_decode(s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kBudget);
}

TEST(HostileStreams, ReferencesCannotBuildATreeDeeperThanTheLimit) {
    // Each shared TUPLE1 holds a copy of the previous one: the expanded tree would be n deep.
    auto ok = marshal_decode(corpus::deep_by_references(998));
    ASSERT_TRUE(ok) << ok.error().debug();
    auto deep = marshal_decode(corpus::deep_by_references(100'000));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error(), MarshalError::recursion_limit());
    // The expanded tree of an accepted stream can always be written back.
    EXPECT_TRUE(marshal_encode(ok->value, {false, 1}));
}

TEST(HostileStreams, StringTableFloodIsBounded) {
    // 4 M entries of 63 bytes, no references: 264 MB of text from 8 MB of input.
    const std::string s = corpus::string_table_flood(4'000'000);
    ASSERT_LE(s.size(), MAX_SETTINGS_FILE_BYTES);
    auto r = marshal_decode(s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kBudget);
}

TEST(HostileStreams, NodeBudgetWithoutReferences) {
    // A LIST and budget - 1 NONEs: exactly the budget.
    const std::size_t most = kMaxDecodedNodes - 1;
    auto r = marshal_decode(corpus::none_flood(most));
    ASSERT_TRUE(r) << r.error().debug();
    EXPECT_EQ(r->value.get_if<List>()->items.size(), most);
    EXPECT_EQ(marshal_decode(corpus::none_flood(most + 1)).error(), kBudget);
    // 8 MiB of NONEs: refused at once, from the list's length.
    const std::string s = corpus::none_flood(MAX_SETTINGS_FILE_BYTES - 8);
    ASSERT_EQ(s.size(), MAX_SETTINGS_FILE_BYTES);
    auto refused = marshal_decode(s);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kBudget);
}

TEST(HostileStreams, CraftedFilesThroughTheMerge) {
    // As the source or as the target, each crafted file is refused with its message.
    const std::string good = marshal_encode(corpus::realistic_settings(64 << 10), {false, 1}).value();
    const std::string unparsable = "无法解析 EVE 配置，不会整份覆盖";
    const std::vector<std::pair<std::string, std::string>> inputs = {
        {corpus::nested_shared(8000), unparsable},
        {corpus::many_map_checksums(1'000'000), "配置不是支持的字典结构，已取消同步"},
        {corpus::none_flood(MAX_SETTINGS_FILE_BYTES - 8), unparsable},
        {corpus::string_table_flood(4'000'000), unparsable},
        {corpus::bytes_bomb(4 << 20, 1'000'000), unparsable},
        {corpus::expansion_bomb(2000), unparsable},
    };
    for (const auto& [crafted, message] : inputs) {
        auto as_source = merge_categories(crafted, good, all_sync_categories());
        ASSERT_FALSE(as_source);
        EXPECT_EQ(as_source.error().message(), message);
        auto as_target = merge_categories(good, crafted, all_sync_categories());
        ASSERT_FALSE(as_target);
        EXPECT_EQ(as_target.error().message(), message);
    }
}

// ---------------------------------------------------------------------------------------------
// Real-shaped files

TEST(RealFiles, SharedObjectsDecodeUnchanged) {
    const MarshalValue tree = corpus::realistic_settings(256 << 10);
    for (bool checksum : {false, true}) {
        const std::string shared = corpus::encode_with_sharing(tree, checksum);
        auto r = marshal_decode(shared);
        ASSERT_TRUE(r) << r.error().debug();
        EXPECT_EQ(r->value, tree);
        EXPECT_EQ(r->checksummed, checksum);
        auto parsed = parse_settings_file(shared);
        ASSERT_TRUE(parsed) << parsed.error().full_text();
    }
}

TEST(RealFiles, MergeOfRealisticFiles) {
    const MarshalValue source = corpus::realistic_settings(512 << 10, 1);
    const MarshalValue target = corpus::realistic_settings(512 << 10, 2);
    const std::string src = corpus::encode_with_sharing(source, true);
    const std::string tgt = corpus::encode_with_sharing(target, true);
    auto merged = merge_categories(src, tgt, all_sync_categories());
    ASSERT_TRUE(merged) << merged.error().full_text();
    auto back = parse_settings_file(*merged);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->checksummed);
    // Every top-level group comes from the source.
    for (const auto& p : back->value.get_if<Dict>()->pairs) {
        const auto key = settings_text_key(p.key);
        ASSERT_TRUE(key);
        if (*key == "version" || *key == "ui") continue;
        for (const auto& q : source.get_if<Dict>()->pairs) {
            if (settings_text_key(q.key) == key) {
                EXPECT_EQ(p.value, q.value) << *key;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Inputs found by the fuzz targets (scripts/fuzz.sh): every crash or failed property becomes a
// case of this table. The committed seed corpus of the targets is replayed as well, with the
// same properties the targets check (a failed property aborts the test program).

struct Regression {
    const char* name;
    std::string stream;
};

TEST(FuzzRegressions, Table) {
    const std::vector<Regression> cases = {
        {"reference to a slot whose object is being read, inside REDUCE",
         seq_stream(b({0x62, 0x2C, 0x1B, 0, 0x01, 0x2D, 0x2D}))},
        {"NEWOBJ tuple from a reference", seq_stream(b({0x2C, 0x65, 0x09, 0x23, 0x1B, 0, 0x2D, 0x2D}))},
        {"INSTANCE name from a reference", seq_stream(b({0x2C, 0x4D, 2, 0xFF, 'a', 0x17, 0x1B, 0, 0x01}))},
        {"REDUCE payload referencing its own object", seq_stream(b({0x62, 0x1B, 0x00, 0x2D, 0x2D}))},
        {"map entries naming one slot, references between",
         map_stream(b({0x2C, 0x65, 0x1B, 1, 0x65, 0x1B, 1}), {1, 1})},
        {"run items that are references to run items",
         seq_stream(b({0x22, 0x2C, 0x01, 0x01, 0x67, 0x09, 0x1B, 0, 0x2D, 0x1B, 0, 0x1B, 0, 0x2D}))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fuzz::check_decode_and_fixpoint(c.stream);
    }
}

TEST(FuzzRegressions, ReferencesAsClassNamesAndPayloads) {
    // The class name of an INSTANCE and the payload of NEWOBJ may come from references.
    auto inst = marshal_decode(seq_stream(b({0x2C, 0x4D, 2, 0xFF, 'a', 0x17, 0x1B, 0, 0x01})));
    ASSERT_TRUE(inst) << inst.error().debug();
    EXPECT_EQ(inst->value, T({B("\xFF" "a"), Instance{"\xEF\xBF\xBD" "a", MarshalValue()}}));
    auto obj = marshal_decode(seq_stream(b({0x2C, 0x65, 0x09, 0x23, 0x1B, 0, 0x2D, 0x2D})));
    ASSERT_TRUE(obj) << obj.error().debug();
    Object o;
    o.newobj = true;
    o.args = I(1);
    EXPECT_EQ(obj->value, T({T({I(1)}), o}));
    // A REDUCE whose payload is a reference to a slot still holding None is refused.
    EXPECT_EQ(marshal_decode(seq_stream(b({0x62, 0x1B, 0x00, 0x2D, 0x2D}))).error(),
              MarshalError::invalid("reduce payload isn't a tuple"));
    // Run items that copy each other.
    auto runs = marshal_decode(seq_stream(b({0x22, 0x2C, 0x01, 0x01, 0x67, 0x09, 0x1B, 0, 0x2D, 0x1B, 0, 0x1B, 0, 0x2D})));
    ASSERT_TRUE(runs) << runs.error().debug();
    const Object& r = *runs->value.get_if<Object>();
    EXPECT_EQ(r.list_items, (std::vector<MarshalValue>{L({I(1)}), L({I(1)})}));
    ASSERT_EQ(r.dict_items.size(), 1u);
    EXPECT_EQ(r.dict_items[0].key, L({I(1)}));
    EXPECT_EQ(r.dict_items[0].value, L({I(1)}));
}

TEST(FuzzRegressions, CommittedCorpus) {
    const std::filesystem::path root = TAVRIK_GAMESETTINGS_CORPUS;
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(entry.path().string());
        if (entry.path().parent_path().filename() == "gamesettings_merge") {
            fuzz::check_merge(bytes);
        } else {
            fuzz::check_decode_and_fixpoint(bytes);
        }
        ++files;
    }
    EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace tavrik::gamesettings
