#pragma once

// Internal entry points of the settings codec shared by the writer and the category merge.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

#include "gamesettings/marshal.h"

namespace tavrik::gamesettings::detail {

// The opcodes of the stream, shared by the reader and the writer.
enum Op : std::uint8_t {
    kNone = 1,
    kGlobal = 2,
    kInt64 = 3,
    kInt32 = 4,
    kInt16 = 5,
    kInt8 = 6,
    kIntN1 = 7,
    kInt0 = 8,
    kInt1 = 9,
    kFloat = 10,
    kFloat0 = 11,
    kComplex = 12,
    kStr = 13,
    kStrEmpty = 14,
    kStrChar = 15,
    kStrShort = 16,
    kStrTable = 17,
    kUnicode = 18,
    kBuffer = 19,
    kTuple = 20,
    kList = 21,
    kDict = 22,
    kInstance = 23,
    kCallback = 25,
    kPickle = 26,
    kReference = 27,
    kCrcCheck = 28,
    kTrue = 31,
    kFalse = 32,
    kPickler = 33,
    kReduce = 34,
    kNewObj = 35,
    kTuple0 = 36,
    kTuple1 = 37,
    kList0 = 38,
    kList1 = 39,
    kUnicode0 = 40,
    kUnicode1 = 41,
    kDbRow = 42,
    kWStream = 43,
    kTuple2 = 44,
    kMark = 45,
    kUtf8 = 46,
    kLong = 47,
};

// What an encode that gave up returns.
struct EncodeFailure {
    // Set when the output grew past max_size; otherwise error holds the codec's error.
    bool too_large = false;
    MarshalError error = MarshalError::recursion_limit();
};

// marshal_encode, giving up as soon as the output is longer than max_size bytes. A size_hint
// (0 for none) at least as large as the usual output lets it write in one pass over the tree.
std::expected<std::string, EncodeFailure> marshal_encode_bounded(const MarshalValue& value,
                                                                 MarshalEncodeOptions options, std::size_t max_size,
                                                                 std::size_t size_hint = 0);

}  // namespace tavrik::gamesettings::detail

namespace tavrik::gamesettings::detail {

// True only when the bytes are exactly what marshal_encode writes for some tree with these
// options (header, checksum, the one canonical form of every value, nothing after it) and the
// reader accepts them whole, within its depth and budget limits: then decoding them and encoding
// the result again gives the same bytes. False says nothing (the bytes may still be canonical:
// the check leaves out rare forms such as the runs of REDUCE and NEWOBJ).
bool is_canonical_stream(std::string_view bytes, MarshalEncodeOptions options);

// The same check for the value that starts at pos and runs to the end of the bytes, read at this
// depth, when the caller has made the header and its checksum itself.
bool is_canonical_value(std::string_view bytes, std::size_t pos, int depth);

}  // namespace tavrik::gamesettings::detail
