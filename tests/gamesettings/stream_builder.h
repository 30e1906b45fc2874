/*
 * Builds test streams as plain string pieces that a caller joins with +, so a test can spell out
 * forms the writer never emits. The number helpers give raw fields, the length and header helpers
 * frame them, and the value helpers put a type byte in front. The counts and lengths a helper
 * takes are written as given, so matching them to the items that follow is up to the caller. The
 * one-letter tree helpers build the values such streams are compared with.
 */
#pragma once

// Helpers that build marshal streams byte by byte for the codec's tests.

#include <bit>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include "gamesettings/marshal.h"

namespace tavrik::gamesettings::testing {

// Bytes from numbers 0 to 255.
inline std::string b(std::initializer_list<int> bytes) {
    std::string out;
    for (int v : bytes) out.push_back(static_cast<char>(v));
    return out;
}

// The bytes are copied in host order, so the le helpers need a little-endian host. le16(-129) is
// 0xFF7F and gives 7F FF.
inline std::string le16(std::int16_t v) {
    std::string out(2, '\0');
    std::memcpy(out.data(), &v, 2);
    return out;
}
inline std::string le32(std::int32_t v) {
    std::string out(4, '\0');
    std::memcpy(out.data(), &v, 4);
    return out;
}
inline std::string le64(std::int64_t v) {
    std::string out(8, '\0');
    std::memcpy(out.data(), &v, 8);
    return out;
}
inline std::string f64(double v) {
    // Going through the bit pattern keeps the sign of -0.0 and the payload of a NaN.
    return le64(std::bit_cast<std::int64_t>(v));
}

// A length in the format's encoding.
inline std::string len(std::int64_t n) {
    // FF marks the long form, so 255 is the first length that needs it and becomes FF FF 00 00 00.
    // A negative n also goes there: -1 gives five FF bytes.
    if (n >= 0 && n <= 254) return b({static_cast<int>(n)});
    return b({0xFF}) + le32(static_cast<std::int32_t>(n));
}

// Headers.
inline std::string map_header(std::int32_t count) {
    return b({0x7E}) + le32(count);
}
inline std::string seq_header(int mode = 1) {
    return b({0x7D, mode});
}
// A map-mode stream: header, value, map entries.
inline std::string map_stream(std::string_view value, std::initializer_list<std::int32_t> map = {}) {
    // The count comes from the list itself, so header and trailing entries agree.
    std::string out = map_header(static_cast<std::int32_t>(map.size())) + std::string(value);
    for (auto e : map) out += le32(e);
    return out;
}
inline std::string seq_stream(std::string_view value) {
    return seq_header() + std::string(value);
}

// Values.
inline std::string utf8(std::string_view text) {
    // Uses the counted form at every size: utf8("") gives 2E 00, where the writer emits the single
    // byte 28.
    return b({0x2E}) + len(static_cast<std::int64_t>(text.size())) + std::string(text);
}
inline std::string buffer(std::string_view data) {
    return b({0x13}) + len(static_cast<std::int64_t>(data.size())) + std::string(data);
}
inline std::string str(std::string_view data) {
    return b({0x0D}) + len(static_cast<std::int64_t>(data.size())) + std::string(data);
}
inline std::string dict_header(std::int64_t n) {
    return b({0x16}) + len(n);
}
// One DICT entry: the value first, then the key.
inline std::string entry(std::string_view key_bytes, std::string_view value_bytes) {
    return std::string(value_bytes) + std::string(key_bytes);
}

// Values of the tree.
inline MarshalValue S(std::string text) {
    return String{std::move(text)};
}
inline MarshalValue B(std::string data) {
    return Bytes{std::move(data)};
}
inline MarshalValue I(std::int64_t v) {
    return Int{v};
}
inline MarshalValue T(std::initializer_list<MarshalValue> items) {
    return Tuple{std::vector<MarshalValue>(items)};
}
inline MarshalValue L(std::initializer_list<MarshalValue> items) {
    return List{std::vector<MarshalValue>(items)};
}
inline MarshalValue D(std::initializer_list<DictPair> pairs) {
    return Dict{std::vector<DictPair>(pairs)};
}
inline DictPair P(MarshalValue k, MarshalValue v) {
    return DictPair{std::move(k), std::move(v)};
}

}  // namespace tavrik::gamesettings::testing

namespace tavrik::gamesettings {
// gtest printing.
inline void PrintTo(const MarshalValue& v, std::ostream* os) {
    *os << marshal_debug_string(v);
}
// gtest finds PrintTo by argument-dependent lookup, so both overloads must stay in the namespace
// of the types they print.
inline void PrintTo(const MarshalError& e, std::ostream* os) {
    *os << e.debug();
}
}  // namespace tavrik::gamesettings
