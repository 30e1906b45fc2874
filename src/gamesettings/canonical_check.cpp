// A one-pass check that a stream is already in the writer's canonical form and would be read
// whole by the reader: the category merge verifies its own output with it instead of decoding
// and encoding that output again, and falls back to doing exactly that whenever the check does
// not say yes.

#include <cstring>
#include <limits>

#include "gamesettings/marshal.h"
#include "gamesettings/marshal_internal.h"
#include "gamesettings/text.h"

namespace tavrik::gamesettings::detail {

namespace {

class CanonicalCheck {
public:
    CanonicalCheck(std::string_view in, std::size_t pos)
        : in_(in), p_(reinterpret_cast<const unsigned char*>(in.data())), pos_(pos) {}

    // One value at the reader's depth; charges what the reader would charge for it.
    bool value(int depth);
    bool at_end() const { return pos_ == in_.size(); }

private:
    std::size_t left() const { return in_.size() - pos_; }
    bool charge(std::uint64_t nodes, std::uint64_t bytes) {
        nodes_ += nodes;
        bytes_ += bytes;
        return nodes_ <= kMaxDecodedNodes && bytes_ <= kMaxDecodedBytes;
    }
    // A length in its canonical encoding (one byte up to 254, else 0xFF and 32 bits).
    bool length(std::size_t& n) {
        if (left() < 1) return false;
        const std::uint8_t b = p_[pos_++];
        if (b != 0xFF) {
            n = b;
            return true;
        }
        if (left() < 4) return false;
        std::uint32_t v;
        std::memcpy(&v, p_ + pos_, 4);
        pos_ += 4;
        if (v < 255 || v > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) return false;
        n = v;
        return true;
    }
    template <typename T>
    bool fixed(T& out) {
        if (left() < sizeof(T)) return false;
        std::memcpy(&out, p_ + pos_, sizeof(T));
        pos_ += sizeof(T);
        return true;
    }
    bool payload(std::size_t n, std::string_view& out) {
        if (left() < n) return false;
        out = in_.substr(pos_, n);
        pos_ += n;
        return true;
    }
    bool items(int depth, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            if (!value(depth)) return false;
        }
        return true;
    }

    std::string_view in_;
    const unsigned char* p_;
    std::size_t pos_;
    std::uint64_t nodes_ = 0;
    std::uint64_t bytes_ = 0;
};

bool CanonicalCheck::value(int depth) {
    if (depth > kMaxMarshalDepth || left() < 1) return false;
    const std::uint8_t op = p_[pos_++];  // flag bits are never canonical: they fall to default
    switch (op) {
        case 1:   // NONE
        case 31:  // TRUE
        case 32:  // FALSE
        case 7:   // INT_N1
        case 8:   // INT_0
        case 9:   // INT_1
        case 11:  // FLOAT_0
        case 14:  // STR_EMPTY
        case 36:  // TUPLE0
        case 38:  // LIST0
        case 40:  // UNICODE_0
            return charge(1, 0);
        case 6: {  // INT8, not -1..1
            std::int8_t v;
            return fixed(v) && (v < -1 || v > 1) && charge(1, 0);
        }
        case 5: {  // INT16, not an INT8
            std::int16_t v;
            return fixed(v) && (v < -128 || v > 127) && charge(1, 0);
        }
        case 4: {  // INT32, not an INT16
            std::int32_t v;
            return fixed(v) && (v < -32768 || v > 32767) && charge(1, 0);
        }
        case 3: {  // INT64, not an INT32
            std::int64_t v;
            return fixed(v) &&
                   (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) &&
                   charge(1, 0);
        }
        case 10: {  // FLOAT, not zero
            double v;
            return fixed(v) && v != 0.0 && charge(1, 0);
        }
        case 15:  // STR_CHAR
            return left() >= 1 && (++pos_, charge(1, 1));
        case 19: {  // BUFFER, two bytes or more
            std::size_t n;
            std::string_view data;
            return length(n) && n >= 2 && payload(n, data) && charge(1, n);
        }
        case 46: {  // UTF8, not empty, valid
            std::size_t n;
            std::string_view text;
            return length(n) && n >= 1 && payload(n, text) && is_valid_utf8(text) && charge(1, n);
        }
        case 2: {  // GLOBAL, valid
            std::size_t n;
            std::string_view text;
            return length(n) && payload(n, text) && is_valid_utf8(text) && charge(1, n);
        }
        case 47: {  // LONG, the shortest two's complement
            std::size_t n;
            std::string_view data;
            if (!length(n) || !payload(n, data) || !charge(1, n)) return false;
            if (n == 0) return true;
            const auto last = static_cast<std::uint8_t>(data[n - 1]);
            if (n == 1) return last != 0;
            const bool prev_top = (static_cast<std::uint8_t>(data[n - 2]) & 0x80) != 0;
            return !((last == 0x00 && !prev_top) || (last == 0xFF && prev_top));
        }
        case 37:  // TUPLE1
        case 39:  // LIST1
            return charge(1, 0) && items(depth + 1, 1);
        case 44:  // TUPLE2
            return charge(1, 0) && items(depth + 1, 2);
        case 20:    // TUPLE, three or more
        case 21: {  // LIST, two or more
            std::size_t n;
            return length(n) && n >= (op == 20 ? 3u : 2u) && n <= left() && charge(1, 0) && items(depth + 1, n);
        }
        case 22: {  // DICT
            std::size_t n;
            return length(n) && 2 * n <= left() && charge(1, 0) && items(depth + 1, 2 * n);
        }
        case 23: {  // INSTANCE: the name in its Bytes form, UTF-8 (read as it is); then the state
            if (depth + 1 > kMaxMarshalDepth || left() < 1) return false;
            const std::uint8_t form = p_[pos_++];
            std::size_t n = 0;
            std::string_view name;
            if (form == 15) {
                n = 1;
            } else if (form == 19) {
                if (!length(n) || n < 2) return false;
            } else if (form != 14) {
                return false;
            }
            if (!payload(n, name) || !is_valid_utf8(name)) return false;
            // The reader charges the instance, the name's node, and the name's text again.
            return charge(2, 2 * n) && value(depth + 1);
        }
        case 25:  // CALLBACK
            return charge(1, 0) && value(depth + 1);
        case 34:    // REDUCE: a tuple of (callable, args) or (callable, args, state)
        case 35: {  // NEWOBJ: a tuple of (args) or (args, state)
            const bool newobj = op == 35;
            if (!charge(newobj ? 2 : 1, 0)) return false;
            const int payload_depth = depth + 1;
            if (payload_depth > kMaxMarshalDepth || left() < 1) return false;
            const std::uint8_t form = p_[pos_++];
            std::size_t n;
            if (form == 37 && newobj) {
                n = 1;
            } else if (form == 44) {
                n = 2;
            } else if (form == 20 && !newobj) {
                if (!length(n) || n != 3) return false;
            } else {
                return false;
            }
            if (!charge(1, 0) || !items(payload_depth + 1, n)) return false;
            // Only objects without runs: two MARKs.
            if (left() < 2 || p_[pos_] != 45 || p_[pos_ + 1] != 45) return false;
            pos_ += 2;
            return true;
        }
        default:
            return false;
    }
}

}  // namespace

bool is_canonical_stream(std::string_view bytes, MarshalEncodeOptions options) {
    std::size_t pos;
    if (options.mode != 0) {
        if (bytes.size() < 2 || bytes[0] != '\x7D' || static_cast<std::uint8_t>(bytes[1]) != options.mode) return false;
        pos = 2;
    } else {
        if (bytes.size() < 5 || bytes.substr(0, 5) != std::string_view("\x7E\0\0\0\0", 5)) return false;
        pos = 5;
    }
    int depth = 1;
    if (options.checksum) {
        if (bytes.size() < pos + 5 || bytes[pos] != '\x1C') return false;
        std::uint32_t expected;
        std::memcpy(&expected, bytes.data() + pos + 1, 4);
        pos += 5;
        // The value runs to the end of the input, so both header forms sum the same bytes.
        if (adler32(bytes.substr(pos)) != expected) return false;
        depth = 2;
    }
    return is_canonical_value(bytes, pos, depth);
}

bool is_canonical_value(std::string_view bytes, std::size_t pos, int depth) {
    CanonicalCheck check(bytes, pos);
    return check.value(depth) && check.at_end();
}

}  // namespace tavrik::gamesettings::detail
