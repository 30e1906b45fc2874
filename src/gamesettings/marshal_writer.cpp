// The writer of the game's settings format: one canonical form per value.

#include <bit>
#include <cstring>
#include <limits>

#include "gamesettings/marshal.h"
#include "gamesettings/marshal_internal.h"

namespace tavrik::gamesettings {

static_assert(std::endian::native == std::endian::little, "the codec copies little-endian numbers as they are");

namespace {

class Writer {
public:
    explicit Writer(std::size_t max_size) : max_size_(max_size) {}

    std::string out;
    bool too_large = false;

    bool value(const MarshalValue& v, int depth);

private:
    void byte(std::uint8_t b) { out.push_back(static_cast<char>(b)); }
    void raw(const void* p, std::size_t n) { out.append(static_cast<const char*>(p), n); }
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
            byte(14);  // STR_EMPTY
        } else if (data.size() == 1) {
            byte(15);  // STR_CHAR
            byte(static_cast<std::uint8_t>(data[0]));
        } else {
            byte(19);  // BUFFER
            length(data.size());
            raw(data.data(), data.size());
        }
    }
    bool items(const std::vector<MarshalValue>& items, int depth) {
        for (const auto& item : items) {
            if (!value(item, depth)) return false;
        }
        return true;
    }
    // A Tuple of the given values at the given depth (the values one level deeper).
    bool tuple_of(std::initializer_list<const MarshalValue*> values, int depth) {
        if (depth > kMaxMarshalDepth) return false;
        switch (values.size()) {
            case 0: byte(36); break;
            case 1: byte(37); break;
            case 2: byte(44); break;
            default:
                byte(20);
                length(values.size());
        }
        for (const MarshalValue* v : values) {
            if (!value(*v, depth + 1)) return false;
        }
        return true;
    }
    bool check_size() {
        if (out.size() > max_size_) {
            too_large = true;
            return false;
        }
        return true;
    }

    std::size_t max_size_;
};

bool Writer::value(const MarshalValue& v, int depth) {
    if (depth > kMaxMarshalDepth) return false;
    if (!check_size()) return false;
    switch (v.kind()) {
        case MarshalKind::None:
            byte(1);
            return true;
        case MarshalKind::Bool:
            byte(v.get_if<Bool>()->value ? 31 : 32);
            return true;
        case MarshalKind::Int: {
            const std::int64_t i = v.get_if<Int>()->value;
            if (i == -1) {
                byte(7);
            } else if (i == 0) {
                byte(8);
            } else if (i == 1) {
                byte(9);
            } else if (i >= -128 && i <= 127) {
                byte(6);
                byte(static_cast<std::uint8_t>(static_cast<std::int8_t>(i)));
            } else if (i >= -32768 && i <= 32767) {
                byte(5);
                const auto x = static_cast<std::int16_t>(i);
                raw(&x, 2);
            } else if (i >= std::numeric_limits<std::int32_t>::min() && i <= std::numeric_limits<std::int32_t>::max()) {
                byte(4);
                const auto x = static_cast<std::int32_t>(i);
                raw(&x, 4);
            } else {
                byte(3);
                raw(&i, 8);
            }
            return true;
        }
        case MarshalKind::Float: {
            const double f = v.get_if<Float>()->value;
            if (f == 0.0) {
                byte(11);
            } else {
                byte(10);
                raw(&f, 8);
            }
            return true;
        }
        case MarshalKind::Long: {
            const std::string bytes = v.get_if<Long>()->to_twos_complement();
            byte(47);
            length(bytes.size());
            raw(bytes.data(), bytes.size());
            return true;
        }
        case MarshalKind::Bytes:
            bytes_form(v.get_if<Bytes>()->data);
            return true;
        case MarshalKind::String: {
            const std::string& text = v.get_if<String>()->text;
            if (text.empty()) {
                byte(40);
            } else {
                byte(46);
                length(text.size());
                raw(text.data(), text.size());
            }
            return true;
        }
        case MarshalKind::Tuple: {
            const auto& t = v.get_if<Tuple>()->items;
            switch (t.size()) {
                case 0: byte(36); break;
                case 1: byte(37); break;
                case 2: byte(44); break;
                default:
                    byte(20);
                    length(t.size());
            }
            return items(t, depth + 1);
        }
        case MarshalKind::List: {
            const auto& l = v.get_if<List>()->items;
            switch (l.size()) {
                case 0: byte(38); break;
                case 1: byte(39); break;
                default:
                    byte(21);
                    length(l.size());
            }
            return items(l, depth + 1);
        }
        case MarshalKind::Dict: {
            const auto& pairs = v.get_if<Dict>()->pairs;
            byte(22);
            length(pairs.size());
            for (const auto& p : pairs) {
                if (!value(p.value, depth + 1) || !value(p.key, depth + 1)) return false;
            }
            return true;
        }
        case MarshalKind::Global: {
            const std::string& name = v.get_if<Global>()->name;
            byte(2);
            length(name.size());
            raw(name.data(), name.size());
            return true;
        }
        case MarshalKind::Instance: {
            const Instance& i = *v.get_if<Instance>();
            byte(23);
            bytes_form(i.name);
            return value(i.state, depth + 1);
        }
        case MarshalKind::Object: {
            const Object& o = *v.get_if<Object>();
            bool ok;
            if (o.newobj) {
                byte(35);
                ok = o.state ? tuple_of({&o.args, &*o.state}, depth + 1) : tuple_of({&o.args}, depth + 1);
            } else {
                byte(34);
                ok = o.state ? tuple_of({&o.callable, &o.args, &*o.state}, depth + 1)
                             : tuple_of({&o.callable, &o.args}, depth + 1);
            }
            if (!ok || !items(o.list_items, depth + 1)) return false;
            byte(45);
            for (const auto& p : o.dict_items) {
                if (!value(p.key, depth + 1) || !value(p.value, depth + 1)) return false;
            }
            byte(45);
            return true;
        }
        case MarshalKind::Callback:
            byte(25);
            return value(v.get_if<Callback>()->value, depth + 1);
    }
    return true;
}

}  // namespace

namespace detail {

std::expected<std::string, EncodeFailure> marshal_encode_bounded(const MarshalValue& value,
                                                                 MarshalEncodeOptions options, std::size_t max_size) {
    Writer w(max_size);
    if (options.mode != 0) {
        w.out.push_back(static_cast<char>(0x7D));
        w.out.push_back(static_cast<char>(options.mode));
    } else {
        w.out.append("\x7E\0\0\0\0", 5);
    }
    std::size_t placeholder = 0;
    if (options.checksum) {
        w.out.push_back(static_cast<char>(0x1C));
        placeholder = w.out.size();
        w.out.append(4, '\0');
    }
    if (!w.value(value, 1)) {
        EncodeFailure failure;
        failure.too_large = w.too_large;
        return std::unexpected(failure);
    }
    if (w.out.size() > max_size) {
        EncodeFailure failure;
        failure.too_large = true;
        return std::unexpected(failure);
    }
    if (options.checksum) {
        const std::uint32_t sum = adler32(std::string_view(w.out).substr(placeholder + 4));
        std::memcpy(w.out.data() + placeholder, &sum, 4);
    }
    return std::move(w.out);
}

}  // namespace detail

std::expected<std::string, MarshalError> marshal_encode(const MarshalValue& value, MarshalEncodeOptions options) {
    auto encoded = detail::marshal_encode_bounded(value, options, std::numeric_limits<std::size_t>::max());
    if (!encoded) return std::unexpected(encoded.error().error);
    return std::move(*encoded);
}

}  // namespace tavrik::gamesettings
