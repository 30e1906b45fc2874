// The reader of the game's settings format.
//
// Values are read straight into their final places (containers reserve their items first), and
// nothing in the tree moves while the stream is read. A shared slot is a pointer to a finished
// value together with the size of its expanded tree (nodes, payload bytes, levels), so storing
// it copies nothing. A reference only charges that size to the decode budget and leaves a
// placeholder; the copies are made once the whole stream has been read and found within budget,
// in the order the references were met (so a copied value never holds an unfilled placeholder).
// The work of a decode is thus linear in its input and its output, and the output is bounded by
// kMaxDecodedNodes, kMaxDecodedBytes and kMaxMarshalDepth. Map-mode checksums after the first
// use checkpointed prefix sums of the input.

#include <algorithm>
#include <bit>
#include <cstring>
#include <deque>
#include <limits>

#include "gamesettings/marshal.h"
#include "gamesettings/marshal_internal.h"
#include "gamesettings/text.h"

namespace tavrik::gamesettings {

static_assert(std::endian::native == std::endian::little, "the codec copies little-endian numbers as they are");

namespace {

using namespace detail;

constexpr std::uint32_t kMod = 65521;
constexpr std::size_t kCheckpointStride = 32;

class SuffixAdler {
public:
    explicit SuffixAdler(std::string_view in) : in_(in) {
        const auto* p = reinterpret_cast<const unsigned char*>(in.data());
        const std::size_t n = in.size();
        s1_.reserve(n / kCheckpointStride + 1);
        t_.reserve(n / kCheckpointStride + 1);
        std::uint64_t s1 = 0, t = 0;
        for (std::size_t k = 0; k < n; ++k) {
            if (k % kCheckpointStride == 0) {
                s1_.push_back(static_cast<std::uint32_t>(s1 % kMod));
                t_.push_back(static_cast<std::uint32_t>(t % kMod));
                s1 %= kMod;
                t %= kMod;
            }
            s1 += p[k];
            t += (k % kMod) * p[k];
        }
        total_s1_ = static_cast<std::uint32_t>(s1 % kMod);
        total_t_ = static_cast<std::uint32_t>(t % kMod);
    }

    std::uint32_t range_to_end(std::size_t s) const {
        const auto* p = reinterpret_cast<const unsigned char*>(in_.data());
        const std::size_t L = in_.size();
        std::uint64_t s1 = 0, t = 0;
        if (s >= L) {
            s1 = total_s1_;
            t = total_t_;
        } else {
            const std::size_t c = s / kCheckpointStride;
            s1 = s1_[c];
            t = t_[c];
            for (std::size_t k = c * kCheckpointStride; k < s; ++k) {
                s1 += p[k];
                t += (k % kMod) * p[k];
            }
            s1 %= kMod;
            t %= kMod;
        }
        const std::uint64_t d1 = (total_s1_ + kMod - s1) % kMod;
        const std::uint64_t dt = (total_t_ + kMod - t) % kMod;
        const std::uint64_t n = (L - (s < L ? s : L)) % kMod;
        const std::uint64_t a = (1 + d1) % kMod;
        const std::uint64_t b = (n + (L % kMod) * d1 % kMod + kMod - dt) % kMod;
        return static_cast<std::uint32_t>((b << 16) | a);
    }

private:
    std::string_view in_;
    std::vector<std::uint32_t> s1_, t_;
    std::uint32_t total_s1_ = 0, total_t_ = 0;
};

// Makes the variant, which holds None, hold a new T, and returns it. (None has nothing to destroy,
// so the variant is built anew over it rather than reset through its dispatch table.)
template <typename T, typename... Args>
T& put(MarshalValue::Variant& v, Args&&... args) {
    std::construct_at(&v, std::in_place_type<T>, std::forward<Args>(args)...);
    return *std::get_if<T>(&v);
}

using Slot = std::ptrdiff_t;  // index in the slot table; -1 for none
constexpr Slot kNoSlot = -1;

// What a shared slot holds: the value (null for None) and the size of its expanded tree.
struct SlotValue {
    const MarshalValue* value = nullptr;
    std::uint64_t nodes = 1;
    std::uint64_t bytes = 0;
    int height = 1;
};

// A copy to make once the stream is read: *dst (a None placeholder) becomes a copy of *src.
struct PendingCopy {
    MarshalValue* dst;
    const MarshalValue* src;
};

class Reader {
public:
    explicit Reader(std::string_view in) : in_(in), p_(reinterpret_cast<const unsigned char*>(in.data())) {}

    std::expected<MarshalDecoded, MarshalError> run();

private:
    // --- failure
    bool fail(MarshalError e) {
        error_ = std::move(e);
        return false;
    }
    bool fail_invalid(std::string_view text) { return fail(MarshalError::invalid(std::string(text))); }
    bool fail_eof() { return fail(MarshalError::eof()); }
    bool fail_budget() { return fail_invalid(kBudgetExceededText); }

    // --- budget
    bool charge(std::uint64_t nodes, std::uint64_t bytes) {
        produced_nodes_ += nodes;
        produced_bytes_ += bytes;
        if (produced_nodes_ > kMaxDecodedNodes || produced_bytes_ > kMaxDecodedBytes) return fail_budget();
        return true;
    }
    std::uint64_t nodes_left() const { return kMaxDecodedNodes - produced_nodes_; }

    // --- primitive reads within the value region
    std::size_t left() const { return end_ - pos_; }
    bool need(std::size_t n) { return n <= left() ? true : fail_eof(); }
    std::uint32_t u32_at(std::size_t at) const {
        std::uint32_t v;
        std::memcpy(&v, p_ + at, 4);
        return v;
    }
    // A length: one byte 0 to 254, or 0xFF and a signed 32-bit number.
    bool read_length(std::int64_t& out) {
        if (pos_ >= end_) return fail_eof();
        const std::uint8_t b = p_[pos_++];
        if (b != 0xFF) {
            out = b;
            return true;
        }
        if (!need(4)) return false;
        out = static_cast<std::int32_t>(u32_at(pos_));
        pos_ += 4;
        return true;
    }
    // A buffer: its length, checked against the bytes left, and the bytes.
    bool read_buffer(std::string_view& out) {
        std::int64_t n;
        if (!read_length(n)) return false;
        if (n < 0) return fail_invalid("negative buffer length");
        if (!need(static_cast<std::size_t>(n))) return false;
        out = in_.substr(pos_, static_cast<std::size_t>(n));
        pos_ += out.size();
        return true;
    }

    // --- shared slots
    bool reserve_slot(Slot& slot) {
        if (map_mode_) {
            if (next_map_ >= map_.size()) return fail_invalid("shared object table overflow");
            slot = map_[next_map_++] - 1;
        } else {
            slot = static_cast<Slot>(slots_.size());
            slots_.emplace_back();
        }
        return true;
    }

    // Reads one value into dst, a None in its final place.
    bool read_value(int depth, MarshalValue& dst);
    bool read_items(int depth, std::vector<MarshalValue>& items, std::size_t n);
    bool read_dict(int depth, Dict& dict, std::size_t n);
    bool read_object(int depth, bool newobj, MarshalValue& dst);
    bool read_instance(int depth, MarshalValue& dst);
    bool read_reference(int depth, MarshalValue& dst);
    bool read_crc(int depth, MarshalValue& dst);
    // A copy of src into dst, made once the stream is read (the caller has charged it).
    bool defer_copy(MarshalValue& dst, const MarshalValue& src) {
        pending_.push_back(PendingCopy{&dst, &src});
        return true;
    }

    std::string_view in_;
    const unsigned char* p_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;  // end of the value region

    bool map_mode_ = false;
    std::vector<std::int32_t> map_;
    std::size_t next_map_ = 0;
    std::vector<SlotValue> slots_;
    // Values read but not part of the tree as they are (class names of INSTANCE, payload tuples
    // of REDUCE and NEWOBJ in their general form, the items of their runs): slots may name them,
    // so they live as long as the decode.
    std::deque<MarshalValue> keep_;
    std::vector<PendingCopy> pending_;

    std::uint64_t produced_nodes_ = 0;
    std::uint64_t produced_bytes_ = 0;
    int deepest_ = 0;  // the deepest level of the value being read, references expanded

    bool crc_met_ = false;
    std::uint32_t crc_expected_ = 0;
    std::size_t crc_start_ = 0;
    std::size_t map_mode_crcs_ = 0;
    std::unique_ptr<SuffixAdler> suffix_adler_;

    MarshalError error_ = MarshalError::eof();
};

bool Reader::read_items(int depth, std::vector<MarshalValue>& items, std::size_t n) {
    // Each item is at least one node: a count past the budget fails before anything is reserved.
    if (n > nodes_left()) return fail_budget();
    items.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (!read_value(depth, items.emplace_back())) return false;
    }
    return true;
}

bool Reader::read_dict(int depth, Dict& dict, std::size_t n) {
    if (2 * n > nodes_left()) return fail_budget();
    dict.pairs.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Each entry is the value first and then its key.
        DictPair& pair = dict.pairs.emplace_back();
        if (!read_value(depth, pair.value)) return false;
        if (!read_value(depth, pair.key)) return false;
    }
    return true;
}

bool Reader::read_value(int depth, MarshalValue& dst) {
    if (depth > kMaxMarshalDepth) return fail(MarshalError::recursion_limit());
    if (pos_ >= end_) return fail_eof();
    const std::uint8_t byte = p_[pos_++];
    const bool shared = (byte & 0x40) != 0;
    const std::uint8_t op = byte & 0x3F;
    auto& v = dst.variant();
    // The size of this value's tree, for its slot: what is charged while it is read.
    const std::uint64_t nodes_before = produced_nodes_;
    const std::uint64_t bytes_before = produced_bytes_;
    const int outer_deepest = deepest_;
    deepest_ = depth;
    Slot slot = kNoSlot;

    switch (op) {
        case kNone:
            if (!charge(1, 0)) return false;
            break;
        case kTrue:
        case kFalse:
            if (!charge(1, 0)) return false;
            put<Bool>(v, Bool{op == kTrue});
            break;
        case kInt64: {
            if (!need(8) || !charge(1, 0)) return false;
            std::int64_t x;
            std::memcpy(&x, p_ + pos_, 8);
            pos_ += 8;
            put<Int>(v, Int{x});
            break;
        }
        case kInt32: {
            if (!need(4) || !charge(1, 0)) return false;
            put<Int>(v, Int{static_cast<std::int32_t>(u32_at(pos_))});
            pos_ += 4;
            break;
        }
        case kInt16: {
            if (!need(2) || !charge(1, 0)) return false;
            put<Int>(v, Int{static_cast<std::int16_t>(p_[pos_] | (p_[pos_ + 1] << 8))});
            pos_ += 2;
            break;
        }
        case kInt8: {
            if (!need(1) || !charge(1, 0)) return false;
            put<Int>(v, Int{static_cast<std::int8_t>(p_[pos_++])});
            break;
        }
        case kIntN1:
        case kInt0:
        case kInt1:
            if (!charge(1, 0)) return false;
            put<Int>(v, Int{static_cast<std::int64_t>(op) - kInt0});
            break;
        case kFloat: {
            if (!need(8) || !charge(1, 0)) return false;
            double x;
            std::memcpy(&x, p_ + pos_, 8);
            pos_ += 8;
            put<Float>(v, Float{x});
            break;
        }
        case kFloat0:
            if (!charge(1, 0)) return false;
            put<Float>(v, Float{0.0});
            break;
        case kComplex:
            return fail(MarshalError::unsupported("TY_COMPLEX"));
        case kPickle:
            return fail(MarshalError::unsupported("TY_PICKLE"));
        case kPickler:
            return fail(MarshalError::unsupported("TY_PICKLER"));
        case kDbRow:
            return fail(MarshalError::unsupported("TY_DBROW"));
        case kWStream:
            return fail(MarshalError::unsupported("TY_WSTREAM"));

        case kGlobal:
        case kStr:
        case kBuffer:
        case kLong: {
            std::string_view data;
            if (!read_buffer(data) || !charge(1, data.size())) return false;
            if (op == kGlobal) {
                if (!detail::is_valid_utf8(data)) return fail_invalid("bad utf-8 in global name");
                put<Global>(v).name.assign(data);
            } else if (op == kLong) {
                put<Long>(v, Long::from_twos_complement(data));
            } else {
                put<Bytes>(v).data.assign(data);
            }
            // These take their slot once the value is read.
            if (shared && !reserve_slot(slot)) return false;
            break;
        }
        case kStrEmpty:
            if (!charge(1, 0)) return false;
            put<Bytes>(v);
            break;
        case kStrChar:
            if (!need(1) || !charge(1, 1)) return false;
            put<Bytes>(v, Bytes{std::string(1, static_cast<char>(p_[pos_++]))});
            break;
        case kStrShort: {
            if (!need(1)) return false;
            const std::size_t len = p_[pos_++];
            if (!need(len) || !charge(1, len)) return false;
            put<Bytes>(v).data.assign(in_.substr(pos_, len));
            pos_ += len;
            break;
        }
        case kStrTable: {
            if (!need(1)) return false;
            const std::uint8_t index = p_[pos_++];
            const auto entry = marshal_string_table_entry(index);
            if (!entry) return fail_invalid("invalid string table index " + std::to_string(index));
            if (!charge(1, entry->size())) return false;
            put<Bytes>(v).data.assign(*entry);
            break;
        }
        case kUnicode: {
            std::int64_t n;
            if (!read_length(n)) return false;
            if (n < 0) return fail_invalid("negative unicode length");
            const auto units = static_cast<std::size_t>(n);
            if (!need(2 * units)) return false;
            // At least one UTF-8 byte per code unit: check that against the budget first.
            if (!charge(1, units)) return false;
            std::string text;
            text.reserve(units);
            if (!detail::append_utf16le_as_utf8(text, in_.substr(pos_, 2 * units))) {
                return fail_invalid("bad utf-16 data");
            }
            pos_ += 2 * units;
            if (!charge(0, text.size() - units)) return false;
            put<String>(v, String{std::move(text)});
            break;
        }
        case kUnicode0:
            if (!charge(1, 0)) return false;
            put<String>(v);
            break;
        case kUnicode1: {
            if (!need(2)) return false;
            const std::uint32_t u = p_[pos_] | (std::uint32_t{p_[pos_ + 1]} << 8);
            pos_ += 2;
            if (u >= 0xD800 && u <= 0xDFFF) return fail_invalid("bad utf-16 code unit");
            std::string text;
            detail::append_code_point(text, u);
            if (!charge(1, text.size())) return false;
            put<String>(v, String{std::move(text)});
            break;
        }
        case kUtf8: {
            std::int64_t n;
            if (!read_length(n)) return false;
            if (n < 0) return fail_invalid("negative utf8 length");
            const auto len = static_cast<std::size_t>(n);
            if (!need(len)) return false;
            const std::string_view text = in_.substr(pos_, len);
            if (!detail::is_valid_utf8(text)) return fail_invalid("bad utf-8 data");
            if (!charge(1, len)) return false;
            put<String>(v).text.assign(text);
            pos_ += len;
            break;
        }

        case kTuple0:
            if (!charge(1, 0)) return false;
            put<Tuple>(v);
            break;
        case kList0:
            if (!charge(1, 0)) return false;
            put<List>(v);
            break;
        case kTuple:
        case kList:
        case kDict: {
            if (shared && !reserve_slot(slot)) return false;
            std::int64_t n;
            if (!read_length(n)) return false;
            if (n < 0) {
                return fail_invalid(op == kTuple  ? "negative tuple length"
                                    : op == kList ? "negative list length"
                                                  : "negative dict length");
            }
            const auto count = static_cast<std::size_t>(n);
            // Every value takes at least one byte.
            if ((op == kDict ? 2 * count : count) > left()) return fail_eof();
            if (!charge(1, 0)) return false;
            if (op == kTuple) {
                if (!read_items(depth + 1, put<Tuple>(v).items, count)) return false;
            } else if (op == kList) {
                if (!read_items(depth + 1, put<List>(v).items, count)) return false;
            } else {
                if (!read_dict(depth + 1, put<Dict>(v), count)) return false;
            }
            break;
        }
        case kTuple1:
        case kTuple2:
        case kList1: {
            if (shared && !reserve_slot(slot)) return false;
            if (!charge(1, 0)) return false;
            const std::size_t count = op == kTuple2 ? 2 : 1;
            auto& items = op == kList1 ? put<List>(v).items : put<Tuple>(v).items;
            if (!read_items(depth + 1, items, count)) return false;
            break;
        }
        case kInstance:
            if (shared && !reserve_slot(slot)) return false;
            if (!read_instance(depth, dst)) return false;
            break;
        case kReduce:
        case kNewObj:
            if (shared && !reserve_slot(slot)) return false;
            if (!read_object(depth, op == kNewObj, dst)) return false;
            break;
        case kCallback: {
            if (!charge(1, 0)) return false;
            Callback& cb = *put<Box<Callback>>(v);
            if (!read_value(depth + 1, cb.value)) return false;
            break;
        }
        case kReference:
            if (!read_reference(depth, dst)) return false;
            break;
        case kCrcCheck:
            if (!read_crc(depth, dst)) return false;
            break;
        default:
            return fail_invalid("unknown type tag " + std::to_string(op) + " (" + (op == kMark ? "MARK" : "UNKNOWN") +
                                ")");
    }
    if (slot != kNoSlot) {
        slots_[static_cast<std::size_t>(slot)] =
            SlotValue{&dst, produced_nodes_ - nodes_before, produced_bytes_ - bytes_before, deepest_ - depth + 1};
    }
    deepest_ = std::max(deepest_, outer_deepest);
    return true;
}

bool Reader::read_instance(int depth, MarshalValue& dst) {
    if (!charge(1, 0)) return false;
    MarshalValue& name = keep_.emplace_back();
    if (!read_value(depth + 1, name)) return false;
    // A reference is still a placeholder here: look at the value it copies.
    const MarshalValue* effective = &name;
    if (!pending_.empty() && pending_.back().dst == &name) effective = pending_.back().src;
    std::string text;
    if (const auto* s = effective->get_if<String>()) {
        text = s->text;
    } else if (const auto* b = effective->get_if<Bytes>()) {
        if (detail::is_valid_utf8(b->data)) {
            text = b->data;
        } else {
            // At most three bytes out (U+FFFD) for each byte in.
            if (!charge(0, 3 * b->data.size())) return false;
            detail::append_utf8_lossy(text, b->data);
        }
    } else {
        return fail_invalid("TY_INSTANCE guid isn't a string");
    }
    if (!charge(0, text.size())) return false;
    Instance& inst = *dst.variant().emplace<Box<Instance>>();
    inst.name = std::move(text);
    return read_value(depth + 1, inst.state);
}

bool Reader::read_object(int depth, bool newobj, MarshalValue& dst) {
    if (!charge(1, 0)) return false;
    Object& obj = *dst.variant().emplace<Box<Object>>();
    obj.newobj = newobj;
    if (newobj && !charge(1, 0)) return false;  // the callable None

    // Where the payload tuple's items go: callable, args, state (REDUCE) or args, state (NEWOBJ).
    auto target = [&](std::size_t i) -> MarshalValue* {
        const std::size_t field = newobj ? i + 1 : i;
        switch (field) {
            case 0: return &obj.callable;
            case 1: return &obj.args;
            case 2: return &obj.state.emplace();
            default: return nullptr;
        }
    };
    auto check_count = [&](std::size_t n) {
        if (newobj && n < 1) return fail_invalid("empty newobj tuple");
        if (!newobj && n < 2) return fail_invalid("reduce tuple too short");
        return true;
    };

    const int payload_depth = depth + 1;
    if (payload_depth > kMaxMarshalDepth) return fail(MarshalError::recursion_limit());
    if (pos_ >= end_) return fail_eof();
    const std::uint8_t peek = p_[pos_];
    const std::uint8_t pop = peek & 0x3F;
    if ((peek & 0x40) == 0 && (pop == kTuple || pop == kTuple1 || pop == kTuple2)) {
        // The usual form, a tuple that is not shared: its items are read straight into the
        // object's fields (those past the fields are read and dropped).
        ++pos_;
        deepest_ = std::max(deepest_, payload_depth);
        std::size_t n = pop == kTuple2 ? 2 : 1;
        if (pop == kTuple) {
            std::int64_t len;
            if (!read_length(len)) return false;
            if (len < 0) return fail_invalid("negative tuple length");
            n = static_cast<std::size_t>(len);
            if (n > left()) return fail_eof();
        }
        if (!charge(1, 0)) return false;  // the tuple
        if (n > nodes_left()) return fail_budget();
        for (std::size_t i = 0; i < n; ++i) {
            MarshalValue* to = target(i);
            if (!read_value(payload_depth + 1, to ? *to : keep_.emplace_back())) return false;
        }
        if (!check_count(n)) return false;
    } else {
        // Any other form (a shared tuple, a reference, behind CRC_CHECK, or not a tuple at all):
        // read it whole, and the fields become copies of its items.
        MarshalValue& payload = keep_.emplace_back();
        const std::uint64_t nodes_before = produced_nodes_;
        const std::uint64_t bytes_before = produced_bytes_;
        if (!read_value(payload_depth, payload)) return false;
        const MarshalValue* effective = &payload;
        if (!pending_.empty() && pending_.back().dst == &payload) effective = pending_.back().src;
        const auto* tuple = effective->get_if<Tuple>();
        if (!tuple) return fail_invalid("reduce payload isn't a tuple");
        if (!check_count(tuple->items.size())) return false;
        // The copies cost at most what the payload did.
        if (!charge(produced_nodes_ - nodes_before, produced_bytes_ - bytes_before)) return false;
        for (std::size_t i = 0; i < tuple->items.size(); ++i) {
            if (MarshalValue* to = target(i)) defer_copy(*to, tuple->items[i]);
        }
    }

    // The list run, then the dict run, each up to a MARK. Their length is not known before the
    // MARK, so the items are read into stable places and the object gets copies of them.
    const std::uint64_t nodes_before = produced_nodes_;
    const std::uint64_t bytes_before = produced_bytes_;
    std::vector<const MarshalValue*> list_run;
    for (;;) {
        if (pos_ >= end_) return fail_eof();
        if ((p_[pos_] & 0x3F) == kMark) break;
        MarshalValue& item = keep_.emplace_back();
        if (!read_value(depth + 1, item)) return false;
        list_run.push_back(&item);
    }
    ++pos_;
    std::vector<const MarshalValue*> dict_run;
    for (;;) {
        if (pos_ >= end_) return fail_eof();
        if ((p_[pos_] & 0x3F) == kMark) break;
        MarshalValue& key = keep_.emplace_back();
        if (!read_value(depth + 1, key)) return false;
        MarshalValue& value = keep_.emplace_back();
        if (!read_value(depth + 1, value)) return false;
        dict_run.push_back(&key);
        dict_run.push_back(&value);
    }
    ++pos_;
    if (!charge(produced_nodes_ - nodes_before, produced_bytes_ - bytes_before)) return false;
    obj.list_items.resize(list_run.size());
    for (std::size_t i = 0; i < list_run.size(); ++i) defer_copy(obj.list_items[i], *list_run[i]);
    obj.dict_items.resize(dict_run.size() / 2);
    for (std::size_t i = 0; i < obj.dict_items.size(); ++i) {
        defer_copy(obj.dict_items[i].key, *dict_run[2 * i]);
        defer_copy(obj.dict_items[i].value, *dict_run[2 * i + 1]);
    }
    return true;
}

bool Reader::read_reference(int depth, MarshalValue& dst) {
    std::int64_t id;
    if (!read_length(id)) return false;
    const std::int64_t slot = map_mode_ ? id - 1 : id;
    if (slot < 0 || static_cast<std::uint64_t>(slot) >= slots_.size()) {
        return fail(MarshalError::bad_reference(id));
    }
    const SlotValue& s = slots_[static_cast<std::size_t>(slot)];
    // The copy lands at this depth: its deepest level must stay within the nesting limit.
    if (depth + s.height - 1 > kMaxMarshalDepth) return fail(MarshalError::recursion_limit());
    if (!charge(s.nodes, s.bytes)) return false;
    deepest_ = std::max(deepest_, depth + s.height - 1);
    if (s.value) defer_copy(dst, *s.value);
    return true;
}

bool Reader::read_crc(int depth, MarshalValue& dst) {
    if (!need(4)) return false;
    const std::uint32_t expected = u32_at(pos_);
    pos_ += 4;
    crc_met_ = true;
    crc_expected_ = expected;
    crc_start_ = pos_;
    if (map_mode_) {
        // Checked at once, over the rest of the whole input (the map included).
        std::uint32_t actual;
        if (map_mode_crcs_++ == 0) {
            actual = adler32(in_.substr(pos_));
        } else {
            if (!suffix_adler_) suffix_adler_ = std::make_unique<SuffixAdler>(in_);
            actual = suffix_adler_->range_to_end(pos_);
        }
        if (actual != expected) return fail(MarshalError::checksum_mismatch());
    }
    return read_value(depth + 1, dst);
}

std::expected<MarshalDecoded, MarshalError> Reader::run() {
    const std::size_t size = in_.size();
    if (size == 0) return std::unexpected(MarshalError::eof());
    std::size_t count_at = 0;
    if (p_[0] == 0x7D) {
        if (size < 2) return std::unexpected(MarshalError::eof());
        if (p_[1] != 0) {
            pos_ = 2;
            end_ = size;
        } else {
            count_at = 2;
        }
    } else if (p_[0] == 0x7E) {
        count_at = 1;
    } else {
        return std::unexpected(MarshalError::invalid("missing marshal signature"));
    }
    if (count_at != 0) {
        map_mode_ = true;
        if (size - count_at < 4) return std::unexpected(MarshalError::eof());
        const auto count = static_cast<std::int32_t>(u32_at(count_at));
        pos_ = count_at + 4;
        end_ = size;
        if (count < 0) return std::unexpected(MarshalError::invalid("negative mapcount"));
        if (count > 0) {
            const std::size_t map_bytes = 4 * static_cast<std::size_t>(count);
            if (map_bytes > size - pos_) return std::unexpected(MarshalError::invalid("truncated shared-object map"));
            end_ = size - map_bytes;
            map_.resize(static_cast<std::size_t>(count));
            for (std::size_t k = 0; k < map_.size(); ++k) {
                const auto e = static_cast<std::int32_t>(u32_at(end_ + 4 * k));
                if (e < 1 || e > count) return std::unexpected(MarshalError::invalid("bogus shared-object map entry"));
                map_[k] = e;
            }
            slots_.resize(map_.size());
        }
    }

    MarshalDecoded decoded;
    if (!read_value(1, decoded.value)) return std::unexpected(std::move(error_));
    decoded.end = pos_;
    decoded.checksummed = crc_met_;
    if (!map_mode_ && crc_met_) {
        if (adler32(in_.substr(crc_start_, pos_ - crc_start_)) != crc_expected_) {
            return std::unexpected(MarshalError::checksum_mismatch());
        }
    }
    // The stream is within budget: make the copies, in the order the references were met.
    // (A placeholder is a None: byte and text strings, the usual copies, are built over it.)
    for (const PendingCopy& c : pending_) {
        if (c.dst->is<None>()) {
            if (const auto* b = c.src->get_if<Bytes>()) {
                put<Bytes>(c.dst->variant(), *b);
                continue;
            }
            if (const auto* t = c.src->get_if<String>()) {
                put<String>(c.dst->variant(), *t);
                continue;
            }
        }
        *c.dst = *c.src;
    }
    return decoded;
}

}  // namespace

std::expected<MarshalDecoded, MarshalError> marshal_decode(std::string_view input) {
    Reader reader(input);
    return reader.run();
}

}  // namespace tavrik::gamesettings
