// The reader: every header form, every opcode and every refusal, on hand-built
// byte vectors.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "gamesettings/marshal.h"
#include "stream_builder.h"

namespace tavrik::gamesettings {
namespace {

using namespace testing;

// Checks for success with EXPECT rather than ASSERT, because ASSERT can't be used in a function
// that returns a value. On failure it records the reader's error text and returns a default value,
// which is None, so the caller's own comparison still runs. A test that expects None therefore
// depends on the failure recorded here, not on its own comparison.
MarshalValue decode_ok(std::string_view stream) {
    auto r = marshal_decode(stream);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().debug());
    return r ? r->value : MarshalValue();
}

// The mirror of decode_ok. If the stream decodes after all, the failure is recorded with a dump of
// the value and eof is returned as a filler. A case that expects eof would then match on the
// comparison, so the EXPECT_FALSE is what fails it.
MarshalError decode_err(std::string_view stream) {
    auto r = marshal_decode(stream);
    EXPECT_FALSE(r.has_value()) << (r ? marshal_debug_string(r->value) : "");
    return r ? MarshalError::eof() : r.error();
}

// ---------------------------------------------------------------------------------------------
// Header forms

TEST(MarshalReaderHeader, MapModeTildeNone) {
    // One signature byte, a four-byte map count of zero and one value byte, so the value starts at
    // offset 5 and ends at 6.
    auto r = marshal_decode(b({0x7E, 0, 0, 0, 0, 0x01}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->value, MarshalValue());
    EXPECT_EQ(r->end, 6u);
    EXPECT_FALSE(r->checksummed);
}

// The two header bytes come straight before the value, with no count and no map, so a one-byte
// value ends at 3.
TEST(MarshalReaderHeader, SequentialModeInt0) {
    auto r = marshal_decode(b({0x7D, 0x01, 0x08}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->value, I(0));
    EXPECT_EQ(r->end, 3u);
}

// Only a zero mode byte has a meaning of its own, tested next. 0x01, 0x02, 0x7F and 0xFF must
// behave alike, including the high bit that would make a signed byte negative.
TEST(MarshalReaderHeader, AnyNonZeroModeByteIsSequential) {
    for (int mode : {0x01, 0x02, 0x7F, 0xFF}) {
        auto r = marshal_decode(b({0x7D, mode, 0x09}));
        ASSERT_TRUE(r) << mode;
        EXPECT_EQ(r->value, I(1));
        EXPECT_EQ(r->end, 3u);
    }
}

// With a zero mode byte the count sits at offsets 2 to 5 and the value starts at 6, one byte later
// than after 0x7E.
TEST(MarshalReaderHeader, BraceZeroIsMapModeWithCountAtTwo) {
    auto r = marshal_decode(b({0x7D, 0x00, 0, 0, 0, 0, 0x01}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->value, MarshalValue());
    EXPECT_EQ(r->end, 7u);
    // With a map: the map's last four bytes are not part of the value region.
    auto shared = marshal_decode(b({0x7D, 0x00}) + le32(1) + b({0x2C, 0x4D, 0x01, 'x', 0x1B, 0x01}) + le32(1));
    // The value is a TUPLE2 of a flagged one-character STR (0x4D is 0x40 plus 0x0D) and a
    // reference to id 1. It fills offsets 6 to 11, so end is 12 although the stream is 16 bytes
    // long with its one map entry.
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->value, T({B("x"), B("x")}));
    EXPECT_EQ(shared->end, 12u);
}

// Bytes after the top-level value are neither decoded nor refused. A caller that wants the whole
// input used up has to compare end with the input's length itself: here end is 3 in a stream of 5
// bytes.
TEST(MarshalReaderHeader, EndDoesNotCheckTrailingBytes) {
    auto r = marshal_decode(b({0x7D, 0x01, 0x01, 0x01, 0x01}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->end, 3u);
    auto m = marshal_decode(map_header(0) + b({0x01, 0xAA}));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->end, 6u);
}

// One refusal: the complete stream, header included, and the exact error it must give. The name is
// used only in the failure message.
struct ErrorCase {
    const char* name;
    std::string stream;
    MarshalError error;
};

// Header faults must surface as the right kind of error: eof when a header field itself is cut
// short, invalid when the fields are there but contradict each other. The order counts as well,
// since the map is validated before the value region is touched.
TEST(MarshalReaderHeader, Refusals) {
    // Map entries are one-based, so with N = 2 the entries 1 and 2 are fine, while 0, 3 and -1 are
    // refused. A count of 2 needs 8 map bytes, and "truncated map" has only 4 after the header.
    // For 0x7FFFFFFF the size, count times four, no longer fits in 32 bits, yet the answer must
    // still be a truncated map. In "value region excludes map" an INT32 could take its four bytes
    // from the map entry, so eof proves that the region stops before it.
    const std::vector<ErrorCase> cases = {
        {"empty", "", MarshalError::eof()},
        {"brace alone", b({0x7D}), MarshalError::eof()},
        {"no signature", b({0x01}), MarshalError::invalid("missing marshal signature")},
        {"no signature 0x7C", b({0x7C, 0x01, 0x01}), MarshalError::invalid("missing marshal signature")},
        {"tilde short count", b({0x7E, 0, 0, 0}), MarshalError::eof()},
        {"tilde alone", b({0x7E}), MarshalError::eof()},
        {"brace zero short count", b({0x7D, 0x00, 0, 0, 0}), MarshalError::eof()},
        {"negative mapcount", map_header(-1) + b({0x01}), MarshalError::invalid("negative mapcount")},
        {"truncated map", map_header(2) + b({0x01, 0, 0, 0}), MarshalError::invalid("truncated shared-object map")},
        {"huge map", map_header(0x7FFFFFFF) + b({0x01}), MarshalError::invalid("truncated shared-object map")},
        {"map entry 0", map_stream(b({0x01}), {0}), MarshalError::invalid("bogus shared-object map entry")},
        {"map entry above N", map_stream(b({0x01}), {1, 3}), MarshalError::invalid("bogus shared-object map entry")},
        {"map entry negative", map_stream(b({0x01}), {-1}), MarshalError::invalid("bogus shared-object map entry")},
        // Entries are checked before any value is read: the value here is a bad opcode.
        {"map before value", map_stream(b({0x18}), {2}), MarshalError::invalid("bogus shared-object map entry")},
        {"count zero no value", map_header(0), MarshalError::eof()},
        {"seq no value", b({0x7D, 0x01}), MarshalError::eof()},
        // The value region ends where the map begins.
        {"value region excludes map", map_stream(b({0x04}), {1}), MarshalError::eof()},
    };
    // EXPECT keeps the loop going, so one run reports every bad case by name.
    for (const auto& c : cases) {
        EXPECT_EQ(decode_err(c.stream), c.error) << c.name;
    }
}

// ---------------------------------------------------------------------------------------------
// Every opcode

struct ValueCase {
    const char* name;
    std::string value;  // the bytes after the "}" 0x01 header
    MarshalValue expected;
};

// An opcode byte has three parts: the low six bits are the opcode, 0x40 asks for the object to be
// shared and 0x80 is ignored. So 0x81 reads as NONE and 0xA5 as TUPLE1. The cases cover each value
// opcode together with its limits: sign extension, empty payloads and the largest short length.
TEST(MarshalReaderOpcodes, EveryValueOpcode) {
    // Expected result of the REDUCE case. Its payload tuple gives callable, args and state in that
    // order. After it comes a run of list items (5, 6) closed by MARK, then a run of keys and
    // values (k, 7) closed by a second MARK.
    Object reduce;
    reduce.callable = Global{"mod.Cls"};
    reduce.args = T({I(1)});
    reduce.state = D({P(S("a"), I(2))});
    reduce.list_items = {I(5), I(6)};
    reduce.dict_items = {P(S("k"), I(7))};
    reduce.newobj = false;

    // A NEWOBJ payload begins with the args, with no callable in front, so callable stays None. In
    // the stream, TUPLE1 around TUPLE0 means that the args are the empty tuple.
    Object newobj;
    newobj.callable = MarshalValue();
    newobj.args = T({});
    newobj.newobj = true;

    // The payload here is the tuple (3, "st", 1): its first item becomes args, its second the
    // state, and the third is dropped. Args needn't be a tuple, as the plain integer 3 shows.
    Object newobj_state;
    newobj_state.args = I(3);
    newobj_state.state = S("st");
    newobj_state.newobj = true;

    // A payload of just two items is enough for REDUCE, and the state is then left as the Object's
    // default. Both runs are empty, which still takes two MARK bytes.
    Object reduce_no_state;
    reduce_no_state.callable = Global{"f"};
    reduce_no_state.args = T({});

    // Lengths fit in one byte unless it is 0xFF, which announces a four-byte length, as in "BUFFER
    // long length". STR_SHORT has no such escape, so 255 there is a real count. UNICODE counts
    // 16-bit units, so one character outside the basic plane has a count of 2. LONG is
    // little-endian two's complement: 0x80 alone is -128, and 0x80 0x00 is 128. Some literals are
    // split in two because a hex escape would otherwise swallow a following letter such as b.
    const std::vector<ValueCase> cases = {
        {"NONE", b({0x01}), MarshalValue()},
        {"GLOBAL", b({0x02, 7}) + "mod.Cls", Global{"mod.Cls"}},
        {"GLOBAL utf-8", b({0x02, 3, 'a', 0xC3, 0xA9}), Global{"a\xC3\xA9"}},
        {"INT64", b({0x03}) + le64(-5000000000LL), I(-5000000000LL)},
        {"INT64 max", b({0x03}) + le64(std::numeric_limits<std::int64_t>::max()),
         I(std::numeric_limits<std::int64_t>::max())},
        {"INT32", b({0x04}) + le32(-70000), I(-70000)},
        {"INT32 sign-extended", b({0x04, 0xFF, 0xFF, 0xFF, 0xFF}), I(-1)},
        {"INT16", b({0x05}) + le16(-300), I(-300)},
        {"INT16 sign-extended", b({0x05, 0x00, 0x80}), I(-32768)},
        {"INT8", b({0x06, 0x80}), I(-128)},
        {"INT8 positive", b({0x06, 0x7F}), I(127)},
        {"INT_N1", b({0x07}), I(-1)},
        {"INT_0", b({0x08}), I(0)},
        {"INT_1", b({0x09}), I(1)},
        {"FLOAT", b({0x0A}) + f64(1.5), Float{1.5}},
        {"FLOAT -0.0 keeps sign", b({0x0A}) + f64(-0.0), Float{-0.0}},
        {"FLOAT_0", b({0x0B}), Float{0.0}},
        {"STR", str("abc"), B("abc")},
        {"STR not utf-8", str("\xFF\xFE"), B("\xFF\xFE")},
        {"STR_EMPTY", b({0x0E}), B("")},
        {"STR_CHAR", b({0x0F, 0xE9}), B("\xE9")},
        {"STR_SHORT", b({0x10, 3, 'x', 'y', 'z'}), B("xyz")},
        {"STR_SHORT 255", b({0x10, 255}) + std::string(255, 'q'), B(std::string(255, 'q'))},
        {"STR_SHORT 0", b({0x10, 0}), B("")},
        {"STR_TABLE 1", b({0x11, 1}), B("*corpid")},
        {"STR_TABLE 66", b({0x11, 66}), B("raceID")},
        {"STR_TABLE 131", b({0x11, 131}), B("issued")},
        {"STR_TABLE 195", b({0x11, 195}), B("agent.StorylineMissionDetails")},
        {"UNICODE", b({0x12, 3, 'h', 0, 0xE9, 0, 0x2D, 0x4E}), S("h\xC3\xA9\xE4\xB8\xAD")},
        {"UNICODE surrogate pair", b({0x12, 2, 0x34, 0xD8, 0x1E, 0xDD}), S("\xF0\x9D\x84\x9E")},
        {"UNICODE empty", b({0x12, 0}), S("")},
        {"BUFFER", buffer("hello"), B("hello")},
        {"BUFFER long length", b({0x13, 0xFF}) + le32(300) + std::string(300, 'z'), B(std::string(300, 'z'))},
        {"TUPLE", b({0x14, 3, 0x08, 0x09, 0x07}), T({I(0), I(1), I(-1)})},
        {"TUPLE empty", b({0x14, 0}), T({})},
        {"LIST", b({0x15, 2, 0x1F, 0x20}), L({Bool{true}, Bool{false}})},
        {"DICT", dict_header(1) + entry(utf8("k"), utf8("v")), D({P(S("k"), S("v"))})},
        {"DICT keeps order and duplicates", dict_header(3) + entry(utf8("b"), b({0x09})) + entry(utf8("a"), b({0x08})) +
                                                entry(utf8("b"), b({0x07})),
         D({P(S("b"), I(1)), P(S("a"), I(0)), P(S("b"), I(-1))})},
        {"DICT any key", dict_header(1) + entry(b({0x24}), b({0x01})), D({P(T({}), MarshalValue())})},
        {"DICT empty", dict_header(0), D({})},
        {"INSTANCE bytes name", b({0x17}) + str("util.KeyVal") + b({0x09}), Instance{"util.KeyVal", I(1)}},
        {"INSTANCE string name", b({0x17}) + utf8("n\xC3\xA9") + b({0x01}), Instance{"n\xC3\xA9", MarshalValue()}},
        {"INSTANCE lossy name", b({0x17}) + str("a\xFF" "b\xE2\x82") + b({0x01}),
         Instance{"a\xEF\xBF\xBD" "b\xEF\xBF\xBD", MarshalValue()}},
        {"INSTANCE table name", b({0x17, 0x11, 80, 0x24}), Instance{"util.Row", T({})}},
        {"CALLBACK", b({0x19, 0x09}), Callback{I(1)}},
        {"CRC_CHECK", b({0x1C}) + le32(static_cast<std::int32_t>(adler32(b({0x09})))) + b({0x09}), I(1)},
        {"TRUE", b({0x1F}), Bool{true}},
        {"FALSE", b({0x20}), Bool{false}},
        {"REDUCE", b({0x22, 0x14, 3, 0x02, 7}) + "mod.Cls" + b({0x25, 0x09}) + dict_header(1) +
                       entry(utf8("a"), b({0x06, 2})) + b({0x06, 5, 0x06, 6, 0x2D}) + utf8("k") + b({0x06, 7, 0x2D}),
         reduce},
        {"REDUCE no state", b({0x22, 0x2C, 0x02, 1, 'f', 0x24, 0x2D, 0x2D}), reduce_no_state},
        {"REDUCE extra items dropped", b({0x22, 0x14, 4, 0x02, 1, 'f', 0x24, 0x01, 0x09, 0x2D, 0x2D}),
         [] {
             // The third payload item becomes the state even though it is None, and the fourth,
             // INT_1, is dropped without an error.
             Object o;
             o.callable = Global{"f"};
             o.args = T({});
             o.state = MarshalValue();
             return MarshalValue(o);
         }()},
        {"NEWOBJ", b({0x23, 0x25, 0x24, 0x2D, 0x2D}), newobj},
        {"NEWOBJ with state", b({0x23, 0x14, 3, 0x06, 3}) + utf8("st") + b({0x09, 0x2D, 0x2D}), newobj_state},
        {"NEWOBJ MARK with flag bits", b({0x23, 0x25, 0x24, 0xAD, 0x6D}), newobj},
        {"TUPLE0", b({0x24}), T({})},
        {"TUPLE1", b({0x25, 0x08}), T({I(0)})},
        {"LIST0", b({0x26}), L({})},
        {"LIST1", b({0x27, 0x09}), L({I(1)})},
        {"UNICODE_0", b({0x28}), S("")},
        {"UNICODE_1", b({0x29, 0xAC, 0x20}), S("\xE2\x82\xAC")},
        {"UNICODE_1 ascii", b({0x29, 'A', 0}), S("A")},
        {"TUPLE2", b({0x2C, 0x08, 0x09}), T({I(0), I(1)})},
        {"UTF8", utf8("h\xC3\xA9llo"), S("h\xC3\xA9llo")},
        {"UTF8 empty", utf8(""), S("")},
        {"LONG -1", b({0x2F, 1, 0xFF}), Long::from_int(-1)},
        {"LONG 128", b({0x2F, 2, 0x80, 0x00}), Long::from_int(128)},
        {"LONG empty is zero", b({0x2F, 0}), Long{}},
        {"LONG -128", b({0x2F, 1, 0x80}), Long::from_int(-128)},
        {"LONG padded", b({0x2F, 4, 0x05, 0x00, 0x00, 0x00}), Long::from_int(5)},
        {"LONG 2^64", b({0x2F, 9, 0, 0, 0, 0, 0, 0, 0, 0, 1}), Long{false, {0, 0, 0, 0, 0, 0, 0, 0, 1}}},
        {"LONG -2^64", b({0x2F, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF}), Long{true, {0, 0, 0, 0, 0, 0, 0, 0, 1}}},
        {"bit 7 ignored", b({0x81}), MarshalValue()},
        {"bit 7 on a container", b({0xA5, 0x89}), T({I(1)})},
        {"shared flag ignored by NONE in sequential mode", b({0x41}), MarshalValue()},
    };
    // The two-byte sequential header is added here, so the table holds nothing but value bytes.
    for (const auto& c : cases) {
        auto r = marshal_decode(seq_stream(c.value));
        // ASSERT stops the test at the first stream that fails to decode, since the next lines
        // read through r. Wrong values and wrong ends don't stop it.
        ASSERT_TRUE(r) << c.name << ": " << r.error().debug();
        EXPECT_EQ(r->value, c.expected) << c.name << ": got " << marshal_debug_string(r->value);
        // The value must use up exactly its own bytes plus the two header bytes. This catches a
        // reader that gets the right value but stops short or reads on, which would break the next
        // sibling in a container.
        EXPECT_EQ(r->end, c.value.size() + 2) << c.name;
    }
}

// The names end up in the "unknown type tag" messages, so they are part of the error text that
// other tests compare.
TEST(MarshalReaderOpcodes, OpcodeNames) {
    EXPECT_EQ(marshal_opcode_name(1), "NONE");
    EXPECT_EQ(marshal_opcode_name(2), "GLOBAL");
    EXPECT_EQ(marshal_opcode_name(17), "STR_TABLE");
    EXPECT_EQ(marshal_opcode_name(27), "REFERENCE");
    EXPECT_EQ(marshal_opcode_name(28), "CRC_CHECK");
    EXPECT_EQ(marshal_opcode_name(45), "MARK");
    EXPECT_EQ(marshal_opcode_name(47), "LONG");
    // The function expects an opcode whose flag bits are already stripped. 0x41 is NONE with the
    // shared flag, and it is UNKNOWN here because no masking takes place.
    for (int unknown : {0, 24, 29, 30, 48, 63, 64, 0x41, 200, 255}) {
        EXPECT_EQ(marshal_opcode_name(static_cast<std::uint8_t>(unknown)), "UNKNOWN") << unknown;
    }
}

// The table is one-based and has 195 entries. Index 0 and anything from 196 up give an empty
// result rather than a neighbouring string, and the reader turns that into its own error.
TEST(MarshalReaderOpcodes, StringTableBounds) {
    EXPECT_EQ(marshal_string_table_entry(1), "*corpid");
    EXPECT_EQ(marshal_string_table_entry(195), "agent.StorylineMissionDetails");
    EXPECT_FALSE(marshal_string_table_entry(0));
    EXPECT_FALSE(marshal_string_table_entry(196));
    EXPECT_FALSE(marshal_string_table_entry(255));
}

// CRC_CHECK leaves no node in the tree: the result is the plain tuple it wraps. The checksummed
// flag is the one trace that a check was present and passed.
TEST(MarshalReaderOpcodes, CrcCheckIsRecorded) {
    const std::string value = b({0x2C, 0x09, 0x08});
    // The checksum is unsigned while the builder is handed a signed number. The cast keeps all 32
    // bits, so the bytes written are the same.
    auto r = marshal_decode(seq_stream(b({0x1C}) + le32(static_cast<std::int32_t>(adler32(value))) + value));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->checksummed);
    EXPECT_EQ(r->value, T({I(1), I(0)}));
}

// A NaN isn't equal to itself under the ordinary comparison of doubles, so the test compares bit
// patterns. The low bits 0x123 show that the payload survives and that the NaN isn't swapped for a
// standard one.
TEST(MarshalReaderOpcodes, NanKeepsItsBits) {
    const double nan = std::bit_cast<double>(std::uint64_t{0x7FF8000000000123});
    auto v = decode_ok(seq_stream(b({0x0A}) + f64(nan)));
    ASSERT_TRUE(v.is<Float>());
    EXPECT_EQ(std::bit_cast<std::uint64_t>(v.get_if<Float>()->value), 0x7FF8000000000123u);
    // This passes only if Float compares by bits rather than with the double's own equality. The
    // value tree needs that for two decodes of the same stream to be equal.
    EXPECT_EQ(v, MarshalValue(Float{nan}));
}

// ---------------------------------------------------------------------------------------------
// Shared objects and references

TEST(MarshalReaderShared, FlaggedInt0TakesNoSlot) {
    // Map mode, N = 1, map [1]; TUPLE2 of INT_0 with the flag and REFERENCE 1.
    auto v = decode_ok(map_stream(b({0x2C, 0x48, 0x1B, 0x01}), {1}));
    // Had the flagged integer taken the slot, the second item would be 0. None shows that slot 1
    // was never filled, and that a reference to a valid but empty slot isn't an error.
    EXPECT_EQ(v, T({I(0), MarshalValue()}));
}

// A container takes its slot before its children are read, so a child can name its own parent.
// Such a reference yields None and not a cycle, which keeps the result a finite tree.
TEST(MarshalReaderShared, SlotReservedBeforeChildren) {
    // LIST1 with the flag holding REFERENCE 1: the slot is still None while the list is read.
    auto v = decode_ok(map_stream(b({0x67, 0x1B, 0x01}), {1}));
    EXPECT_EQ(v, L({MarshalValue()}));
}

// References resolve to the finished object, by value. The same structure is tested in both modes
// because the ids differ: the first object is 1 with a map and 0 without one.
TEST(MarshalReaderShared, ReferenceCopiesCompletedObject) {
    // TUPLE2 (a shared LIST1 of 1, a reference to it).
    auto v = decode_ok(map_stream(b({0x2C, 0x67, 0x09, 0x1B, 0x01}), {1}));
    EXPECT_EQ(v, T({L({I(1)}), L({I(1)})}));
    // Sequential mode counts ids from 0.
    auto s = decode_ok(seq_stream(b({0x2C, 0x67, 0x09, 0x1B, 0x00})));
    EXPECT_EQ(s, T({L({I(1)}), L({I(1)})}));
}

// These opcodes hold no other values, so nothing can refer to them while they are being read.
// Their slots can be taken once the payload is complete, and still follow stream order.
TEST(MarshalReaderShared, AfterOpcodesTakeTheirSlotWhenRead) {
    // STR, BUFFER, GLOBAL and LONG with the flag: slots 0..3 in sequential mode.
    const std::string value = b({0x15, 8, 0x4D, 1, 's', 0x53, 2, 'b', 'u', 0x42, 1, 'g', 0x6F, 1, 0x05}) +
                              b({0x1B, 0, 0x1B, 1, 0x1B, 2, 0x1B, 3});
    // Each flagged item takes the next free slot: "s" gets 0, "bu" gets 1, the global gets 2 and
    // the long integer 5 gets 3. The four references then repeat them in that order.
    auto v = decode_ok(seq_stream(value));
    EXPECT_EQ(v, L({B("s"), B("bu"), Global{"g"}, Long::from_int(5), B("s"), B("bu"), Global{"g"},
                    Long::from_int(5)}));
}

// The outer tuple finishes after the inner one but still owns slot 0, because it reserved the slot
// first. If slots were handed out on completion, the two references would come back swapped.
TEST(MarshalReaderShared, BeforeOpcodesTakeSlotsInStreamOrder) {
    // TUPLE2 (outer, TUPLE2 (REF 1, REF 0)) where outer is a shared TUPLE2 (slot 0) holding a
    // shared TUPLE1 (slot 1) of 1, and 0.
    auto v = decode_ok(seq_stream(b({0x2C, 0x6C, 0x65, 0x09, 0x08, 0x2C, 0x1B, 1, 0x1B, 0})));
    // The references ask for id 1 and then id 0, so the second half of the result is inner
    // followed by outer.
    const MarshalValue inner = T({I(1)});
    const MarshalValue outer = T({inner, I(0)});
    EXPECT_EQ(v, T({outer, T({inner, outer})}));
}

// Opcodes that hold other values and aren't tuples or lists. 0x56, 0x57, 0x62 and 0x63 are DICT,
// INSTANCE, REDUCE and NEWOBJ with 0x40 added.
TEST(MarshalReaderShared, DictInstanceReduceNewobjAreSharedBefore) {
    // Each with the flag takes a slot; a reference afterwards copies it.
    const std::string d = b({0x56, 1}) + entry(utf8("k"), b({0x09}));
    const std::string i = b({0x57}) + str("C") + b({0x01});
    const std::string r = b({0x62, 0x2C, 0x02, 1, 'f', 0x24, 0x2D, 0x2D});
    const std::string n = b({0x63, 0x25, 0x24, 0x2D, 0x2D});
    // A list-like tuple of eight: the four objects in slots 0 to 3, then one reference to each.
    auto v = decode_ok(seq_stream(b({0x14, 8}) + d + i + r + n + b({0x1B, 0, 0x1B, 1, 0x1B, 2, 0x1B, 3})));
    const auto& items = v.get_if<Tuple>()->items;
    ASSERT_EQ(items.size(), 8u);
    // Item k must equal item k + 4, its copy. The type checks below make sure that the four
    // originals are really the kinds intended, since equal items alone would not show that.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(items[k], items[k + 4]) << k;
    EXPECT_TRUE(items[1].is<Instance>());
    EXPECT_TRUE(items[2].is<Object>());
    EXPECT_TRUE(items[3].get_if<Object>()->newobj);
}

// The map may name a slot twice. The stored object then depends on when the reference is read:
// before the second object it gives "a", afterwards "b".
TEST(MarshalReaderShared, TwoMapEntriesNamingOneSlot) {
    // Map [1, 1]: the second shared object replaces the first in slot 0.
    auto v = decode_ok(map_stream(b({0x14, 3, 0x4D, 1, 'a', 0x1B, 1, 0x4D, 1, 'b'}) + b({}), {1, 1}));
    EXPECT_EQ(v, T({B("a"), B("a"), B("b")}));
    // Here both objects come before the references. Id 1 gives "b", the later one, and id 2 gives
    // None: it is within the count of 2, but no map entry led there.
    auto w = decode_ok(map_stream(b({0x14, 4, 0x4D, 1, 'a', 0x4D, 1, 'b', 0x1B, 1, 0x1B, 2}), {1, 1}));
    EXPECT_EQ(w, T({B("a"), B("b"), B("b"), MarshalValue()}));
}

// The position in the map follows the order in which shared objects appear, and the entry there
// gives the id. Entry 0 is 2, so "a" answers to id 2, and entry 1 is 1, so "b" answers to id 1.
TEST(MarshalReaderShared, MapEntriesChooseTheSlot) {
    // Map [2, 1]: the first shared object goes to slot 2 (id 2), the second to slot 1 (id 1).
    auto v = decode_ok(map_stream(b({0x14, 4, 0x4D, 1, 'a', 0x4D, 1, 'b', 0x1B, 1, 0x1B, 2}), {2, 1}));
    EXPECT_EQ(v, T({B("a"), B("b"), B("b"), B("a")}));
}

// No object carries the flag here, although the map announces two. Ids 1 and 2 are in range and
// read as None, so only an id outside the table is an error.
TEST(MarshalReaderShared, UnfilledMapSlotIsNone) {
    auto v = decode_ok(map_stream(b({0x2C, 0x1B, 2, 0x1B, 1}), {1, 2}));
    EXPECT_EQ(v, T({MarshalValue(), MarshalValue()}));
}

// In sequential mode an id must be below the number of slots taken so far, so 0 fails before the
// first shared object. In map mode it must lie in 1 to N, whatever has been stored by then. The
// number of shared objects is limited by N too: with N = 1, a flagged TUPLE1 uses the only slot
// and the flagged STR inside it overflows the table.
TEST(MarshalReaderShared, Refusals) {
    const std::vector<ErrorCase> cases = {
        {"seq id 1 with one slot", seq_stream(b({0x2C, 0x4D, 1, 'a', 0x1B, 0x01})), MarshalError::bad_reference(1)},
        {"seq id 0 with no slot", seq_stream(b({0x1B, 0x00})), MarshalError::bad_reference(0)},
        {"map id 0", map_stream(b({0x1B, 0x00}), {1}), MarshalError::bad_reference(0)},
        {"map id above N", map_stream(b({0x1B, 0x02}), {1}), MarshalError::bad_reference(2)},
        {"map id with no map", map_stream(b({0x1B, 0x01})), MarshalError::bad_reference(1)},
        {"negative id", seq_stream(b({0x1B, 0xFF}) + le32(-5)), MarshalError::bad_reference(-5)},
        {"long id", seq_stream(b({0x1B, 0xFF}) + le32(100000)), MarshalError::bad_reference(100000)},
        {"id truncated", seq_stream(b({0x1B, 0xFF, 0x01})), MarshalError::eof()},
        {"id missing", seq_stream(b({0x1B})), MarshalError::eof()},
        {"table overflow", map_stream(b({0x65, 0x4D, 1, 'a'}), {1}),
         MarshalError::invalid("shared object table overflow")},
        {"table overflow with no map", map_stream(b({0x4D, 1, 'a'})),
         MarshalError::invalid("shared object table overflow")},
        // "before" reserves the slot before reading the length.
        {"overflow before length", map_stream(b({0x54, 0xFF})), MarshalError::invalid("shared object table overflow")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_err(c.stream), c.error) << c.name;
    }
    // The id appears in the message as it was read from the stream, with no shift to a common
    // base.
    EXPECT_EQ(MarshalError::bad_reference(1).display(), "invalid TY_REFERENCE id 1");
}

// ---------------------------------------------------------------------------------------------
// Checksums

TEST(MarshalReaderChecksum, SequentialModeChecksAfterTheValue) {
    // TUPLE2 of 1 and 0, whose three bytes are what the stored checksum covers. The CRC_CHECK
    // opcode and its own four bytes are left out of the sum.
    const std::string value = b({0x2C, 0x09, 0x08});
    const std::string good = seq_stream(b({0x1C}) + le32(static_cast<std::int32_t>(adler32(value))) + value);
    ASSERT_TRUE(marshal_decode(good));
    const std::string bad = seq_stream(b({0x1C}) + le32(12345) + value);
    // The value itself is well formed, so the wrong sum is the only thing that can be reported.
    EXPECT_EQ(decode_err(bad), MarshalError::checksum_mismatch());
    // The value is read first: a broken value after a wrong checksum reports the value's error.
    const std::string broken = seq_stream(b({0x1C}) + le32(12345) + b({0x2C, 0x09, 0x18}));
    EXPECT_EQ(decode_err(broken), MarshalError::invalid("unknown type tag 24 (UNKNOWN)"));
    // The range ends just after the top-level value: trailing bytes are not summed.
    EXPECT_TRUE(marshal_decode(good + "trailing"));
}

TEST(MarshalReaderChecksum, SequentialModeLastCheckCounts) {
    // TUPLE2 (CRC(wrong) 1, CRC(right) 0): only the last one is verified, over the rest of
    // the top-level value from just after its 4 bytes.
    const std::string tail = b({0x08});
    // The last check covers a single byte, 0x08, whose Adler-32 is 0x00090009. The first check
    // carries 999 and has no effect, because the second one takes its place before the value is
    // finished.
    const std::string stream =
        seq_stream(b({0x2C, 0x1C}) + le32(999) + b({0x09, 0x1C}) + le32(static_cast<std::int32_t>(adler32(tail))) + tail);
    auto r = marshal_decode(stream);
    ASSERT_TRUE(r) << r.error().debug();
    EXPECT_EQ(r->value, T({I(1), I(0)}));
    EXPECT_TRUE(r->checksummed);
    // The other way round fails.
    const std::string swapped =
        seq_stream(b({0x2C, 0x1C}) + le32(static_cast<std::int32_t>(adler32(b({0x09, 0x1C})))) + b({0x09, 0x1C}) +
                   le32(999) + tail);
    // The last check now carries 999, which isn't the checksum of the tail, so the stream is
    // refused.
    EXPECT_EQ(decode_err(swapped), MarshalError::checksum_mismatch());
}

// With a map the sum runs to the very end of the input, map bytes included. A writer therefore has
// to append the map before it can work out the checksum.
TEST(MarshalReaderChecksum, MapModeChecksAtOnceOverTheRestOfTheInput) {
    // LIST1 around a flagged "a", which uses the one map entry, so the map is both needed by the
    // value and covered by the sum.
    const std::string value = b({0x27, 0x4D, 1, 'a'});
    const std::string map = le32(1);
    const std::string good =
        map_header(1) + b({0x1C}) + le32(static_cast<std::int32_t>(adler32(value + map))) + value + map;
    auto r = marshal_decode(good);
    ASSERT_TRUE(r) << r.error().debug();
    EXPECT_TRUE(r->checksummed);
    EXPECT_EQ(r->value, L({B("a")}));
    // Summing only the value region is wrong in map mode.
    const std::string value_only =
        map_header(1) + b({0x1C}) + le32(static_cast<std::int32_t>(adler32(value))) + value + map;
    // The sum over the value alone would be accepted if the check stopped at the value region, so
    // this case pins the end of the range.
    EXPECT_EQ(decode_err(value_only), MarshalError::checksum_mismatch());
    // A mismatch is reported before the checked value is read.
    const std::string bad_value = map_header(0) + b({0x1C}) + le32(1) + b({0x18});
    // Tag 24 would be an unknown tag if it were read. In sequential mode the same combination
    // reports the value's error, so the two modes differ in which error wins.
    EXPECT_EQ(decode_err(bad_value), MarshalError::checksum_mismatch());
}

// A map-mode LIST of n items, each a CRC_CHECK over the rest of the input and INT_1; the item
// `wrong` (if any) carries a wrong expected value that the earlier checksums cover as it is.
std::string crc_list(int n, int wrong) {
    // Built from the last item to the first, because each checksum covers everything behind it,
    // including the later items' opcodes and stored sums. Working forwards, those bytes wouldn't
    // exist yet.
    std::string rest;
    for (int k = n - 1; k >= 0; --k) {
        const std::string after = b({0x09}) + rest;
        std::uint32_t sum = adler32(after);
        // Flips the lowest bit in both halves of the sum, so it is certain to differ. The items in
        // front are computed over the altered bytes and stay correct, which leaves exactly one
        // failing check. Passing -1 matches no item and gives a valid stream.
        if (k == wrong) sum ^= 0x10001;
        rest = b({0x1C}) + le32(static_cast<std::int32_t>(sum)) + after;
    }
    // The length is written with the 0xFF escape, since 300 doesn't fit in one byte. The map count
    // of zero means that no map follows, so the sums end with the last item.
    return map_header(0) + b({0x15, 0xFF}) + le32(n) + rest;
}

// Every item repeats a sum over almost the whole remaining input, so adding it up afresh each time
// would take quadratic work. The result must be the same by either path.
TEST(MarshalReaderChecksum, MapModeManyChecksUsePrefixSums) {
    // After the first, checks take the prefix-sum path.
    const int n = 300;
    auto r = marshal_decode(crc_list(n, -1));
    ASSERT_TRUE(r) << r.error().debug();
    EXPECT_EQ(r->value.get_if<List>()->items.size(), static_cast<std::size_t>(n));
    // Index 0 is the first check, 1 and 2 are the first ones after it, and n - 1 covers a single
    // byte. One bad item anywhere must fail the whole stream.
    for (int wrong : {0, 1, 2, 37, n - 1}) {
        EXPECT_EQ(decode_err(crc_list(n, wrong)), MarshalError::checksum_mismatch()) << wrong;
    }
}

// Fixed values first, worked out from the definition: with no input the low half is 1 and the high
// half 0, so the result is 1. For the byte 0x01 both halves become 2, which gives 0x00020002.
TEST(MarshalReaderChecksum, Adler32) {
    EXPECT_EQ(adler32(""), 1u);
    EXPECT_EQ(adler32(b({0x01})), 0x00020002u);
    EXPECT_EQ(adler32("Wikipedia"), 0x11E60398u);
    // Against the definition, on lengths around the block and chunk sizes, with 0xFF (the
    // largest sums) and with varied bytes.
    auto reference = [](std::string_view data) {
        // The low half starts at 1 and the high half at 0. Both are reduced modulo 65521 after
        // each byte, which is slow but leaves no room for overflow, so it can judge a faster
        // version that reduces less often.
        std::uint32_t a = 1, s = 0;
        for (unsigned char c : data) {
            a = (a + c) % 65521;
            s = (s + a) % 65521;
        }
        return (s << 16) | a;
    };
    std::string varied(120000, '\0');
    // Spreads the index by a multiplication, so the bytes vary without being random and a failure
    // can be repeated.
    for (std::size_t i = 0; i < varied.size(); ++i) varied[i] = static_cast<char>((i * 2654435761u) >> 13);
    // 5552 is the well-known number of bytes that can be added before the 32-bit sums need
    // reducing, so the lengths sit on it and one to each side. 11104 is twice that, and 11121 adds
    // 17 more. The values around 16 and 32 do the same for small blocks and their leftovers.
    for (std::size_t n : {15u, 16u, 17u, 31u, 33u, 5551u, 5552u, 5553u, 11104u, 11121u, 100000u, 120000u}) {
        const std::string ff(n, '\xFF');
        EXPECT_EQ(adler32(ff), reference(ff)) << n;
        EXPECT_EQ(adler32(std::string_view(varied).substr(0, n)), reference(std::string_view(varied).substr(0, n))) << n;
        // Starts seven bytes in, so the data begins at another address and the leftover at the end
        // has another size. The shortest length is 15, so n - 7 can't go below 8.
        EXPECT_EQ(adler32(std::string_view(varied).substr(7, n - 7)), reference(std::string_view(varied).substr(7, n - 7))) << n;
    }
}

// ---------------------------------------------------------------------------------------------
// Refusals of values

TEST(MarshalReaderValues, Refusals) {
    // A value takes at least one byte, so a container can't hold more items than there are bytes
    // left. A DICT needs twice its count: 3 entries mean 6 values, and 5 bytes are too few
    // although 3 would fit. REDUCE needs two payload items and NEWOBJ one. In the text group, ED
    // A0 80 would be the surrogate U+D800 and F4 90 80 80 would be U+110000, just past the last
    // valid code point. The declined opcodes come without a payload, so the error must be raised
    // before one is asked for.
    const std::vector<ErrorCase> cases = {
        // Truncation of every fixed payload.
        {"INT64 short", seq_stream(b({0x03, 1, 2, 3, 4, 5, 6, 7})), MarshalError::eof()},
        {"INT32 short", seq_stream(b({0x04, 1, 2, 3})), MarshalError::eof()},
        {"INT16 short", seq_stream(b({0x05, 1})), MarshalError::eof()},
        {"INT8 short", seq_stream(b({0x06})), MarshalError::eof()},
        {"FLOAT short", seq_stream(b({0x0A, 0, 0, 0, 0})), MarshalError::eof()},
        {"STR short", seq_stream(b({0x0D, 5, 'a', 'b'})), MarshalError::eof()},
        {"STR no length", seq_stream(b({0x0D})), MarshalError::eof()},
        {"STR_CHAR short", seq_stream(b({0x0F})), MarshalError::eof()},
        {"STR_SHORT short", seq_stream(b({0x10, 4, 'a'})), MarshalError::eof()},
        {"STR_SHORT no count", seq_stream(b({0x10})), MarshalError::eof()},
        {"STR_TABLE short", seq_stream(b({0x11})), MarshalError::eof()},
        {"UNICODE short", seq_stream(b({0x12, 2, 'a', 0, 'b'})), MarshalError::eof()},
        {"UNICODE_1 short", seq_stream(b({0x29, 'a'})), MarshalError::eof()},
        {"BUFFER short", seq_stream(b({0x13, 0xFF}) + le32(10) + "abc"), MarshalError::eof()},
        {"length 0xFF short", seq_stream(b({0x13, 0xFF, 1, 0, 0})), MarshalError::eof()},
        {"LONG short", seq_stream(b({0x2F, 3, 1})), MarshalError::eof()},
        {"GLOBAL short", seq_stream(b({0x02, 3, 'a'})), MarshalError::eof()},
        {"UTF8 short", seq_stream(b({0x2E, 3, 'a'})), MarshalError::eof()},
        {"CRC short", seq_stream(b({0x1C, 1, 2, 3})), MarshalError::eof()},
        {"CRC no value", seq_stream(b({0x1C}) + le32(1)), MarshalError::eof()},
        {"CALLBACK no value", seq_stream(b({0x19})), MarshalError::eof()},
        {"INSTANCE no state", seq_stream(b({0x17}) + str("C")), MarshalError::eof()},
        {"TUPLE1 no item", seq_stream(b({0x25})), MarshalError::eof()},
        {"TUPLE2 one item", seq_stream(b({0x2C, 0x01})), MarshalError::eof()},
        {"LIST1 no item", seq_stream(b({0x27})), MarshalError::eof()},
        // Container lengths are checked against the bytes left before anything is allocated.
        {"TUPLE length past end", seq_stream(b({0x14, 3, 0x01, 0x01})), MarshalError::eof()},
        {"TUPLE huge length", seq_stream(b({0x14, 0xFF}) + le32(0x7FFFFFFF) + b({0x01})), MarshalError::eof()},
        {"LIST huge length", seq_stream(b({0x15, 0xFF}) + le32(0x7FFFFFFF)), MarshalError::eof()},
        {"DICT 2n past end", seq_stream(b({0x16, 2, 0x01, 0x01, 0x01})), MarshalError::eof()},
        {"DICT n fits but 2n does not", seq_stream(b({0x16, 3, 0x01, 0x01, 0x01, 0x01, 0x01})), MarshalError::eof()},
        // REDUCE and NEWOBJ runs.
        {"REDUCE list run unterminated", seq_stream(b({0x22, 0x2C, 0x01, 0x01, 0x09})), MarshalError::eof()},
        {"REDUCE dict run unterminated", seq_stream(b({0x22, 0x2C, 0x01, 0x01, 0x2D, 0x09, 0x09})),
         MarshalError::eof()},
        {"REDUCE dict run key without value", seq_stream(b({0x22, 0x2C, 0x01, 0x01, 0x2D, 0x09})), MarshalError::eof()},
        {"REDUCE no payload", seq_stream(b({0x22})), MarshalError::eof()},
        {"REDUCE payload not tuple", seq_stream(b({0x22, 0x26, 0x2D, 0x2D})),
         MarshalError::invalid("reduce payload isn't a tuple")},
        {"REDUCE tuple too short", seq_stream(b({0x22, 0x25, 0x01, 0x2D, 0x2D})),
         MarshalError::invalid("reduce tuple too short")},
        {"NEWOBJ empty tuple", seq_stream(b({0x23, 0x24, 0x2D, 0x2D})), MarshalError::invalid("empty newobj tuple")},
        {"NEWOBJ payload not tuple", seq_stream(b({0x23, 0x01, 0x2D, 0x2D})),
         MarshalError::invalid("reduce payload isn't a tuple")},
        // Negative lengths.
        {"GLOBAL negative", seq_stream(b({0x02, 0xFF}) + le32(-1)), MarshalError::invalid("negative buffer length")},
        {"STR negative", seq_stream(b({0x0D, 0xFF}) + le32(-1)), MarshalError::invalid("negative buffer length")},
        {"BUFFER negative", seq_stream(b({0x13, 0xFF}) + le32(-2)), MarshalError::invalid("negative buffer length")},
        {"LONG negative", seq_stream(b({0x2F, 0xFF}) + le32(-3)), MarshalError::invalid("negative buffer length")},
        {"UNICODE negative", seq_stream(b({0x12, 0xFF}) + le32(-1)), MarshalError::invalid("negative unicode length")},
        {"UTF8 negative", seq_stream(b({0x2E, 0xFF}) + le32(-1)), MarshalError::invalid("negative utf8 length")},
        {"TUPLE negative", seq_stream(b({0x14, 0xFF}) + le32(-1)), MarshalError::invalid("negative tuple length")},
        {"LIST negative", seq_stream(b({0x15, 0xFF}) + le32(-7)), MarshalError::invalid("negative list length")},
        {"DICT negative", seq_stream(b({0x16, 0xFF}) + le32(INT32_MIN)), MarshalError::invalid("negative dict length")},
        // Text.
        {"GLOBAL bad utf-8", seq_stream(b({0x02, 2, 0xC3, 0x28})), MarshalError::invalid("bad utf-8 in global name")},
        {"UTF8 bad", seq_stream(b({0x2E, 1, 0xFF})), MarshalError::invalid("bad utf-8 data")},
        {"UTF8 overlong", seq_stream(b({0x2E, 2, 0xC0, 0xAF})), MarshalError::invalid("bad utf-8 data")},
        {"UTF8 surrogate", seq_stream(b({0x2E, 3, 0xED, 0xA0, 0x80})), MarshalError::invalid("bad utf-8 data")},
        {"UTF8 above U+10FFFF", seq_stream(b({0x2E, 4, 0xF4, 0x90, 0x80, 0x80})), MarshalError::invalid("bad utf-8 data")},
        {"UTF8 truncated sequence", seq_stream(b({0x2E, 2, 0xE2, 0x82})), MarshalError::invalid("bad utf-8 data")},
        {"UNICODE lone high", seq_stream(b({0x12, 1, 0x00, 0xD8})), MarshalError::invalid("bad utf-16 data")},
        {"UNICODE lone low", seq_stream(b({0x12, 1, 0x00, 0xDC})), MarshalError::invalid("bad utf-16 data")},
        {"UNICODE high then ascii", seq_stream(b({0x12, 2, 0x00, 0xD8, 'a', 0})), MarshalError::invalid("bad utf-16 data")},
        {"UNICODE_1 high surrogate", seq_stream(b({0x29, 0x00, 0xD8})), MarshalError::invalid("bad utf-16 code unit")},
        {"UNICODE_1 low surrogate", seq_stream(b({0x29, 0xFF, 0xDF})), MarshalError::invalid("bad utf-16 code unit")},
        {"STR_TABLE 0", seq_stream(b({0x11, 0})), MarshalError::invalid("invalid string table index 0")},
        {"STR_TABLE 196", seq_stream(b({0x11, 196})), MarshalError::invalid("invalid string table index 196")},
        {"STR_TABLE 255", seq_stream(b({0x11, 255})), MarshalError::invalid("invalid string table index 255")},
        {"INSTANCE int name", seq_stream(b({0x17, 0x09, 0x01})), MarshalError::invalid("TY_INSTANCE guid isn't a string")},
        {"INSTANCE global name", seq_stream(b({0x17, 0x02, 1, 'a', 0x01})),
         MarshalError::invalid("TY_INSTANCE guid isn't a string")},
        // Unknown tags.
        {"tag 0", seq_stream(b({0x00})), MarshalError::invalid("unknown type tag 0 (UNKNOWN)")},
        {"tag 24", seq_stream(b({0x18})), MarshalError::invalid("unknown type tag 24 (UNKNOWN)")},
        {"tag 29", seq_stream(b({0x1D})), MarshalError::invalid("unknown type tag 29 (UNKNOWN)")},
        {"tag 30", seq_stream(b({0x1E})), MarshalError::invalid("unknown type tag 30 (UNKNOWN)")},
        {"tag 45", seq_stream(b({0x2D})), MarshalError::invalid("unknown type tag 45 (MARK)")},
        {"tag 48", seq_stream(b({0x30})), MarshalError::invalid("unknown type tag 48 (UNKNOWN)")},
        {"tag 63", seq_stream(b({0x3F})), MarshalError::invalid("unknown type tag 63 (UNKNOWN)")},
        {"tag 45 flagged", seq_stream(b({0xED})), MarshalError::invalid("unknown type tag 45 (MARK)")},
        {"MARK inside a tuple", seq_stream(b({0x25, 0x2D})), MarshalError::invalid("unknown type tag 45 (MARK)")},
        // Unsupported opcodes; their payload is not read.
        {"COMPLEX", seq_stream(b({0x0C})), MarshalError::unsupported("TY_COMPLEX")},
        {"PICKLE", seq_stream(b({0x1A})), MarshalError::unsupported("TY_PICKLE")},
        {"PICKLER", seq_stream(b({0x21})), MarshalError::unsupported("TY_PICKLER")},
        {"DBROW", seq_stream(b({0x2A})), MarshalError::unsupported("TY_DBROW")},
        {"WSTREAM", seq_stream(b({0x2B})), MarshalError::unsupported("TY_WSTREAM")},
        {"COMPLEX flagged in a tuple", seq_stream(b({0x25, 0x4C, 1, 2, 3})), MarshalError::unsupported("TY_COMPLEX")},
    };
    for (const auto& c : cases) {
        // Compares the whole error, message text included, so rewording a message in the reader
        // breaks this table.
        EXPECT_EQ(decode_err(c.stream), c.error) << c.name;
    }
}

// ---------------------------------------------------------------------------------------------
// Depth

std::string chain(int levels) {
    // levels-1 TUPLE1 wrappers around a NONE: levels values, each inside the previous one.
    return std::string(static_cast<std::size_t>(levels - 1), '\x25') + b({0x01});
}

// The deepest nesting that is accepted: 999 TUPLE1 bytes and a NONE make exactly 1000 values, with
// the top-level one counted as the first level.
TEST(MarshalReaderDepth, ThousandLevelsDecode) {
    auto r = marshal_decode(seq_stream(chain(1000)));
    ASSERT_TRUE(r) << r.error().debug();
    int depth = 1;
    const MarshalValue* v = &r->value;
    // Walks down with a pointer and counts, rather than recursing. It ends at the NONE, where
    // get_if finds no tuple. Depth starts at 1 for the root, so 999 steps give 1000.
    while (const auto* t = v->get_if<Tuple>()) {
        v = &t->items.at(0);
        ++depth;
    }
    EXPECT_EQ(depth, 1000);
}

TEST(MarshalReaderDepth, ThousandAndOneLevelsFail) {
    // One wrapper more than the case above, which puts the NONE on level 1001.
    EXPECT_EQ(decode_err(seq_stream(chain(1001))), MarshalError::recursion_limit());
    // The limit is reached before the opcode byte is looked at: a bad tag at level 1001 still
    // reports the depth.
    EXPECT_EQ(decode_err(seq_stream(std::string(1000, '\x25') + b({0x18}))), MarshalError::recursion_limit());
}

// CRC_CHECK adds nothing to the tree but still uses a level while its value is read. Wrapped
// around 999 levels it makes 1000 and passes, and around 1000 it fails.
TEST(MarshalReaderDepth, CrcCheckCountsAsALevel) {
    const std::string c999 = chain(999);
    auto ok = marshal_decode(seq_stream(b({0x1C}) + le32(static_cast<std::int32_t>(adler32(c999))) + c999));
    ASSERT_TRUE(ok) << ok.error().debug();
    const std::string c1000 = chain(1000);
    // The checksum is correct here, so the depth is the only reason for the refusal.
    EXPECT_EQ(decode_err(seq_stream(b({0x1C}) + le32(static_cast<std::int32_t>(adler32(c1000))) + c1000)),
              MarshalError::recursion_limit());
}

// The limit has to be counted on every path that reads a nested value. A form that skipped the
// count could be nested without bound and use up the call stack.
TEST(MarshalReaderDepth, EveryNestingOpcodeCountsALevel) {
    // 999 levels of each container form around NONE, inside a top-level TUPLE1: 1001 levels.
    const std::vector<std::pair<const char*, std::string>> wrappers = {
        {"LIST1", b({0x27})},
        {"TUPLE", b({0x14, 1})},
        {"LIST", b({0x15, 1})},
        {"CALLBACK", b({0x19})},
    };
    for (const auto& [name, w] : wrappers) {
        std::string s;
        for (int k = 0; k < 999; ++k) s += w;
        // First 999 wrappers and a NONE, which is 1000 levels and still fits. This shows that the
        // failure on the next line comes from the one added TUPLE1 and not from the form itself.
        EXPECT_TRUE(marshal_decode(seq_stream(s + b({0x01})))) << name;
        EXPECT_EQ(decode_err(seq_stream(b({0x25}) + s + b({0x01}))), MarshalError::recursion_limit()) << name;
    }
}

// ---------------------------------------------------------------------------------------------
// Errors

TEST(MarshalErrorText, DisplayAndDebug) {
    EXPECT_EQ(MarshalError::eof().display(), "unexpected end of stream");
    EXPECT_EQ(MarshalError::invalid("negative mapcount").display(), "invalid marshal stream: negative mapcount");
    EXPECT_EQ(MarshalError::bad_reference(-3).display(), "invalid TY_REFERENCE id -3");
    EXPECT_EQ(MarshalError::checksum_mismatch().display(), "adler32 checksum mismatch");
    EXPECT_EQ(MarshalError::unsupported("TY_PICKLE").display(), "unsupported marshal feature: TY_PICKLE");
    EXPECT_EQ(MarshalError::recursion_limit().display(), "maximum recursion depth reached");

    // The debug form is what decode_ok and the ASSERT lines print when a decode fails.
    EXPECT_EQ(MarshalError::eof().debug(), "Eof");
    EXPECT_EQ(MarshalError::invalid("x").debug(), "Invalid(\"x\")");
    EXPECT_EQ(MarshalError::bad_reference(7).debug(), "BadReference(7)");
    EXPECT_EQ(MarshalError::checksum_mismatch().debug(), "ChecksumMismatch");
    EXPECT_EQ(MarshalError::unsupported("TY_DBROW").debug(), "Unsupported(\"TY_DBROW\")");
    EXPECT_EQ(MarshalError::recursion_limit().debug(), "RecursionLimit");

    // The same texts again, but from errors raised by the reader, so that the numbers and names it
    // fills in are covered as well.
    EXPECT_EQ(decode_err(seq_stream(b({0x11, 0}))).display(), "invalid marshal stream: invalid string table index 0");
    EXPECT_EQ(decode_err(seq_stream(b({0x11, 196}))).display(),
              "invalid marshal stream: invalid string table index 196");
    EXPECT_EQ(decode_err(seq_stream(b({0x2D}))).display(), "invalid marshal stream: unknown type tag 45 (MARK)");
    EXPECT_EQ(decode_err(seq_stream(b({0x18}))).display(), "invalid marshal stream: unknown type tag 24 (UNKNOWN)");
    EXPECT_EQ(decode_err(seq_stream(b({0x14, 0xFF}) + le32(-1))).display(),
              "invalid marshal stream: negative tuple length");
}

// ---------------------------------------------------------------------------------------------
// The value tree

TEST(MarshalValueTree, CopiesAreDeepAndCompareStructurally) {
    // A tree that mixes most of the nested kinds: an Object with a list inside its args and an
    // instance, a callback and a float inside its state.
    Object o;
    o.callable = Global{"g"};
    o.args = T({I(1), L({S("x")})});
    o.state = D({P(B("k"), Instance{"C", Callback{Float{2.5}}})});
    MarshalValue a = o;
    MarshalValue c = a.clone();
    EXPECT_EQ(a, c);
    // Changes a string at the bottom of the clone. Had the clone shared any node on that path with
    // the original, the original would change too and the two checks below would fail.
    c.get_if<Object>()->args.get_if<Tuple>()->items[1].get_if<List>()->items[0] = S("y");
    EXPECT_NE(a, c);
    EXPECT_EQ(a.get_if<Object>()->args.get_if<Tuple>()->items[1], L({S("x")}));
    // Zeros of different sign are equal as doubles but not as tree values. The same goes for byte
    // strings and text with the same letters, and for an empty tuple and an empty list: the kind
    // is part of the value.
    EXPECT_NE(MarshalValue(Float{0.0}), MarshalValue(Float{-0.0}));
    EXPECT_NE(MarshalValue(B("a")), MarshalValue(S("a")));
    EXPECT_NE(T({}), L({}));
    // A zero with the negative sign set must equal plain zero, otherwise one number would have two
    // unequal forms.
    EXPECT_EQ(MarshalValue(Long{true, {}}), MarshalValue(Long{}));
}

// A Long keeps sign and magnitude apart, while the stream uses little-endian two's complement. The
// tests sit on the values where the sign bit decides whether an extra byte is needed.
TEST(MarshalValueTree, LongConversions) {
    EXPECT_EQ(Long::from_twos_complement(b({0xFF})), Long::from_int(-1));
    EXPECT_EQ(Long::from_twos_complement(b({0x80, 0x00})), Long::from_int(128));
    EXPECT_EQ(Long::from_twos_complement(""), Long{});
    EXPECT_EQ(Long::from_twos_complement(b({0x00, 0x00})), Long{});
    // The magnitude of the smallest 64-bit integer, 2^63, doesn't fit in a signed 64-bit number,
    // so simply negating it would overflow. The round trip shows that the limit is handled.
    EXPECT_EQ(Long::from_int(std::numeric_limits<std::int64_t>::min()).to_int64(),
              std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(Long::from_int(-128).to_twos_complement(), b({0x80}));
    // -129 is 0xFF7F in 16 bits, stored low byte first. One byte reaches down only to -128, which
    // is why the line above needs a single 0x80.
    EXPECT_EQ(Long::from_int(-129).to_twos_complement(), b({0x7F, 0xFF}));
    EXPECT_EQ(Long::from_int(-32768).to_twos_complement(), b({0x00, 0x80}));
    EXPECT_EQ(Long::from_int(128).to_twos_complement(), b({0x80, 0x00}));
    // The zero byte is needed: 0xFF alone would read back as -1. 127 needs no such byte because
    // its top bit is clear.
    EXPECT_EQ(Long::from_int(255).to_twos_complement(), b({0xFF, 0x00}));
    EXPECT_EQ(Long::from_int(127).to_twos_complement(), b({0x7F}));
    EXPECT_EQ(Long{}.to_twos_complement(), "");
    // The magnitude is 2^63, one more than the largest signed 64-bit value, so there is no result.
    // With the negative sign the same magnitude fits exactly. The extra parentheses keep the macro
    // from splitting its argument at the commas inside the braces.
    EXPECT_FALSE((Long{false, {0, 0, 0, 0, 0, 0, 0, 0x80}}.to_int64()));
    EXPECT_EQ((Long{true, {0, 0, 0, 0, 0, 0, 0, 0x80}}.to_int64()), std::numeric_limits<std::int64_t>::min());
}

}  // namespace
}  // namespace tavrik::gamesettings
