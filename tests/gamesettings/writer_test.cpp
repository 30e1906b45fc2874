// The writer: the canonical form of every value, both header families, the
// checksum, and the round-trip and fixpoint properties.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "fuzz_support.h"
#include "gamesettings/marshal.h"
#include "gamesettings/marshal_internal.h"
#include "stream_builder.h"

namespace tavrik::gamesettings {
namespace {

using namespace testing;

// The defaults mean no checksum and mode byte 1. A refused value is recorded as a non-fatal
// failure and yields an empty string, so the calling test carries on to its own comparison.
std::string enc(const MarshalValue& v, MarshalEncodeOptions o = {false, 1}) {
    auto r = marshal_encode(v, o);
    EXPECT_TRUE(r) << r.error().debug();
    return r ? *r : std::string();
}

// The value bytes after the "}" 0x01 header.
std::string body(const MarshalValue& v) {
    // The offset of 2 fits only the default options: mode 0 has a five-byte header, and a checksum
    // puts five more bytes before the value.
    return enc(v).substr(2);
}

TEST(MarshalWriterHeader, Forms) {
    // The second option picks the header family. Zero gives 7E and a four-byte map count, which is
    // 0 because the writer shares nothing; another value gives 7D and is itself written as the
    // mode byte, as 0x42 shows.
    EXPECT_EQ(enc(MarshalValue(), {false, 0}), b({0x7E, 0, 0, 0, 0, 0x01}));
    EXPECT_EQ(enc(MarshalValue(), {false, 1}), b({0x7D, 0x01, 0x01}));
    EXPECT_EQ(enc(MarshalValue(), {false, 0x42}), b({0x7D, 0x42, 0x01}));
    // The sum covers the single byte 01. Adler-32 starts with A = 1 and B = 0, so A becomes 2 and
    // B becomes 2; the sum 0x00020002 is stored as 02 00 02 00.
    EXPECT_EQ(enc(MarshalValue(), {true, 1}), b({0x7D, 0x01, 0x1C, 0x02, 0x00, 0x02, 0x00, 0x01}));
    const std::string tuple = enc(T({I(1), I(2), I(3)}), {true, 0});
    // Offsets in the map form: the header takes bytes 0 to 4, the check byte 1C is byte 5, the sum
    // is bytes 6 to 9, and the summed bytes start at 10.
    EXPECT_EQ(tuple.substr(0, 6), b({0x7E, 0, 0, 0, 0, 0x1C}));
    EXPECT_EQ(tuple.substr(6, 4), le32(static_cast<std::int32_t>(adler32(tuple.substr(10)))));
}

// One row of the table below. The expected bytes leave out the header, since they are compared
// with body().
struct FormCase {
    const char* name;
    MarshalValue value;
    std::string bytes;
};

TEST(MarshalWriterForms, EveryVariant) {
    Object reduce;
    reduce.callable = Global{"f"};
    reduce.args = T({});
    reduce.list_items = {I(1)};
    reduce.dict_items = {P(S("k"), I(0))};
    Object reduce_state = reduce;
    // A state that holds None is still a state. It makes the leading tuple three items long (14 03
    // with 01 as the last item), while an absent state gives the two-item form 2C.
    reduce_state.state = MarshalValue();
    Object newobj;
    // Set to something visible so that the expected bytes prove it is not written: the tuple after
    // 23 holds only the args, as 25 06 05.
    newobj.callable = Global{"ignored"};
    newobj.args = I(5);
    newobj.newobj = true;
    Object newobj_state = newobj;
    newobj_state.state = L({});

    // The rows sit on both sides of each change of form. Integers take the narrowest signed width,
    // so 127 fits one byte and 128 needs two. Longs are minimal little-endian two's complement:
    // 128 needs a zero byte to stay positive (80 00), -128 is just 80, and -32769 is FF 7F FF. A
    // Dict writes each value before its key, but the dict items of an Object go key first, with 2D
    // closing the list run and then the dict run.
    const std::vector<FormCase> cases = {
        {"None", MarshalValue(), b({0x01})},
        {"true", Bool{true}, b({0x1F})},
        {"false", Bool{false}, b({0x20})},
        {"-1", I(-1), b({0x07})},
        {"0", I(0), b({0x08})},
        {"1", I(1), b({0x09})},
        {"2", I(2), b({0x06, 2})},
        {"127", I(127), b({0x06, 0x7F})},
        {"-128", I(-128), b({0x06, 0x80})},
        {"128", I(128), b({0x05}) + le16(128)},
        {"-129", I(-129), b({0x05}) + le16(-129)},
        {"32767", I(32767), b({0x05}) + le16(32767)},
        {"32768", I(32768), b({0x04}) + le32(32768)},
        {"-32769", I(-32769), b({0x04}) + le32(-32769)},
        {"int32 max", I(2147483647), b({0x04}) + le32(2147483647)},
        {"2147483648", I(2147483648LL), b({0x03}) + le64(2147483648LL)},
        {"int32 min", I(INT32_MIN), b({0x04}) + le32(INT32_MIN)},
        {"below int32", I(-2147483649LL), b({0x03}) + le64(-2147483649LL)},
        {"int64 min", I(INT64_MIN), b({0x03}) + le64(INT64_MIN)},
        {"+0.0", Float{0.0}, b({0x0B})},
        {"-0.0", Float{-0.0}, b({0x0B})},
        {"1.5", Float{1.5}, b({0x0A}) + f64(1.5)},
        {"inf", Float{std::numeric_limits<double>::infinity()}, b({0x0A}) + f64(std::numeric_limits<double>::infinity())},
        {"Long 0", Long{}, b({0x2F, 0x00})},
        {"Long 128", Long::from_int(128), b({0x2F, 0x02, 0x80, 0x00})},
        {"Long -128", Long::from_int(-128), b({0x2F, 0x01, 0x80})},
        {"Long 255", Long::from_int(255), b({0x2F, 0x02, 0xFF, 0x00})},
        {"Long -1", Long::from_int(-1), b({0x2F, 0x01, 0xFF})},
        {"Long -2^15", Long::from_int(-32768), b({0x2F, 0x02, 0x00, 0x80})},
        {"Long -2^15-1", Long::from_int(-32769), b({0x2F, 0x03, 0xFF, 0x7F, 0xFF})},
        {"Long 2^64", Long{false, {0, 0, 0, 0, 0, 0, 0, 0, 1}}, b({0x2F, 9, 0, 0, 0, 0, 0, 0, 0, 0, 1})},
        {"Long with high zeros", Long{false, {7, 0, 0}}, b({0x2F, 1, 7})},
        {"Bytes empty", B(""), b({0x0E})},
        {"Bytes one", B("\xFF"), b({0x0F, 0xFF})},
        {"Bytes two", B("ab"), b({0x13, 2, 'a', 'b'})},
        {"Bytes 254", B(std::string(254, 'x')), b({0x13, 0xFE}) + std::string(254, 'x')},
        {"Bytes 255", B(std::string(255, 'x')), b({0x13, 0xFF, 0xFF, 0x00, 0x00, 0x00}) + std::string(255, 'x')},
        {"String empty", S(""), b({0x28})},
        {"String", S("\xE4\xB8\xAD"), b({0x2E, 3, 0xE4, 0xB8, 0xAD})},
        {"Tuple 0", T({}), b({0x24})},
        {"Tuple 1", T({I(1)}), b({0x25, 0x09})},
        {"Tuple 2", T({I(1), I(0)}), b({0x2C, 0x09, 0x08})},
        {"Tuple 3", T({I(1), I(0), I(-1)}), b({0x14, 3, 0x09, 0x08, 0x07})},
        {"List 0", L({}), b({0x26})},
        {"List 1", L({I(1)}), b({0x27, 0x09})},
        {"List 2", L({I(1), I(0)}), b({0x15, 2, 0x09, 0x08})},
        {"Dict empty", D({}), b({0x16, 0x00})},
        {"Dict value then key", D({P(S("k"), I(1)), P(B("j"), I(0))}),
         b({0x16, 2, 0x09, 0x2E, 1, 'k', 0x08, 0x0F, 'j'})},
        {"Global", Global{"a.b"}, b({0x02, 3, 'a', '.', 'b'})},
        {"Global empty", Global{""}, b({0x02, 0})},
        {"Instance", Instance{"util.Row", I(1)}, b({0x17, 0x13, 8}) + "util.Row" + b({0x09})},
        {"Instance one-byte name", Instance{"C", MarshalValue()}, b({0x17, 0x0F, 'C', 0x01})},
        {"Instance empty name", Instance{"", MarshalValue()}, b({0x17, 0x0E, 0x01})},
        {"REDUCE", reduce, b({0x22, 0x2C, 0x02, 1, 'f', 0x24, 0x09, 0x2D, 0x2E, 1, 'k', 0x08, 0x2D})},
        {"REDUCE with state", reduce_state,
         b({0x22, 0x14, 3, 0x02, 1, 'f', 0x24, 0x01, 0x09, 0x2D, 0x2E, 1, 'k', 0x08, 0x2D})},
        {"NEWOBJ", newobj, b({0x23, 0x25, 0x06, 5, 0x2D, 0x2D})},
        {"NEWOBJ with state", newobj_state, b({0x23, 0x2C, 0x06, 5, 0x26, 0x2D, 0x2D})},
        {"Callback", Callback{S("x")}, b({0x19, 0x2E, 1, 'x'})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(body(c.value), c.bytes) << c.name;
    }
}

TEST(MarshalWriterForms, LongLengthsUseTheFiveByteForm) {
    List big;
    big.items.assign(300, I(0));
    const std::string bytes = body(big);
    // 300 is above 254, so the count takes FF and four bytes. With the type byte that makes six,
    // followed by one byte for each zero.
    EXPECT_EQ(bytes.substr(0, 6), b({0x15, 0xFF}) + le32(300));
    EXPECT_EQ(bytes.size(), 6u + 300u);
    Dict d;
    // 255 entries is the smallest count that needs the long form, because a lone FF byte would
    // read as its marker.
    for (int i = 0; i < 255; ++i) d.pairs.push_back(P(I(i), MarshalValue()));
    EXPECT_EQ(body(d).substr(0, 6), b({0x16, 0xFF, 0xFF, 0, 0, 0}));
}

TEST(MarshalWriterDepth, ThousandLevelsEncodeAndDecode) {
    MarshalValue v;
    // The loop runs 999 times, so None sits inside 999 tuples at level 1000, the deepest the
    // writer accepts.
    for (int i = 1; i < 1000; ++i) v = T({std::move(v)});
    auto plain = marshal_encode(v, {false, 1});
    ASSERT_TRUE(plain);
    auto back = marshal_decode(*plain);
    ASSERT_TRUE(back) << back.error().debug();
    EXPECT_EQ(back->value, v);
    // With the checksum it encodes, but the reader counts CRC_CHECK as a level.
    auto checked = marshal_encode(v, {true, 1});
    ASSERT_TRUE(checked);
    auto refused = marshal_decode(*checked);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), MarshalError::recursion_limit());
    // One more level is refused by the writer.
    v = T({std::move(v)});
    // None is now at level 1001. The map header is used here, which shows that the limit does not
    // depend on the header family.
    auto deep = marshal_encode(v, {false, 0});
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error(), MarshalError::recursion_limit());
}

TEST(MarshalWriterDepth, ObjectTupleIsOneLevelDeeper) {
    // An Object at level 999 has its args tuple at level 1000 and the args at 1001.
    Object o;
    // Both parts are leaves, so the deepest level comes from the Object's own tuple and nothing
    // else.
    o.callable = MarshalValue();
    o.args = MarshalValue();
    MarshalValue v = o;
    for (int i = 1; i < 999; ++i) v = T({std::move(v)});
    EXPECT_FALSE(marshal_encode(v, {false, 1}));
    // With the args in the tuple at level 1000 and nothing deeper it would still be 1001:
    // one level less fits.
    MarshalValue w = o;
    // 997 tuples put the Object at level 998, its tuple at 999 and the args at 1000, exactly on
    // the limit. The reader has to agree, hence the decode.
    for (int i = 1; i < 998; ++i) w = T({std::move(w)});
    auto encoded = marshal_encode(w, {false, 1});
    ASSERT_TRUE(encoded);
    EXPECT_TRUE(marshal_decode(*encoded));
}

// ---------------------------------------------------------------------------------------------
// Round trip and fixpoint

// A random tree of every variant, bounded in size.
class TreeGen {
public:
    // The budget is spent over the generator's whole life and never refilled, so each tree needs a
    // fresh generator.
    explicit TreeGen(std::uint32_t seed) : rng_(seed) {}

    MarshalValue value(int depth) {
        const int leaf_kinds = 8;
        // Cases 0 to 7 must stay the leaves and 8 to 14 the branching kinds, because cutting the
        // range to 8 is what ends the recursion. A new leaf kind has to go in before the branches,
        // with leaf_kinds raised to match.
        const int kinds = depth >= max_depth_ || budget_ <= 0 ? leaf_kinds : 15;
        // Counted for every node, and it can fall below zero: the parts of an Instance, Callback
        // or Object are needed even when the budget is gone, but they then come out as leaves.
        --budget_;
        switch (pick(kinds)) {
            case 0: return MarshalValue();
            case 1: return Bool{pick(2) == 1};
            case 2: return Int{integer()};
            case 3: return Float{floating()};
            case 4: return Bytes{text(false)};
            case 5: return String{text(true)};
            case 6: return Long{longint()};
            case 7: return Global{text(true)};
            case 8: return Tuple{items(depth)};
            case 9: return List{items(depth)};
            case 10: return Dict{pairs(depth)};
            case 11: return Instance{text(true), value(depth + 1)};
            case 12: return Callback{value(depth + 1)};
            default: {
                Object o;
                o.newobj = pick(2) == 1;
                // The writer drops the callable of a newobj, so any value but None here would not
                // come back and the tree comparison would fail.
                o.callable = o.newobj ? MarshalValue() : value(depth + 2);
                // Two levels down, because the args are encoded inside a tuple that is itself one
                // level below the Object.
                o.args = value(depth + 2);
                if (pick(2) == 1) o.state = value(depth + 2);
                o.list_items = items(depth);
                o.dict_items = pairs(depth);
                return o;
            }
        }
    }

private:
    int pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint32_t>(n)); }
    std::int64_t integer() {
        static constexpr std::int64_t kEdges[] = {0, 1, -1, 2, 127, 128, -128, -129, 32767, 32768, -32768, -32769,
                                                   INT32_MAX, static_cast<std::int64_t>(INT32_MAX) + 1, INT32_MIN,
                                                   static_cast<std::int64_t>(INT32_MIN) - 1, INT64_MAX, INT64_MIN};
        // Half of the draws are the values next to a change of encoded width, which random bits
        // would almost never hit.
        if (pick(2) == 0) return kEdges[pick(std::size(kEdges))];
        // The cast comes before the shift, so the shift is arithmetic and keeps the sign. Shifting
        // by 0 to 63 spreads the results over all widths; a shift by 63 leaves 0 or -1.
        return static_cast<std::int64_t>((std::uint64_t{rng_()} << 32) | rng_()) >> pick(64);
    }
    double floating() {
        switch (pick(5)) {
            case 0: return 0.0;
            // Sets random low bits in a quiet NaN. The round trip then holds only if the payload
            // survives and the tree comparison accepts NaNs with equal bits, which == on doubles
            // would not.
            case 1: return std::bit_cast<double>(std::uint64_t{0x7FF8000000000000} | rng_());
            case 2: return std::numeric_limits<double>::infinity();
            default: return std::bit_cast<double>((std::uint64_t{rng_()} << 32) | rng_());
        }
    }
    std::string text(bool utf8) {
        static const char* kPieces[] = {"a", "ui", "\xE4\xB8\xAD", "\xF0\x9D\x84\x9E", "\xC3\xA9", "x", "_", "quickbar"};
        std::string out;
        // The number counts pieces, not bytes. One draw in four takes 200 to 299 pieces, so that
        // many strings pass 254 bytes and use the long length form.
        const int n = pick(4) == 0 ? 200 + pick(100) : pick(6);
        for (int i = 0; i < n; ++i) {
            // Only byte strings get random bytes. Strings, Global names and Instance names are
            // joined from whole UTF-8 pieces and so stay valid, which they must to come back
            // unchanged.
            if (!utf8 && pick(4) == 0) {
                out.push_back(static_cast<char>(rng_()));
            } else {
                out += kPieces[pick(std::size(kPieces))];
            }
        }
        return out;
    }
    Long longint() {
        Long l;
        const int n = pick(12);
        // High zero bytes are stripped afterwards because the writer drops them: a magnitude of 7,
        // 0, 0 would come back as just 7 and compare unequal.
        for (int i = 0; i < n; ++i) l.magnitude.push_back(static_cast<std::uint8_t>(rng_()));
        while (!l.magnitude.empty() && l.magnitude.back() == 0) l.magnitude.pop_back();
        // Zero is the empty magnitude and has a single encoding, so a negative zero could not come
        // back with its sign.
        l.negative = !l.magnitude.empty() && pick(2) == 1;
        return l;
    }
    std::vector<MarshalValue> items(int depth) {
        std::vector<MarshalValue> out;
        // One draw in five asks for up to 299 items to reach counts above 254. The others give 0
        // to 3, which covers the empty, one-item and two-item forms and the first counted one.
        const int n = pick(5) == 0 ? pick(300) : pick(4);
        for (int i = 0; i < n && budget_ > 0; ++i) out.push_back(value(depth + 1));
        return out;
    }
    std::vector<DictPair> pairs(int depth) {
        std::vector<DictPair> out;
        const int n = pick(5);
        // The budget is checked once per pair, so a pair is always complete even if its key uses
        // up the rest.
        for (int i = 0; i < n && budget_ > 0; ++i) out.push_back(DictPair{value(depth + 1), value(depth + 1)});
        return out;
    }

    std::mt19937 rng_;
    // A soft limit on the nodes of one tree; it stops new items and branches, not parts that a
    // node already begun requires.
    int budget_ = 400;
    // Kept far below the codec's 1000 levels, so that no tree is refused for depth, even with a
    // checksum counted as a level.
    int max_depth_ = 12;
};

// Replaces every -0.0 by +0.0 (the one value that does not come back unchanged).
void normalise_zero(MarshalValue& v) {
    if (auto* f = v.get_if<Float>()) {
        // Not a no-op: -0.0 == 0.0 is true, so the assignment clears the sign bit. A NaN fails the
        // comparison and keeps its bits.
        if (f->value == 0.0) f->value = 0.0;
    } else if (auto* t = v.get_if<Tuple>()) {
        for (auto& i : t->items) normalise_zero(i);
    } else if (auto* l = v.get_if<List>()) {
        for (auto& i : l->items) normalise_zero(i);
    } else if (auto* d = v.get_if<Dict>()) {
        for (auto& p : d->pairs) {
            normalise_zero(p.key);
            normalise_zero(p.value);
        }
    } else if (auto* in = v.get_if<Instance>()) {
        normalise_zero(in->state);
    } else if (auto* c = v.get_if<Callback>()) {
        normalise_zero(c->value);
    } else if (auto* o = v.get_if<Object>()) {
        normalise_zero(o->callable);
        normalise_zero(o->args);
        // The state is optional and may only be followed when present.
        if (o->state) normalise_zero(*o->state);
        for (auto& i : o->list_items) normalise_zero(i);
        for (auto& p : o->dict_items) {
            normalise_zero(p.key);
            normalise_zero(p.value);
        }
    }
}

TEST(MarshalRoundTrip, RandomTreesComeBackAndEncodingsAreFixpoints) {
    // Both header families with and without a checksum, plus a mode byte other than 1 to show that
    // it is carried through.
    const MarshalEncodeOptions option_sets[] = {{false, 0}, {false, 1}, {true, 0}, {true, 1}, {true, 0x55}};
    for (std::uint32_t seed = 1; seed <= 300; ++seed) {
        TreeGen gen(seed);
        // The root is level 1, the same counting the depth tests use.
        MarshalValue tree = gen.value(1);
        // Has to happen before the first encoding, since the decoded tree is compared with this
        // one.
        normalise_zero(tree);
        for (const auto& o : option_sets) {
            auto first = marshal_encode(tree, o);
            ASSERT_TRUE(first) << seed;
            auto decoded = marshal_decode(*first);
            ASSERT_TRUE(decoded) << seed << ": " << decoded.error().debug();
            EXPECT_EQ(decoded->value, tree) << seed;
            // The reader must stop exactly at the end of the output, with no bytes left over.
            EXPECT_EQ(decoded->end, first->size()) << seed;
            EXPECT_EQ(decoded->checksummed, o.checksum) << seed;
            auto second = marshal_encode(decoded->value, o);
            ASSERT_TRUE(second);
            EXPECT_EQ(*second, *first) << seed;
            // The merge's one-pass verification knows the output (all but objects with runs).
            EXPECT_TRUE(detail::is_canonical_stream(*first, o) || fuzz::has_runs(tree)) << seed;
        }
    }
}

TEST(MarshalRoundTrip, NegativeZeroIsTheOneException) {
    const MarshalValue tree = T({Float{-0.0}, Float{0.0}});
    const std::string e = enc(tree);
    auto d = marshal_decode(e);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->value, T({Float{0.0}, Float{0.0}}));
    // This needs a tree comparison that tells -0.0 from 0.0. The encoding is still a fixpoint,
    // because both zeros are written as 0B.
    EXPECT_NE(d->value, tree);
    EXPECT_EQ(enc(d->value), e);
}

TEST(MarshalRoundTrip, NewobjDropsTheCallable) {
    Object o;
    o.newobj = true;
    o.callable = Global{"dropped"};
    o.args = I(1);
    const std::string e = enc(o);
    auto d = marshal_decode(e);
    ASSERT_TRUE(d);
    // The stream is 23 25 09 2D 2D and holds no trace of the callable, so the reader can only give
    // None.
    EXPECT_EQ(d->value.get_if<Object>()->callable, MarshalValue());
    EXPECT_EQ(enc(d->value), e);
}

// Streams in forms the writer never uses decode to trees whose encoding is canonical and a
// fixpoint: encode(decode(encode(decode(s)))) == encode(decode(s)).
TEST(MarshalRoundTrip, NonCanonicalStreamsReachTheFixpoint) {
    // Shared values carry the flag 0x40: 4D is a shared 0D and 67 a shared 27. In the map stream
    // the reference names id 1, in the sequential one at the end id 0. The stream made of two
    // str() pieces has bytes left after its root value and must still decode.
    const std::vector<std::string> streams = {
        map_stream(b({0x14, 4, 0x4D, 1, 'a', 0x1B, 1, 0x10, 2, 'x', 'y', 0x11, 80}), {1}),
        seq_stream(b({0x12, 2, 'h', 0, 'i', 0}) ),
        seq_stream(b({0x29, 0xAC, 0x20})),
        seq_stream(b({0x2F, 4, 5, 0, 0, 0})),
        seq_stream(b({0x04}) + le32(1)),
        seq_stream(b({0x03}) + le64(-1)),
        seq_stream(b({0x0A}) + f64(0.0)),
        seq_stream(b({0x0A}) + f64(-0.0)),
        seq_stream(str("") + str("q")),
        seq_stream(b({0x17, 0x0D, 2, 0xFF, 'a', 0x01})),
        seq_stream(b({0x1C}) + le32(static_cast<std::int32_t>(adler32(b({0x09})))) + b({0x09})),
        seq_stream(b({0x2C, 0x67, 0x09, 0x1B, 0x00})),
    };
    for (const auto& s : streams) {
        auto d = marshal_decode(s);
        ASSERT_TRUE(d) << d.error().debug();
        for (const MarshalEncodeOptions o : {MarshalEncodeOptions{false, 0}, MarshalEncodeOptions{true, 1}}) {
            // Comparison starts from this first re-encoding, because the input itself is in
            // another form and would not match.
            const std::string once = enc(d->value, o);
            auto again = marshal_decode(once);
            ASSERT_TRUE(again);
            EXPECT_EQ(enc(again->value, o), once);
        }
    }
}

TEST(CanonicalCheck, RefusesEveryOtherForm) {
    const MarshalEncodeOptions seq{false, 1};
    // A positive control with the same header as the cases below, so that their refusal comes from
    // the value bytes and not from the options.
    EXPECT_TRUE(detail::is_canonical_stream(seq_stream(b({0x2C, 0x09, 0x06, 5})), seq));
    // Many of these carry a value the writer would put differently: 06 01 is the integer 1,
    // written as 09, and 2F 02 05 00 is the long 5, written as 2F 01 05. 41 and 81 are None with
    // one flag bit added. Each row should break one rule only, or it no longer shows which rule
    // refused it.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"other mode byte", b({0x7D, 0x02, 0x01})},
        {"trailing byte", seq_stream(b({0x01, 0x01}))},
        {"truncated", seq_stream(b({0x2C, 0x09}))},
        {"INT8 for 1", seq_stream(b({0x06, 1}))},
        {"INT16 for 5", seq_stream(b({0x05}) + le16(5))},
        {"INT32 for 300", seq_stream(b({0x04}) + le32(300))},
        {"INT64 for 70000", seq_stream(b({0x03}) + le64(70000))},
        {"FLOAT zero", seq_stream(b({0x0A}) + f64(0.0))},
        {"FLOAT minus zero", seq_stream(b({0x0A}) + f64(-0.0))},
        {"STR", seq_stream(str("ab"))},
        {"BUFFER of one", seq_stream(b({0x13, 1, 'a'}))},
        {"long length for a short buffer", seq_stream(b({0x13, 0xFF}) + le32(2) + "ab")},
        {"UTF8 empty", seq_stream(b({0x2E, 0}))},
        {"UTF8 invalid", seq_stream(b({0x2E, 1, 0xFF}))},
        {"UNICODE", seq_stream(b({0x12, 1, 'a', 0}))},
        {"TUPLE of two", seq_stream(b({0x14, 2, 0x01, 0x01}))},
        {"LIST of one", seq_stream(b({0x15, 1, 0x01}))},
        {"LONG padded", seq_stream(b({0x2F, 2, 0x05, 0x00}))},
        {"LONG zero byte", seq_stream(b({0x2F, 1, 0x00}))},
        {"LONG -1 padded", seq_stream(b({0x2F, 2, 0xFF, 0xFF}))},
        {"shared flag", seq_stream(b({0x41}))},
        {"bit 7", seq_stream(b({0x81}))},
        {"reference", seq_stream(b({0x1B, 0}))},
        {"inner CRC_CHECK", seq_stream(b({0x25, 0x1C}) + le32(static_cast<std::int32_t>(adler32(b({0x01})))) + b({0x01}))},
        {"INSTANCE with a String name", seq_stream(b({0x17, 0x2E, 1, 'C', 0x01}))},
        {"INSTANCE with a non-UTF-8 name", seq_stream(b({0x17, 0x13, 2, 0xFF, 0xFE, 0x01}))},
        {"REDUCE with a TUPLE1", seq_stream(b({0x22, 0x25, 0x01, 0x2D, 0x2D}))},
        {"NEWOBJ with a TUPLE of three", seq_stream(b({0x23, 0x14, 3, 0x01, 0x01, 0x01, 0x2D, 0x2D}))},
        {"REDUCE with run items", seq_stream(b({0x22, 0x2C, 0x01, 0x01, 0x09, 0x2D, 0x2D}))},
        {"1001 levels", seq_stream(std::string(1000, '\x25') + b({0x01}))},
    };
    for (const auto& [name, stream] : cases) {
        EXPECT_FALSE(detail::is_canonical_stream(stream, seq)) << name;
    }
    // The header and the checksum follow the options.
    const std::string crc = marshal_encode(T({I(1), I(2)}), {true, 0}).value();
    EXPECT_TRUE(detail::is_canonical_stream(crc, {true, 0}));
    EXPECT_FALSE(detail::is_canonical_stream(crc, {false, 0}));
    EXPECT_FALSE(detail::is_canonical_stream(crc, {true, 1}));
    std::string bad = crc;
    // Byte 6 is the lowest byte of the stored sum, after the five-byte header and 1C. Flipping one
    // bit there leaves the value intact, so only the sum can cause the refusal.
    bad[6] ^= 1;
    EXPECT_FALSE(detail::is_canonical_stream(bad, {true, 0}));
    // Past the decode budget: canonical in form, but the reader would refuse it.
    List big;
    // The list is a node too, so this many items makes one node more than the budget. Removing one
    // item lands exactly on the limit, which is still accepted.
    big.items.assign(kMaxDecodedNodes, MarshalValue());
    EXPECT_FALSE(detail::is_canonical_stream(marshal_encode(big, seq).value(), seq));
    big.items.pop_back();
    EXPECT_TRUE(detail::is_canonical_stream(marshal_encode(big, seq).value(), seq));
}

}  // namespace
}  // namespace tavrik::gamesettings
