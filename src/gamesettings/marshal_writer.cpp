// The writer of the game's settings format: one canonical form per value.
//
// Two passes over the tree: the first adds up the size of the encoding (and checks the depth),
// the second writes into a buffer of exactly that size. A bounded encode thus refuses a tree
// that is too large before writing anything.

#include <bit>
#include <algorithm>
#include <cstring>
#include <limits>

#include "gamesettings/marshal.h"
#include "gamesettings/marshal_internal.h"

namespace tavrik::gamesettings {

static_assert(std::endian::native == std::endian::little, "the codec copies little-endian numbers as they are");

namespace {

using namespace detail;

constexpr std::size_t length_size(std::size_t n) {
    return n <= 254 ? 1 : 5;
}

std::size_t int_size(std::int64_t i) {
    if (i >= -1 && i <= 1) return 1;
    if (i >= -128 && i <= 127) return 2;
    if (i >= -32768 && i <= 32767) return 3;
    if (i >= std::numeric_limits<std::int32_t>::min() && i <= std::numeric_limits<std::int32_t>::max()) return 5;
    return 9;
}

std::size_t bytes_form_size(std::size_t n) {
    return n == 0 ? 1 : n == 1 ? 2 : 1 + length_size(n) + n;
}

std::size_t tuple_header_size(std::size_t n) {
    return n <= 2 ? 1 : 1 + length_size(n);
}

// The shortest two's-complement length of a Long (without building it).
std::size_t long_payload_size(const Long& l) {
    std::size_t n = l.magnitude.size();
    while (n > 0 && l.magnitude[n - 1] == 0) --n;
    if (n == 0) return 0;
    if (l.magnitude[n - 1] & 0x80) {
        bool min_power = l.negative && l.magnitude[n - 1] == 0x80;
        for (std::size_t i = 0; min_power && i + 1 < n; ++i) min_power = l.magnitude[i] == 0;
        if (!min_power) ++n;
    }
    return n;
}

// First pass: the size of the encoding; false when deeper than the limit.
bool size_of(const MarshalValue& v, int depth, std::size_t& total);

bool size_of_items(const std::vector<MarshalValue>& items, int depth, std::size_t& total) {
    for (const auto& item : items) {
        if (!size_of(item, depth, total)) return false;
    }
    return true;
}

bool size_of_pairs(const std::vector<DictPair>& pairs, int depth, std::size_t& total) {
    for (const auto& p : pairs) {
        if (!size_of(p.key, depth, total) || !size_of(p.value, depth, total)) return false;
    }
    return true;
}

bool size_of(const MarshalValue& v, int depth, std::size_t& total) {
    if (depth > kMaxMarshalDepth) return false;
    switch (v.kind()) {
        case MarshalKind::None:
        case MarshalKind::Bool:
            total += 1;
            return true;
        case MarshalKind::Int:
            total += int_size(v.get_if<Int>()->value);
            return true;
        case MarshalKind::Float:
            total += v.get_if<Float>()->value == 0.0 ? 1 : 9;
            return true;
        case MarshalKind::Long: {
            const std::size_t n = long_payload_size(*v.get_if<Long>());
            total += 1 + length_size(n) + n;
            return true;
        }
        case MarshalKind::Bytes:
            total += bytes_form_size(v.get_if<Bytes>()->data.size());
            return true;
        case MarshalKind::String: {
            const std::size_t n = v.get_if<String>()->text.size();
            total += n == 0 ? 1 : 1 + length_size(n) + n;
            return true;
        }
        case MarshalKind::Global: {
            const std::size_t n = v.get_if<Global>()->name.size();
            total += 1 + length_size(n) + n;
            return true;
        }
        case MarshalKind::Tuple: {
            const auto& items = v.get_if<Tuple>()->items;
            total += tuple_header_size(items.size());
            return size_of_items(items, depth + 1, total);
        }
        case MarshalKind::List: {
            const auto& items = v.get_if<List>()->items;
            total += items.size() <= 1 ? 1 : 1 + length_size(items.size());
            return size_of_items(items, depth + 1, total);
        }
        case MarshalKind::Dict: {
            const auto& pairs = v.get_if<Dict>()->pairs;
            total += 1 + length_size(pairs.size());
            return size_of_pairs(pairs, depth + 1, total);
        }
        case MarshalKind::Instance: {
            const Instance& i = *v.get_if<Instance>();
            total += 1 + bytes_form_size(i.name.size());
            return size_of(i.state, depth + 1, total);
        }
        case MarshalKind::Object: {
            const Object& o = *v.get_if<Object>();
            // The opcode, the tuple (one level deeper, its items another), the runs and two MARKs.
            const std::size_t fields = (o.newobj ? 1 : 2) + (o.state ? 1 : 0);
            total += 1 + tuple_header_size(fields) + 2;
            if (depth + 1 > kMaxMarshalDepth) return false;
            if (!o.newobj && !size_of(o.callable, depth + 2, total)) return false;
            if (!size_of(o.args, depth + 2, total)) return false;
            if (o.state && !size_of(*o.state, depth + 2, total)) return false;
            return size_of_items(o.list_items, depth + 1, total) && size_of_pairs(o.dict_items, depth + 1, total);
        }
        case MarshalKind::Callback:
            total += 1;
            return size_of(v.get_if<Callback>()->value, depth + 1, total);
    }
    return true;
}

// Writes at p, up to limit. value() is false when the tree is deeper than size_of allows or
// its encoding does not fit before limit (what is written is then of no use).
class Writer {
public:
    Writer(char* p, char* limit) : p_(p), limit_(limit) {}
    char* end() const { return p_; }

    bool value(const MarshalValue& v, int depth);

private:
    void byte(std::uint8_t b) { *p_++ = static_cast<char>(b); }
    void raw(const void* src, std::size_t n) {
        std::memcpy(p_, src, n);
        p_ += n;
    }
    void length(std::size_t n) {
        if (n <= 254) {
            byte(static_cast<std::uint8_t>(n));
        } else {
            byte(0xFF);
            const auto v = static_cast<std::uint32_t>(n);
            raw(&v, 4);
        }
    }
    void bytes_form(std::string_view data) {
        if (data.empty()) {
            byte(kStrEmpty);
        } else if (data.size() == 1) {
            byte(kStrChar);
            byte(static_cast<std::uint8_t>(data[0]));
        } else {
            byte(kBuffer);
            length(data.size());
            raw(data.data(), data.size());
        }
    }
    void tuple_header(std::size_t n) {
        switch (n) {
            case 0: byte(kTuple0); break;
            case 1: byte(kTuple1); break;
            case 2: byte(kTuple2); break;
            default:
                byte(kTuple);
                length(n);
        }
    }
    bool items(const std::vector<MarshalValue>& items, int depth) {
        for (const auto& item : items) {
            if (!value(item, depth)) return false;
        }
        return true;
    }
    // Room for n more bytes.
    bool room(std::size_t n) const { return static_cast<std::size_t>(limit_ - p_) >= n; }

    char* p_;
    char* limit_;
};

// The most bytes a value writes besides its payload: an opcode, a 5-byte length or a 64-bit
// number, and a nested length (an instance's name).
constexpr std::size_t kMaxOverhead = 16;

bool Writer::value(const MarshalValue& v, int depth) {
    if (depth > kMaxMarshalDepth || !room(kMaxOverhead)) return false;
    switch (v.kind()) {
        case MarshalKind::None:
            byte(kNone);
            return true;
        case MarshalKind::Bool:
            byte(v.get_if<Bool>()->value ? kTrue : kFalse);
            return true;
        case MarshalKind::Int: {
            const std::int64_t i = v.get_if<Int>()->value;
            if (i >= -1 && i <= 1) {
                byte(static_cast<std::uint8_t>(kInt0 + i));
            } else if (i >= -128 && i <= 127) {
                byte(kInt8);
                byte(static_cast<std::uint8_t>(static_cast<std::int8_t>(i)));
            } else if (i >= -32768 && i <= 32767) {
                byte(kInt16);
                const auto x = static_cast<std::int16_t>(i);
                raw(&x, 2);
            } else if (i >= std::numeric_limits<std::int32_t>::min() && i <= std::numeric_limits<std::int32_t>::max()) {
                byte(kInt32);
                const auto x = static_cast<std::int32_t>(i);
                raw(&x, 4);
            } else {
                byte(kInt64);
                raw(&i, 8);
            }
            return true;
        }
        case MarshalKind::Float: {
            const double f = v.get_if<Float>()->value;
            if (f == 0.0) {
                byte(kFloat0);
            } else {
                byte(kFloat);
                raw(&f, 8);
            }
            return true;
        }
        case MarshalKind::Long: {
            const std::string bytes = v.get_if<Long>()->to_twos_complement();
            if (!room(kMaxOverhead + bytes.size())) return false;
            byte(kLong);
            length(bytes.size());
            raw(bytes.data(), bytes.size());
            return true;
        }
        case MarshalKind::Bytes: {
            const std::string& data = v.get_if<Bytes>()->data;
            if (!room(kMaxOverhead + data.size())) return false;
            bytes_form(data);
            return true;
        }
        case MarshalKind::String: {
            const std::string& text = v.get_if<String>()->text;
            if (!room(kMaxOverhead + text.size())) return false;
            if (text.empty()) {
                byte(kUnicode0);
            } else {
                byte(kUtf8);
                length(text.size());
                raw(text.data(), text.size());
            }
            return true;
        }
        case MarshalKind::Tuple: {
            const auto& t = v.get_if<Tuple>()->items;
            tuple_header(t.size());
            return items(t, depth + 1);
        }
        case MarshalKind::List: {
            const auto& l = v.get_if<List>()->items;
            if (l.empty()) {
                byte(kList0);
            } else if (l.size() == 1) {
                byte(kList1);
            } else {
                byte(kList);
                length(l.size());
            }
            return items(l, depth + 1);
        }
        case MarshalKind::Dict: {
            const auto& pairs = v.get_if<Dict>()->pairs;
            byte(kDict);
            length(pairs.size());
            for (const auto& p : pairs) {
                if (!value(p.value, depth + 1) || !value(p.key, depth + 1)) return false;
            }
            return true;
        }
        case MarshalKind::Global: {
            const std::string& name = v.get_if<Global>()->name;
            if (!room(kMaxOverhead + name.size())) return false;
            byte(kGlobal);
            length(name.size());
            raw(name.data(), name.size());
            return true;
        }
        case MarshalKind::Instance: {
            const Instance& i = *v.get_if<Instance>();
            if (!room(kMaxOverhead + i.name.size())) return false;
            byte(kInstance);
            bytes_form(i.name);
            return value(i.state, depth + 1);
        }
        case MarshalKind::Object: {
            const Object& o = *v.get_if<Object>();
            // NEWOBJ: a tuple of args and state; REDUCE: of callable, args and state.
            if (depth + 1 > kMaxMarshalDepth) return false;
            byte(o.newobj ? kNewObj : kReduce);
            tuple_header((o.newobj ? 1 : 2) + (o.state ? 1 : 0));
            if (!o.newobj && !value(o.callable, depth + 2)) return false;
            if (!value(o.args, depth + 2)) return false;
            if (o.state && !value(*o.state, depth + 2)) return false;
            if (!items(o.list_items, depth + 1) || !room(1)) return false;
            byte(kMark);
            for (const auto& p : o.dict_items) {
                if (!value(p.key, depth + 1) || !value(p.value, depth + 1)) return false;
            }
            if (!room(1)) return false;
            byte(kMark);
            return true;
        }
        case MarshalKind::Callback:
            byte(kCallback);
            return value(v.get_if<Callback>()->value, depth + 1);
    }
    return true;
}

}  // namespace

namespace detail {

namespace {

// Writes the header and the tree into a buffer of capacity bytes; the size written, or 0 when
// it did not fit (or the tree is too deep).
std::size_t write_stream(char* buf, std::size_t capacity, const MarshalValue& value, MarshalEncodeOptions options) {
    const std::size_t header = (options.mode != 0 ? 2 : 5) + (options.checksum ? 5 : 0);
    if (capacity < header) return 0;
    char* p = buf;
    if (options.mode != 0) {
        *p++ = static_cast<char>(0x7D);
        *p++ = static_cast<char>(options.mode);
    } else {
        std::memcpy(p, "\x7E\0\0\0\0", 5);
        p += 5;
    }
    char* sum_at = nullptr;
    if (options.checksum) {
        *p++ = static_cast<char>(kCrcCheck);
        sum_at = p;
        p += 4;
    }
    Writer w(p, buf + capacity);
    if (!w.value(value, 1)) return 0;
    if (sum_at) {
        const std::uint32_t sum = adler32(std::string_view(sum_at + 4, static_cast<std::size_t>(w.end() - (sum_at + 4))));
        std::memcpy(sum_at, &sum, 4);
    }
    return static_cast<std::size_t>(w.end() - buf);
}

}  // namespace

std::expected<std::string, EncodeFailure> marshal_encode_bounded(const MarshalValue& value,
                                                                 MarshalEncodeOptions options, std::size_t max_size,
                                                                 std::size_t size_hint) {
    std::string out;
    // With a hint, one pass into a buffer of that size (at most max_size): it holds the usual
    // result, and any result it does not hold is encoded again the exact way below.
    if (size_hint != 0) {
        const std::size_t capacity = std::min(size_hint, max_size);
        // (The callback returns the size it wrote: some library versions pass the capacity as n.)
        out.resize_and_overwrite(capacity, [&](char* buf, std::size_t) {
            return write_stream(buf, capacity, value, options);
        });
        if (!out.empty()) return out;
    }
    // Two passes: the exact size (which also checks the depth), then a buffer of that size.
    const std::size_t header = (options.mode != 0 ? 2 : 5) + (options.checksum ? 5 : 0);
    std::size_t body = 0;
    if (!size_of(value, 1, body)) return std::unexpected(EncodeFailure{});
    if (header + body > max_size) {
        EncodeFailure failure;
        failure.too_large = true;
        return std::unexpected(failure);
    }
    const std::size_t size = header + body;
    // The writer asks for kMaxOverhead bytes of room before each value, so the buffer has that
    // much beyond the size.
    out.resize_and_overwrite(size + kMaxOverhead, [&](char* buf, std::size_t) {
        return write_stream(buf, size + kMaxOverhead, value, options);
    });
    return out;
}

}  // namespace detail

std::expected<std::string, MarshalError> marshal_encode(const MarshalValue& value, MarshalEncodeOptions options) {
    auto encoded = detail::marshal_encode_bounded(value, options, std::numeric_limits<std::size_t>::max());
    if (!encoded) return std::unexpected(encoded.error().error);
    return std::move(*encoded);
}

}  // namespace tavrik::gamesettings
