// The category merge without value trees.
//
// A settings file is read once, with the reader's own rules and limits (the same opcodes, the
// same decode budget charged the same way, the same depth checks, shared slots and checksums),
// but instead of a tree it writes the canonical encoding of every value straight into one
// buffer, the encoding the writer would give the value the reader builds. A shared slot is a
// span of that buffer and a reference copies the span. The top-level pairs and the pairs of the
// first top-level "ui" dictionary are kept as spans, so the merge's result is made by copying
// spans behind a new header. Nothing is allocated per value; that, and not building and freeing
// two trees of about 120,000 nodes each, is what makes the merge of 1 MiB files fast.
//
// This reader only ever says yes when the tree reader would read the file, and gives up on the
// rare forms (instances, REDUCE and NEWOBJ, unknown opcodes, any error): merge_categories then
// runs the merge on trees, which also words every error.

#include "gamesettings/merge_flat.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <vector>

#include "gamesettings/marshal_internal.h"
#include "gamesettings/text.h"

namespace tavrik::gamesettings::detail {

namespace {

// A part of a reader's buffer (files are at most 8 MiB and their encodings within the decode
// budget, so 32 bits hold every offset).
struct Span {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
};

struct FlatPair {
    Span value;
    Span key;
    Span text;  // the key's text, inside the key (see settings_text_key)
    std::uint32_t hash = 0;
    bool is_text = false;
    bool chosen_ui = false;
};

// Where a value sits: the root, a value of the root's pairs, or anywhere else.
enum class Role : std::uint8_t { Root, TopValue, Other };

// What a shared slot holds: its value's canonical encoding and the size of its tree.
struct FlatSlot {
    Span span;
    std::uint32_t nodes = 1;  // within kMaxDecodedNodes
    std::uint32_t bytes = 0;  // within kMaxDecodedBytes
    std::int32_t height = 1;
    bool filled = false;
};

// A reader's buffers, kept by each thread from one merge to the next so that a copy to many
// targets does not fault the same pages in again for every file (each set holds about the size
// of one file and is dropped when it grew past 32 MiB).
struct Buffers {
    std::vector<char> out;
    std::vector<FlatSlot> slots;
    std::vector<std::int32_t> map;
    std::vector<FlatPair> top, ui, top_value_pairs;
    std::string scratch;

    void clear() {
        slots.clear();
        map.clear();
        top.clear();
        ui.clear();
        top_value_pairs.clear();
    }
    void trim() {
        if (out.capacity() > (32u << 20)) std::vector<char>().swap(out);
        if (slots.capacity() * sizeof(FlatSlot) > (32u << 20)) std::vector<FlatSlot>().swap(slots);
    }
};

// Room a value needs besides its payload: an opcode and a 5-byte length or a 64-bit number.
constexpr std::size_t kOverhead = 16;

class FlatReader {
public:
    FlatReader(std::string_view in, Buffers& buffers)
        : in_(in), p_(reinterpret_cast<const unsigned char*>(in.data())), b_(buffers) {
        b_.clear();
    }

    // Reads a whole settings file (its header, the value, the map); false when the fast way
    // does not apply or the file is not readable.
    bool run();

    // The canonical encodings of the values read.
    std::string_view out() const { return {b_.out.data(), size_}; }
    std::string_view at(Span span) const { return {b_.out.data() + span.offset, span.length}; }
    std::vector<FlatPair>& top() { return b_.top; }
    std::vector<FlatPair>& ui() { return b_.ui; }

    bool root_is_dict = false;
    bool has_ui = false;
    bool ui_in_place = false;  // the first "ui" value is a dictionary read in place: its pairs are in ui()
    bool checksummed = false;

private:
    bool read_value(int depth, Role role);
    bool read_dict(int depth, std::size_t n, Role role);
    // The key just read (ending at the buffer's end) as a text, with its hash.
    void take_key_text(FlatPair& pair) const;

    bool charge(std::uint64_t nodes, std::uint64_t bytes) {
        produced_nodes_ += nodes;
        produced_bytes_ += bytes;
        return produced_nodes_ <= kMaxDecodedNodes && produced_bytes_ <= kMaxDecodedBytes;
    }
    std::uint64_t nodes_left() const { return kMaxDecodedNodes - produced_nodes_; }
    std::size_t left() const { return end_ - pos_; }
    bool need(std::size_t n) const { return n <= left(); }
    std::uint32_t u32_at(std::size_t at) const {
        std::uint32_t v;
        std::memcpy(&v, p_ + at, 4);
        return v;
    }
    bool read_length(std::int64_t& n) {
        if (pos_ >= end_) return false;
        const std::uint8_t b = p_[pos_++];
        if (b != 0xFF) {
            n = b;
            return true;
        }
        if (!need(4)) return false;
        n = static_cast<std::int32_t>(u32_at(pos_));
        pos_ += 4;
        return true;
    }
    bool read_buffer(std::string_view& data) {
        std::int64_t n;
        if (!read_length(n) || n < 0 || !need(static_cast<std::size_t>(n))) return false;
        data = in_.substr(pos_, static_cast<std::size_t>(n));
        pos_ += data.size();
        return true;
    }
    bool reserve_slot(std::ptrdiff_t& slot) {
        if (map_mode_) {
            if (next_map_ >= b_.map.size()) return false;
            slot = b_.map[next_map_++] - 1;
        } else {
            slot = static_cast<std::ptrdiff_t>(b_.slots.size());
            b_.slots.emplace_back();
        }
        return true;
    }

    // --- the writer's canonical forms, into the buffer
    // Room for n more bytes at w_.
    void room(std::size_t n) {
        if (b_.out.size() - size_ >= n) return;
        b_.out.resize(std::max(2 * b_.out.size(), size_ + n + 4096));
    }
    char* w() { return b_.out.data() + size_; }
    void emit(std::uint8_t b) { b_.out[size_++] = static_cast<char>(b); }
    void emit_raw(const void* src, std::size_t n) {
        std::memcpy(w(), src, n);
        size_ += n;
    }
    void emit_length(std::size_t n) {
        if (n <= 254) {
            emit(static_cast<std::uint8_t>(n));
        } else {
            emit(0xFF);
            const auto v = static_cast<std::uint32_t>(n);
            emit_raw(&v, 4);
        }
    }
    void emit_int(std::int64_t i) {
        if (i >= -1 && i <= 1) {
            emit(static_cast<std::uint8_t>(kInt0 + i));
        } else if (i >= -128 && i <= 127) {
            emit(kInt8);
            emit(static_cast<std::uint8_t>(static_cast<std::int8_t>(i)));
        } else if (i >= -32768 && i <= 32767) {
            emit(kInt16);
            const auto x = static_cast<std::int16_t>(i);
            emit_raw(&x, 2);
        } else if (i >= std::numeric_limits<std::int32_t>::min() && i <= std::numeric_limits<std::int32_t>::max()) {
            emit(kInt32);
            const auto x = static_cast<std::int32_t>(i);
            emit_raw(&x, 4);
        } else {
            emit(kInt64);
            emit_raw(&i, 8);
        }
    }
    void emit_bytes(std::string_view data) {
        if (data.empty()) {
            emit(kStrEmpty);
        } else if (data.size() == 1) {
            emit(kStrChar);
            emit(static_cast<std::uint8_t>(data[0]));
        } else {
            room(data.size() + kOverhead);
            emit(kBuffer);
            emit_length(data.size());
            emit_raw(data.data(), data.size());
        }
    }
    void emit_text(std::string_view text) {
        if (text.empty()) {
            emit(kUnicode0);
        } else {
            room(text.size() + kOverhead);
            emit(kUtf8);
            emit_length(text.size());
            emit_raw(text.data(), text.size());
        }
    }
    void emit_tuple_header(std::size_t n) {
        switch (n) {
            case 0:
                emit(kTuple0);
                break;
            case 1:
                emit(kTuple1);
                break;
            case 2:
                emit(kTuple2);
                break;
            default:
                emit(kTuple);
                emit_length(n);
        }
    }
    void emit_list_header(std::size_t n) {
        if (n == 0) {
            emit(kList0);
        } else if (n == 1) {
            emit(kList1);
        } else {
            emit(kList);
            emit_length(n);
        }
    }

    std::string_view in_;
    const unsigned char* p_;
    Buffers& b_;
    std::size_t size_ = 0;  // bytes of b_.out in use
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool map_mode_ = false;
    std::size_t next_map_ = 0;
    std::uint64_t produced_nodes_ = 0;
    std::uint64_t produced_bytes_ = 0;
    int deepest_ = 0;
    bool crc_met_ = false;
    std::uint32_t crc_expected_ = 0;
    std::size_t crc_start_ = 0;
    std::size_t map_checksums_ = 0;
    // Whether the value just read as a top-level value was a dictionary read in place (its pairs
    // are then in b_.top_value_pairs).
    bool top_value_is_dict_ = false;
};

void FlatReader::take_key_text(FlatPair& pair) const {
    const char* k = b_.out.data() + pair.key.offset;
    const auto op = static_cast<std::uint8_t>(k[0]);
    std::uint32_t at = 0, n = 0;
    if (op == kStrChar) {
        at = 1;
        n = 1;
    } else if (op == kBuffer || op == kUtf8) {
        n = static_cast<std::uint8_t>(k[1]);
        at = 2;
        if (n == 0xFF) {
            std::memcpy(&n, k + 2, 4);
            at = 6;
        }
    } else if (op != kStrEmpty && op != kUnicode0) {
        pair.is_text = false;
        return;
    }
    pair.text = Span{pair.key.offset + at, n};
    // A word at a time: the hash, and whether every byte is ASCII. (The buffer has room past
    // every value, so the last word may read beyond the text.)
    const char* p = k + at;
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
    std::uint64_t high = 0;
    for (std::uint32_t i = 0; i < n; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, p + i, 8);
        if (n - i < 8) word &= (std::uint64_t{1} << (8 * (n - i))) - 1;
        high |= word;
        h = (h ^ word) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 29;
    }
    pair.hash = static_cast<std::uint32_t>(h ^ (h >> 32));
    pair.is_text = op == kUtf8 || (high & 0x8080808080808080ull) == 0 || is_valid_utf8(std::string_view(p, n));
}

bool FlatReader::read_dict(int depth, std::size_t n, Role role) {
    if (2 * n > nodes_left()) return false;
    std::vector<FlatPair>* pairs = nullptr;
    if (role == Role::Root) {
        root_is_dict = true;
        pairs = &b_.top;
    } else if (role == Role::TopValue) {
        pairs = &b_.top_value_pairs;
        pairs->clear();
    }
    if (!pairs) {
        // The usual dictionary: nothing is kept apart.
        for (std::size_t i = 0; i < n; ++i) {
            if (!read_value(depth, Role::Other) || !read_value(depth, Role::Other)) return false;
        }
        return true;
    }
    pairs->reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        FlatPair pair;
        pair.value.offset = static_cast<std::uint32_t>(size_);
        if (role == Role::Root) top_value_is_dict_ = false;
        if (!read_value(depth, role == Role::Root ? Role::TopValue : Role::Other)) return false;
        pair.value.length = static_cast<std::uint32_t>(size_ - pair.value.offset);
        pair.key.offset = static_cast<std::uint32_t>(size_);
        if (!read_value(depth, Role::Other)) return false;
        pair.key.length = static_cast<std::uint32_t>(size_ - pair.key.offset);
        take_key_text(pair);
        pairs->push_back(pair);
        if (role == Role::Root && !has_ui && pair.is_text && at(pair.text) == "ui") {
            // The first top-level "ui" (a key is read after its value).
            has_ui = true;
            ui_in_place = top_value_is_dict_;
            if (ui_in_place) std::swap(b_.ui, b_.top_value_pairs);
        }
    }
    if (role == Role::TopValue) top_value_is_dict_ = true;
    return true;
}

bool FlatReader::read_value(int depth, Role role) {
    if (depth > kMaxMarshalDepth || pos_ >= end_) return false;
    const std::uint8_t byte = p_[pos_++];
    const bool shared = (byte & 0x40) != 0;
    const std::uint8_t op = byte & 0x3F;
    const std::uint64_t nodes_before = produced_nodes_;
    const std::uint64_t bytes_before = produced_bytes_;
    const int outer_deepest = deepest_;
    deepest_ = depth;
    room(kOverhead);
    const std::size_t start = size_;
    std::ptrdiff_t slot = -1;

    switch (op) {
        case kNone:
        case kTrue:
        case kFalse:
        case kIntN1:
        case kInt0:
        case kInt1:
        case kFloat0:
        case kStrEmpty:
        case kUnicode0:
        case kTuple0:
        case kList0:
            // One byte in, the same byte out.
            if (!charge(1, 0)) return false;
            emit(op);
            break;
        case kInt64: {
            if (!need(8) || !charge(1, 0)) return false;
            std::int64_t x;
            std::memcpy(&x, p_ + pos_, 8);
            pos_ += 8;
            emit_int(x);
            break;
        }
        case kInt32:
            if (!need(4) || !charge(1, 0)) return false;
            emit_int(static_cast<std::int32_t>(u32_at(pos_)));
            pos_ += 4;
            break;
        case kInt16:
            if (!need(2) || !charge(1, 0)) return false;
            emit_int(static_cast<std::int16_t>(p_[pos_] | (p_[pos_ + 1] << 8)));
            pos_ += 2;
            break;
        case kInt8:
            if (!need(1) || !charge(1, 0)) return false;
            emit_int(static_cast<std::int8_t>(p_[pos_++]));
            break;
        case kFloat: {
            if (!need(8) || !charge(1, 0)) return false;
            double x;
            std::memcpy(&x, p_ + pos_, 8);
            pos_ += 8;
            if (x == 0.0) {
                emit(kFloat0);
            } else {
                emit(kFloat);
                emit_raw(&x, 8);
            }
            break;
        }

        case kGlobal:
        case kStr:
        case kBuffer:
        case kLong: {
            std::string_view data;
            if (!read_buffer(data) || !charge(1, data.size())) return false;
            if (op == kGlobal) {
                if (!is_valid_utf8(data)) return false;
                room(data.size() + kOverhead);
                emit(kGlobal);
                emit_length(data.size());
                emit_raw(data.data(), data.size());
            } else if (op == kLong) {
                const std::string canonical = Long::from_twos_complement(data).to_twos_complement();
                room(canonical.size() + kOverhead);
                emit(kLong);
                emit_length(canonical.size());
                emit_raw(canonical.data(), canonical.size());
            } else {
                emit_bytes(data);
            }
            if (shared && !reserve_slot(slot)) return false;
            break;
        }
        case kStrChar:
            if (!need(1) || !charge(1, 1)) return false;
            emit(kStrChar);
            emit(p_[pos_++]);
            break;
        case kStrShort: {
            if (!need(1)) return false;
            const std::size_t len = p_[pos_++];
            if (!need(len) || !charge(1, len)) return false;
            emit_bytes(in_.substr(pos_, len));
            pos_ += len;
            break;
        }
        case kStrTable: {
            if (!need(1)) return false;
            const auto entry = marshal_string_table_entry(p_[pos_++]);
            if (!entry || !charge(1, entry->size())) return false;
            emit_bytes(*entry);
            break;
        }
        case kUnicode: {
            std::int64_t n;
            if (!read_length(n) || n < 0) return false;
            const auto units = static_cast<std::size_t>(n);
            if (!need(2 * units) || !charge(1, units)) return false;
            b_.scratch.clear();
            if (!append_utf16le_as_utf8(b_.scratch, in_.substr(pos_, 2 * units))) return false;
            pos_ += 2 * units;
            if (!charge(0, b_.scratch.size() - units)) return false;
            emit_text(b_.scratch);
            break;
        }
        case kUnicode1: {
            if (!need(2)) return false;
            const std::uint32_t u = p_[pos_] | (std::uint32_t{p_[pos_ + 1]} << 8);
            pos_ += 2;
            if (u >= 0xD800 && u <= 0xDFFF) return false;
            b_.scratch.clear();
            append_code_point(b_.scratch, u);
            if (!charge(1, b_.scratch.size())) return false;
            emit_text(b_.scratch);
            break;
        }
        case kUtf8: {
            std::int64_t n;
            if (!read_length(n) || n < 0) return false;
            const auto len = static_cast<std::size_t>(n);
            if (!need(len)) return false;
            const std::string_view text = in_.substr(pos_, len);
            if (!is_valid_utf8(text) || !charge(1, len)) return false;
            emit_text(text);
            pos_ += len;
            break;
        }

        case kTuple:
        case kList:
        case kDict: {
            if (shared && !reserve_slot(slot)) return false;
            std::int64_t n;
            if (!read_length(n) || n < 0) return false;
            const auto count = static_cast<std::size_t>(n);
            if ((op == kDict ? 2 * count : count) > left() || !charge(1, 0)) return false;
            if (op == kDict) {
                emit(kDict);
                emit_length(count);
                if (!read_dict(depth + 1, count, role)) return false;
            } else {
                if (count > nodes_left()) return false;
                op == kTuple ? emit_tuple_header(count) : emit_list_header(count);
                for (std::size_t i = 0; i < count; ++i) {
                    if (!read_value(depth + 1, Role::Other)) return false;
                }
            }
            break;
        }
        case kTuple1:
        case kTuple2:
        case kList1: {
            if (shared && !reserve_slot(slot)) return false;
            if (!charge(1, 0)) return false;
            const std::size_t count = op == kTuple2 ? 2 : 1;
            if (count > nodes_left()) return false;
            emit(op);
            for (std::size_t i = 0; i < count; ++i) {
                if (!read_value(depth + 1, Role::Other)) return false;
            }
            break;
        }
        case kCallback:
            if (!charge(1, 0)) return false;
            emit(kCallback);
            if (!read_value(depth + 1, Role::Other)) return false;
            break;
        case kReference: {
            std::int64_t id;
            if (!read_length(id)) return false;
            const std::int64_t index = map_mode_ ? id - 1 : id;
            if (index < 0 || static_cast<std::uint64_t>(index) >= b_.slots.size()) return false;
            const FlatSlot s = b_.slots[static_cast<std::size_t>(index)];
            if (depth + s.height - 1 > kMaxMarshalDepth || !charge(s.nodes, s.bytes)) return false;
            deepest_ = std::max(deepest_, depth + s.height - 1);
            if (s.filled) {
                room(s.span.length + kOverhead);
                std::memcpy(w(), b_.out.data() + s.span.offset, s.span.length);
                size_ += s.span.length;
            } else {
                // A slot still being read stands for None, as in the tree reader.
                emit(kNone);
            }
            break;
        }
        case kCrcCheck: {
            if (!need(4)) return false;
            const std::uint32_t expected = u32_at(pos_);
            pos_ += 4;
            crc_met_ = true;
            crc_expected_ = expected;
            crc_start_ = pos_;
            // In map mode each checksum covers the rest of the input; files carry one.
            if (map_mode_ && (map_checksums_++ > 0 || adler32(in_.substr(pos_)) != expected)) return false;
            // The value takes the checksum's place (and role).
            if (!read_value(depth + 1, role)) return false;
            break;
        }
        default:
            // Instances, REDUCE and NEWOBJ, the unsupported and the unknown: the tree reader's.
            return false;
    }
    if (slot >= 0) {
        b_.slots[static_cast<std::size_t>(slot)] =
            FlatSlot{Span{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(size_ - start)},
                     static_cast<std::uint32_t>(produced_nodes_ - nodes_before),
                     static_cast<std::uint32_t>(produced_bytes_ - bytes_before), deepest_ - depth + 1, true};
    }
    deepest_ = std::max(deepest_, outer_deepest);
    return true;
}

bool FlatReader::run() {
    const std::size_t size = in_.size();
    if (size > MAX_SETTINGS_FILE_BYTES) return false;
    if (size >= 5 && p_[0] == '~') {
        map_mode_ = true;
        const auto count = static_cast<std::int32_t>(u32_at(1));
        if (count < 0) return false;
        pos_ = 5;
        end_ = size;
        if (count > 0) {
            const std::size_t map_bytes = 4 * static_cast<std::size_t>(count);
            if (map_bytes > size - pos_) return false;
            end_ = size - map_bytes;
            b_.map.resize(static_cast<std::size_t>(count));
            for (std::size_t k = 0; k < b_.map.size(); ++k) {
                const auto e = static_cast<std::int32_t>(u32_at(end_ + 4 * k));
                if (e < 1 || e > count) return false;
                b_.map[k] = e;
            }
            b_.slots.resize(b_.map.size());
        }
    } else if (size >= 2 && p_[0] == '}' && p_[1] == 0x01) {
        pos_ = 2;
        end_ = size;
    } else {
        return false;
    }
    if (b_.out.size() < size + size / 4 + 4096) b_.out.resize(size + size / 4 + 4096);
    if (!read_value(1, Role::Root)) return false;
    checksummed = crc_met_;
    if (!map_mode_ && crc_met_ && adler32(in_.substr(crc_start_, pos_ - crc_start_)) != crc_expected_) return false;
    // Nothing between the value and the map.
    return pos_ == end_;
}

// The chosen categories' keys, asked of a file's pairs.
struct Chosen {
    ChosenKeys keys;

    explicit Chosen(std::span<const SyncCategory> categories) : keys(categories) {}
    bool top_level(const FlatReader& file, const FlatPair& pair) const {
        return pair.is_text && keys.top_level(file.at(pair.text));
    }
    bool ui(const FlatReader& file, const FlatPair& pair) const {
        return pair.is_text && pair.text.length != 0 && keys.ui(file.at(pair.text));
    }
};

// No two pairs have the same text key.
bool unique_texts(const FlatReader& file, const std::vector<FlatPair>& pairs, std::vector<std::uint64_t>& table) {
    std::size_t capacity = 16;
    while (capacity < 2 * pairs.size()) capacity *= 2;
    table.assign(capacity, 0);  // a slot: the hash and the index + 1; 0 is empty
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        const FlatPair& pair = pairs[k];
        if (!pair.is_text) continue;
        std::size_t i = pair.hash & (capacity - 1);
        while (const std::uint64_t slot = table[i]) {
            if (static_cast<std::uint32_t>(slot >> 32) == pair.hash &&
                file.at(pairs[static_cast<std::uint32_t>(slot) - 1].text) == file.at(pair.text)) {
                return false;
            }
            i = (i + 1) & (capacity - 1);
        }
        table[i] = (std::uint64_t{pair.hash} << 32) | (k + 1);
    }
    return true;
}

void append_length(std::string& out, std::size_t n) {
    if (n <= 254) {
        out.push_back(static_cast<char>(n));
    } else {
        out.push_back(static_cast<char>(0xFF));
        const auto v = static_cast<std::uint32_t>(n);
        out.append(reinterpret_cast<const char*>(&v), 4);
    }
}

constexpr char kDictByte = static_cast<char>(kDict);
constexpr std::string_view kDictOpcode(&kDictByte, 1);

// Appends spans of the readers' buffers, joining spans that follow each other in one buffer
// into one copy (most kept pairs lie side by side).
class Runs {
public:
    explicit Runs(std::string& out) : out_(out) {}
    ~Runs() { flush(); }
    Runs(const Runs&) = delete;
    Runs& operator=(const Runs&) = delete;

    void span(const FlatReader& file, Span span) {
        if (file_ == &file && end_ == span.offset) {
            end_ += span.length;
            return;
        }
        flush();
        file_ = &file;
        start_ = span.offset;
        end_ = span.offset + span.length;
    }
    void pair(const FlatReader& file, const FlatPair& pair) {
        span(file, pair.value);
        span(file, pair.key);
    }
    void raw(std::string_view bytes) {
        flush();
        out_.append(bytes);
    }
    void length(std::size_t n) {
        flush();
        append_length(out_, n);
    }
    void flush() {
        if (file_) out_.append(file_->out().substr(start_, end_ - start_));
        file_ = nullptr;
    }

private:
    std::string& out_;
    const FlatReader* file_ = nullptr;
    std::uint32_t start_ = 0;
    std::uint32_t end_ = 0;
};

// The buffers of this thread's source and target readers.
struct ThreadBuffers {
    Buffers source, target;
    std::vector<std::uint64_t> table;
    ~ThreadBuffers() = default;
};

std::optional<std::string> merge(std::string_view source, std::string_view target, const Chosen& chosen,
                                 ThreadBuffers& buffers) {
    FlatReader src(source, buffers.source);
    if (!src.run() || !src.root_is_dict) return std::nullopt;
    FlatReader tgt(target, buffers.target);
    if (!tgt.run() || !tgt.root_is_dict) return std::nullopt;

    if (!unique_texts(src, src.top(), buffers.table) || !unique_texts(tgt, tgt.top(), buffers.table)) {
        return std::nullopt;
    }
    // Each "ui" is a dictionary whose pairs were kept (any other "ui" is the tree merge's case).
    if ((src.has_ui && !src.ui_in_place) || (tgt.has_ui && !tgt.ui_in_place)) return std::nullopt;
    if (!unique_texts(src, src.ui(), buffers.table)) return std::nullopt;
    bool merge_ui = false;
    for (FlatReader* file : {&tgt, &src}) {
        for (auto& pair : file->ui()) {
            pair.chosen_ui = chosen.ui(*file, pair);
            merge_ui |= pair.chosen_ui;
        }
    }
    if (merge_ui && tgt.has_ui && !unique_texts(tgt, tgt.ui(), buffers.table)) return std::nullopt;

    // The result: the target's pairs without the chosen top-level keys (its "ui" merged in
    // place), then the source's chosen pairs, then a merged "ui" the target lacked. A merged
    // "ui" holds the target's pairs without the chosen prefixes, then the source's with them.
    std::size_t ui_count = 0;
    for (const auto& pair : tgt.ui()) ui_count += pair.chosen_ui ? 0 : 1;
    for (const auto& pair : src.ui()) ui_count += pair.chosen_ui ? 1 : 0;
    auto append_ui = [&](Runs& out) {
        out.raw(kDictOpcode);
        out.length(ui_count);
        for (const auto& pair : tgt.ui()) {
            if (!pair.chosen_ui) out.pair(tgt, pair);
        }
        for (const auto& pair : src.ui()) {
            if (pair.chosen_ui) out.pair(src, pair);
        }
    };
    std::size_t count = 0;
    for (const auto& pair : tgt.top()) count += chosen.top_level(tgt, pair) ? 0 : 1;
    for (const auto& pair : src.top()) count += chosen.top_level(src, pair) ? 1 : 0;
    if (merge_ui && !tgt.has_ui) ++count;

    std::string result;
    result.reserve(source.size() + target.size() + 64);
    const bool map_form = target[0] == '~';
    result.append(map_form ? std::string_view("\x7E\0\0\0\0", 5) : std::string_view("\x7D\x01", 2));
    const std::size_t sum_at = result.size() + 1;
    if (tgt.checksummed) result.append("\x1C\0\0\0\0", 5);
    const std::size_t body_at = result.size();
    {
        Runs out(result);
        out.raw(kDictOpcode);
        out.length(count);
        bool ui_done = false;
        for (const auto& pair : tgt.top()) {
            if (chosen.top_level(tgt, pair)) continue;
            if (merge_ui && !ui_done && pair.is_text && tgt.at(pair.text) == "ui") {
                append_ui(out);
                out.span(tgt, pair.key);
                ui_done = true;
            } else {
                out.pair(tgt, pair);
            }
        }
        for (const auto& pair : src.top()) {
            if (chosen.top_level(src, pair)) out.pair(src, pair);
        }
        if (merge_ui && !tgt.has_ui) {
            for (const auto& pair : src.top()) {
                if (pair.is_text && src.at(pair.text) == "ui") {
                    append_ui(out);
                    out.span(src, pair.key);
                    break;
                }
            }
        }
    }
    if (result.size() > MAX_SETTINGS_FILE_BYTES) return std::nullopt;
    if (tgt.checksummed) {
        const std::uint32_t sum = adler32(std::string_view(result).substr(body_at));
        std::memcpy(result.data() + sum_at, &sum, 4);
    }

    // Verified as the writer's canonical form that the reader reads whole (the header and its
    // checksum were made just above).
    if (!is_canonical_value(result, body_at, tgt.checksummed ? 2 : 1)) return std::nullopt;
    return result;
}

}  // namespace

std::optional<std::string> merge_categories_flat(std::string_view source, std::string_view target,
                                                 std::span<const SyncCategory> categories) {
    if (categories.empty()) return std::nullopt;
    static thread_local ThreadBuffers buffers;
    auto merged = merge(source, target, Chosen(categories), buffers);
    buffers.source.trim();
    buffers.target.trim();
    return merged;
}

}  // namespace tavrik::gamesettings::detail
