/*
 * Supports a tree of marshalled values with error text, arbitrary-size integer conversion,
 * structural comparison, debug printing and an Adler-32 checksum. Integers are held as a sign plus
 * a little-endian magnitude, and the conversions move between that form, int64 and little-endian
 * two's complement. Comparison and printing both switch on the value's kind and recurse into
 * nested values. Both lean on the integer conversions: equality compares the two's-complement
 * bytes, while printing tries int64 first and falls back to hex. The functions keep no state
 * between calls, so they can be called in any order.
 */
#include <bit>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "gamesettings/marshal.h"

namespace tavrik::gamesettings {

// ---------------------------------------------------------------------------------------------
// Errors

std::string MarshalError::display() const {
    // No default label, so a compiler with switch warnings on can point out an enumerator that has
    // no case here. The return after the switch is reached only if kind_ holds a value outside the
    // listed ones.
    switch (kind_) {
        case MarshalErrorKind::Eof:
            return "unexpected end of stream";
        case MarshalErrorKind::Invalid:
            return "invalid marshal stream: " + text_;
        case MarshalErrorKind::BadReference:
            return "invalid TY_REFERENCE id " + std::to_string(id_);
        case MarshalErrorKind::ChecksumMismatch:
            return "adler32 checksum mismatch";
        case MarshalErrorKind::Unsupported:
            return "unsupported marshal feature: " + text_;
        case MarshalErrorKind::RecursionLimit:
            return "maximum recursion depth reached";
    }
    return "unknown marshal error";
}

namespace {

// Shared by the error and value printers. Quotes and backslashes get a backslash, control bytes
// and 0x7F become two-digit hex, so a newline comes out as \x0a. Bytes from 0x80 up are copied
// unchanged, so UTF-8 text stays readable but arbitrary binary data can leave non-UTF-8 bytes in
// the output.
void append_quoted(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (const char ch : text) {
        // The cast matters where char is signed: a byte of 0x80 or more would otherwise be
        // negative, pass the test for control characters and index kHex below zero.
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(ch);
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        } else {
            out.push_back(ch);
        }
    }
    out.push_back('"');
}

}  // namespace

// Unlike display(), this names the kind and puts text_ through append_quoted, so control
// characters in a message show up escaped.
std::string MarshalError::debug() const {
    std::string out;
    switch (kind_) {
        case MarshalErrorKind::Eof:
            return "Eof";
        case MarshalErrorKind::Invalid:
            out = "Invalid(";
            append_quoted(out, text_);
            return out + ")";
        case MarshalErrorKind::BadReference:
            return "BadReference(" + std::to_string(id_) + ")";
        case MarshalErrorKind::ChecksumMismatch:
            return "ChecksumMismatch";
        case MarshalErrorKind::Unsupported:
            out = "Unsupported(";
            append_quoted(out, text_);
            return out + ")";
        case MarshalErrorKind::RecursionLimit:
            return "RecursionLimit";
    }
    return "Unknown";
}

// ---------------------------------------------------------------------------------------------
// Long

namespace {

// With the least significant byte first, high zeros sit at the back and can be popped without
// changing the value. Zero ends up as an empty vector.
void strip_high_zeros(std::vector<std::uint8_t>& bytes) {
    while (!bytes.empty() && bytes.back() == 0) bytes.pop_back();
}

// Two's-complement negation in place (invert every byte, add one, carrying upwards).
template <typename Bytes>
void negate_twos(Bytes& bytes) {
    // The initial carry is the "add one". For 00 01 (256) the first byte gives FF + 1 = 0x100,
    // which stores 00 and carries 1, and the second gives FE + 1 = FF, so the result is 00 FF, or
    // -256. A carry out of the last byte is dropped, which happens only when all bytes are zero.
    unsigned carry = 1;
    for (auto& b : bytes) {
        // Works on instantiations with either char or uint8_t elements: the inner cast stops sign
        // extension, and the outer one cuts the inverted value back to 8 bits before the carry is
        // added.
        const unsigned v = static_cast<std::uint8_t>(~static_cast<unsigned>(static_cast<std::uint8_t>(b))) + carry;
        b = static_cast<typename Bytes::value_type>(v & 0xFF);
        carry = v >> 8;
    }
}

}  // namespace

Long Long::from_int(std::int64_t v) {
    Long l;
    l.negative = v < 0;
    // Negating in unsigned arithmetic avoids the signed overflow that -v would cause for the
    // minimum int64, whose magnitude 2^63 fits in uint64.
    std::uint64_t mag = l.negative ? (~static_cast<std::uint64_t>(v) + 1) : static_cast<std::uint64_t>(v);
    // Stops once no bits are left, so no high zero byte is stored and 0 yields an empty magnitude.
    while (mag != 0) {
        l.magnitude.push_back(static_cast<std::uint8_t>(mag & 0xFF));
        mag >>= 8;
    }
    return l;
}

// Empty input means zero. The top bit of the last byte is the sign: 00 FF is negative and negates
// to 00 01, giving -256, while FF 00 is positive and strips to FF, giving 255.
Long Long::from_twos_complement(std::string_view le) {
    Long l;
    if (le.empty()) return l;
    l.magnitude.assign(le.begin(), le.end());
    l.negative = (l.magnitude.back() & 0x80) != 0;
    // Negation has to come before stripping, because it can create high zeros: FF FF becomes 01
    // 00, which then strips to 01, for -1.
    if (l.negative) negate_twos(l.magnitude);
    strip_high_zeros(l.magnitude);
    if (l.magnitude.empty()) l.negative = false;
    return l;
}

// Yields the shortest encoding that still shows the right sign; zero gives an empty string. It
// works on a copy, so the Long itself keeps any high zero bytes.
std::string Long::to_twos_complement() const {
    std::string out;
    if (magnitude.empty()) return out;
    out.assign(magnitude.begin(), magnitude.end());
    // Callers may build a Long by hand: ignore high zero bytes.
    while (!out.empty() && out.back() == 0) out.pop_back();
    if (out.empty()) return out;
    // A magnitude with its top bit set would read back with the wrong sign, so +128 (80) is
    // widened to 80 00. The exception is a negative value whose top byte is 0x80 with zeros below:
    // -128 negates from 80 to 80 and needs no extra byte. By contrast -129 (81) is widened to 81
    // 00 and negates to 7F FF.
    if (static_cast<std::uint8_t>(out.back()) & 0x80) {
        bool min_power = negative && static_cast<std::uint8_t>(out.back()) == 0x80;
        for (std::size_t i = 0; min_power && i + 1 < out.size(); ++i) min_power = out[i] == 0;
        if (!min_power) out.push_back(0);
    }
    if (negative) negate_twos(out);
    return out;
}

// Returns nullopt when the value lies outside the int64 range. High zero bytes are skipped first,
// so a padded magnitude is judged by its value and not by its length.
std::optional<std::int64_t> Long::to_int64() const {
    std::size_t n = magnitude.size();
    while (n > 0 && magnitude[n - 1] == 0) --n;
    if (n > 8) return std::nullopt;
    std::uint64_t mag = 0;
    // Runs from the most significant byte down, so 00 01 builds 1 and then 256. The limit of 8
    // bytes above means the shift cannot push out set bits.
    for (std::size_t i = n; i-- > 0;) mag = (mag << 8) | magnitude[i];
    if (!negative) {
        if (mag > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(mag);
    }
    // The negative side reaches one further than the positive side: a magnitude of exactly 2^63 is
    // accepted and maps to the minimum int64. A negative zero simply gives 0.
    if (mag > (std::uint64_t{1} << 63)) return std::nullopt;
    return static_cast<std::int64_t>(~mag + 1);
}

// ---------------------------------------------------------------------------------------------
// The value tree

std::string_view marshal_kind_name(MarshalKind kind) {
    switch (kind) {
        case MarshalKind::None: return "None";
        case MarshalKind::Bool: return "Bool";
        case MarshalKind::Int: return "Int";
        case MarshalKind::Long: return "Long";
        case MarshalKind::Float: return "Float";
        case MarshalKind::Bytes: return "Bytes";
        case MarshalKind::String: return "String";
        case MarshalKind::Tuple: return "Tuple";
        case MarshalKind::List: return "List";
        case MarshalKind::Dict: return "Dict";
        case MarshalKind::Global: return "Global";
        case MarshalKind::Instance: return "Instance";
        case MarshalKind::Object: return "Object";
        case MarshalKind::Callback: return "Callback";
    }
    return "?";
}

namespace {

bool items_equal(const std::vector<MarshalValue>& a, const std::vector<MarshalValue>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!(a[i] == b[i])) return false;
    }
    return true;
}

// Pairs are matched by position, so two dicts with the same entries in a different order compare
// unequal.
bool pairs_equal(const std::vector<DictPair>& a, const std::vector<DictPair>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!(a[i] == b[i])) return false;
    }
    return true;
}

}  // namespace

bool operator==(const DictPair& a, const DictPair& b) {
    return a.key == b.key && a.value == b.value;
}

// The kind check comes first because the cases below dereference get_if on both sides for a's
// kind. Different kinds are therefore never equal, even when they hold the same number, such as an
// Int 5 and a Long 5.
bool operator==(const MarshalValue& a, const MarshalValue& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case MarshalKind::None:
            return true;
        case MarshalKind::Bool:
            return a.get_if<Bool>()->value == b.get_if<Bool>()->value;
        case MarshalKind::Int:
            return a.get_if<Int>()->value == b.get_if<Int>()->value;
        case MarshalKind::Long: {
            // Compare normalised: a hand-built Long may carry high zero bytes or a negative zero.
            const Long& x = *a.get_if<Long>();
            const Long& y = *b.get_if<Long>();
            return x.to_twos_complement() == y.to_twos_complement();
        }
        case MarshalKind::Float:
            // Compares bit patterns, not numeric values: a NaN equals a NaN with the same bits,
            // and 0.0 differs from -0.0.
            return std::bit_cast<std::uint64_t>(a.get_if<Float>()->value) ==
                   std::bit_cast<std::uint64_t>(b.get_if<Float>()->value);
        case MarshalKind::Bytes:
            return a.get_if<Bytes>()->data == b.get_if<Bytes>()->data;
        case MarshalKind::String:
            return a.get_if<String>()->text == b.get_if<String>()->text;
        case MarshalKind::Tuple:
            return items_equal(a.get_if<Tuple>()->items, b.get_if<Tuple>()->items);
        case MarshalKind::List:
            return items_equal(a.get_if<List>()->items, b.get_if<List>()->items);
        case MarshalKind::Dict:
            return pairs_equal(a.get_if<Dict>()->pairs, b.get_if<Dict>()->pairs);
        case MarshalKind::Global:
            return a.get_if<Global>()->name == b.get_if<Global>()->name;
        case MarshalKind::Instance: {
            const Instance& x = *a.get_if<Instance>();
            const Instance& y = *b.get_if<Instance>();
            return x.name == y.name && x.state == y.state;
        }
        case MarshalKind::Object: {
            const Object& x = *a.get_if<Object>();
            const Object& y = *b.get_if<Object>();
            // The has_value comparison precedes the dereference, so once it holds, testing x.state
            // alone shows whether both states can be read.
            return x.newobj == y.newobj && x.callable == y.callable && x.args == y.args &&
                   x.state.has_value() == y.state.has_value() && (!x.state || *x.state == *y.state) &&
                   items_equal(x.list_items, y.list_items) && pairs_equal(x.dict_items, y.dict_items);
        }
        case MarshalKind::Callback:
            return a.get_if<Callback>()->value == b.get_if<Callback>()->value;
    }
    return false;
}

namespace {

// Declared ahead because debug_items and debug_pairs call it and it calls them in turn.
void debug_into(std::string& out, const MarshalValue& v);

void debug_items(std::string& out, const std::vector<MarshalValue>& items) {
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ", ";
        debug_into(out, items[i]);
    }
}

void debug_pairs(std::string& out, const std::vector<DictPair>& pairs) {
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (i > 0) out += ", ";
        debug_into(out, pairs[i].key);
        out += ": ";
        debug_into(out, pairs[i].value);
    }
}

void debug_into(std::string& out, const MarshalValue& v) {
    switch (v.kind()) {
        case MarshalKind::None:
            out += "None";
            return;
        case MarshalKind::Bool:
            out += v.get_if<Bool>()->value ? "Bool(true)" : "Bool(false)";
            return;
        case MarshalKind::Int:
            out += "Int(" + std::to_string(v.get_if<Int>()->value) + ")";
            return;
        case MarshalKind::Long: {
            const Long& l = *v.get_if<Long>();
            out += "Long(";
            if (auto small = l.to_int64()) {
                out += std::to_string(*small);
            } else {
                static constexpr char kHex[] = "0123456789abcdef";
                out += l.negative ? "-0x" : "0x";
                // Reached only for values outside int64. Bytes are written from the most
                // significant down with two digits apiece, so 2^64 prints as 0x010000000000000000,
                // and high zero bytes in a hand-built magnitude show as well.
                for (std::size_t i = l.magnitude.size(); i-- > 0;) {
                    out.push_back(kHex[l.magnitude[i] >> 4]);
                    out.push_back(kHex[l.magnitude[i] & 15]);
                }
            }
            out += ")";
            return;
        }
        case MarshalKind::Float: {
            char buf[64];
            // 17 significant digits are enough to tell any two finite doubles apart, at the price
            // of output like 0.10000000000000001 for 0.1. The longest result is about half the
            // buffer.
            std::snprintf(buf, sizeof buf, "Float(%.17g)", v.get_if<Float>()->value);
            out += buf;
            return;
        }
        case MarshalKind::Bytes:
            out += "Bytes(";
            append_quoted(out, v.get_if<Bytes>()->data);
            out += ")";
            return;
        case MarshalKind::String:
            out += "String(";
            append_quoted(out, v.get_if<String>()->text);
            out += ")";
            return;
        case MarshalKind::Tuple:
            out += "Tuple(";
            debug_items(out, v.get_if<Tuple>()->items);
            out += ")";
            return;
        case MarshalKind::List:
            out += "List[";
            debug_items(out, v.get_if<List>()->items);
            out += "]";
            return;
        case MarshalKind::Dict:
            out += "Dict{";
            debug_pairs(out, v.get_if<Dict>()->pairs);
            out += "}";
            return;
        case MarshalKind::Global:
            out += "Global(";
            append_quoted(out, v.get_if<Global>()->name);
            out += ")";
            return;
        case MarshalKind::Instance: {
            const Instance& i = *v.get_if<Instance>();
            out += "Instance(";
            append_quoted(out, i.name);
            out += ", ";
            debug_into(out, i.state);
            out += ")";
            return;
        }
        case MarshalKind::Object: {
            const Object& o = *v.get_if<Object>();
            out += o.newobj ? "Object(newobj, " : "Object(reduce, ";
            debug_into(out, o.callable);
            out += ", ";
            debug_into(out, o.args);
            out += ", ";
            if (o.state) {
                debug_into(out, *o.state);
            } else {
                // The dash marks an absent state, which keeps it distinct from a state that is
                // present and holds None.
                out += "-";
            }
            out += ", [";
            debug_items(out, o.list_items);
            out += "], {";
            debug_pairs(out, o.dict_items);
            out += "})";
            return;
        }
        case MarshalKind::Callback:
            out += "Callback(";
            debug_into(out, v.get_if<Callback>()->value);
            out += ")";
            return;
    }
}

}  // namespace

std::string marshal_debug_string(const MarshalValue& value) {
    std::string out;
    debug_into(out, value);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Adler-32

std::uint32_t adler32(std::string_view bytes) {
    constexpr std::uint32_t kMod = 65521;
    // Lets the modulo wait until the end of a chunk. At 5552 the bound comes to 3930857640 +
    // 363832560 = 4294690200, just under 2^32; one byte more would exceed it. It is also 347 * 16,
    // so a full chunk leaves no tail for the scalar loop in the SSE2 build.
    constexpr std::size_t kChunk = 5552;  // largest n with 255n(n+1)/2 + (n+1)(kMod-1) < 2^32
    std::uint32_t a = 1, b = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t n = bytes.size();
    while (n > 0) {
        std::size_t k = n < kChunk ? n : kChunk;
        n -= k;
#if defined(__SSE2__)
        // 16 bytes at a time: a grows by their sum, b by 16 a plus their sum weighted 16..1.
        if (k >= 16) {
            const __m128i zero = _mm_setzero_si128();
            // Within a block the first byte is counted in b 16 times and the last one once, so the
            // weights fall in memory order.
            const __m128i weights_hi = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
            const __m128i weights_lo = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
            __m128i va = _mm_setzero_si128();  // sums of the blocks' bytes (two 64-bit lanes)
            __m128i vb = _mm_setzero_si128();  // weighted sums (four 32-bit lanes)
            std::uint32_t blocks = 0;
            const std::uint32_t a0 = a;
            std::uint32_t prefix = 0;  // sum over blocks of the byte sums of all earlier blocks
            while (k >= 16) {
                const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                // The difference against zero adds up the bytes of the two 8-byte halves
                // separately; the next statement joins the halves.
                const __m128i sum = _mm_sad_epu8(d, zero);
                const std::uint32_t s = static_cast<std::uint32_t>(_mm_cvtsi128_si32(sum)) +
                                        static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(sum, 8)));
                // Must run before va takes in this block, since only earlier bytes raise the a
                // that this block starts from, and they do so for 16 steps. For two blocks of
                // ones, prefix gains 0 and then 16 * 16 = 256.
                prefix += static_cast<std::uint32_t>(_mm_cvtsi128_si32(va)) * 16;
                va = _mm_add_epi32(va, _mm_cvtsi32_si128(static_cast<int>(s)));
                // Unpacking with zero widens the bytes to 16 bits, then madd multiplies by the
                // weights and adds neighbouring products into 32-bit lanes.
                vb = _mm_add_epi32(vb, _mm_madd_epi16(_mm_unpacklo_epi8(d, zero), weights_hi));
                vb = _mm_add_epi32(vb, _mm_madd_epi16(_mm_unpackhi_epi8(d, zero), weights_lo));
                ++blocks;
                p += 16;
                k -= 16;
            }
            alignas(16) std::uint32_t lanes[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(lanes), vb);
            const std::uint32_t weighted = lanes[0] + lanes[1] + lanes[2] + lanes[3];
            const std::uint32_t sums = static_cast<std::uint32_t>(_mm_cvtsi128_si32(va));
            // Adds what the scalar loop would have added to b. For 32 bytes of value 1 with a0 = 1
            // that is 32 + 256 + 272 = 560, the same as summing a from 2 to 33.
            b += 16 * blocks * a0 + prefix + weighted;
            a += sums;
        }
#endif
        // Handles the bytes left after the 16-byte blocks, or the whole chunk when SSE2 is not
        // compiled in. p and k were already moved past the blocks, so both builds give the same
        // checksum.
        for (std::size_t i = 0; i < k; ++i) {
            a += p[i];
            b += a;
        }
        p += k;
        // Both sums must be below kMod before the next chunk, as the kChunk bound assumes that; it
        // also makes them fit the 16-bit halves of the result.
        a %= kMod;
        b %= kMod;
    }
    return (b << 16) | a;
}

}  // namespace tavrik::gamesettings
