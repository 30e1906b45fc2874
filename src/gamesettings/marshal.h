#pragma once

// The game's binary settings format: the value tree, the codec's
// errors, the reader and the writer. Pure functions of their inputs; no Qt, no shared state.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tavrik::gamesettings {

// ---------------------------------------------------------------------------------------------
// Errors

enum class MarshalErrorKind : std::uint8_t {
    Eof,
    Invalid,
    BadReference,
    ChecksumMismatch,
    Unsupported,
    RecursionLimit,
};

class MarshalError final {
public:
    static MarshalError eof() { return MarshalError(MarshalErrorKind::Eof); }
    static MarshalError invalid(std::string text) {
        MarshalError e(MarshalErrorKind::Invalid);
        e.text_ = std::move(text);
        return e;
    }
    static MarshalError bad_reference(std::int64_t id) {
        MarshalError e(MarshalErrorKind::BadReference);
        e.id_ = id;
        return e;
    }
    static MarshalError checksum_mismatch() { return MarshalError(MarshalErrorKind::ChecksumMismatch); }
    static MarshalError unsupported(std::string_view what) {
        MarshalError e(MarshalErrorKind::Unsupported);
        e.text_ = std::string(what);
        return e;
    }
    static MarshalError recursion_limit() { return MarshalError(MarshalErrorKind::RecursionLimit); }

    MarshalErrorKind kind() const { return kind_; }
    // The text of Invalid and Unsupported; empty for the others.
    const std::string& text() const { return text_; }
    // The id of BadReference as read; 0 for the others.
    std::int64_t id() const { return id_; }

    // "unexpected end of stream", "invalid marshal stream: ...", "invalid TY_REFERENCE id N",
    // "adler32 checksum mismatch", "unsupported marshal feature: ...", "maximum recursion depth reached".
    std::string display() const;
    // The variant name and its payload: Eof, Invalid("..."), BadReference(5), ...
    std::string debug() const;

    bool operator==(const MarshalError&) const = default;

private:
    explicit MarshalError(MarshalErrorKind kind) : kind_(kind) {}
    MarshalErrorKind kind_;
    std::int64_t id_ = 0;
    std::string text_;
};

// The Invalid text of a decode that would produce more values (references expanded) than
// the decode budget allows (kMaxDecodedNodes, kMaxDecodedBytes).
inline constexpr std::string_view kBudgetExceededText = "value tree exceeds the decode budget";
// A decode may produce at most this many nodes, a reference counted with the whole subtree it
// copies. A file shaped like the game's settings has about one node per seven or eight bytes
// (the benchmark's 1 MiB file about 122,000), so the bound sits far above real files while it
// keeps the time and memory of a decode small (a node takes 40 bytes and often an allocation of
// its own) whatever an 8 MiB file holds.
inline constexpr std::uint64_t kMaxDecodedNodes = std::uint64_t{1} << 20;
// ... and at most this many bytes of text and byte-string payload, copies counted (four times
// the largest settings file the merge accepts).
inline constexpr std::uint64_t kMaxDecodedBytes = std::uint64_t{1} << 25;
// The deepest nesting the reader reads and the writer writes (the top-level value is level 1).
inline constexpr int kMaxMarshalDepth = 1000;

// ---------------------------------------------------------------------------------------------
// The value tree

class MarshalValue;
struct DictPair;
struct Instance;
struct Object;
struct Callback;

// An owning pointer that copies deeply; never null except after being moved from.
template <typename T>
class Box {
public:
    Box() : p_(std::make_unique<T>()) {}
    Box(T value) : p_(std::make_unique<T>(std::move(value))) {}  // NOLINT(implicit)
    Box(const Box& other) : p_(std::make_unique<T>(*other.p_)) {}
    Box(Box&&) noexcept = default;
    Box& operator=(const Box& other) {
        if (this != &other) p_ = std::make_unique<T>(*other.p_);
        return *this;
    }
    Box& operator=(Box&&) noexcept = default;
    ~Box() = default;

    T& operator*() { return *p_; }
    const T& operator*() const { return *p_; }
    T* operator->() { return p_.get(); }
    const T* operator->() const { return p_.get(); }

private:
    std::unique_ptr<T> p_;
};

struct None {};
struct Bool {
    bool value = false;
};
struct Int {
    std::int64_t value = 0;
};
// A signed integer of any size as sign and magnitude; zero has no sign.
struct Long {
    bool negative = false;
    std::vector<std::uint8_t> magnitude;  // least significant byte first, no high zero bytes

    static Long from_int(std::int64_t v);
    // Reads two's complement, least significant byte first; empty is zero.
    static Long from_twos_complement(std::string_view le);
    // The shortest two's-complement form, least significant byte first; empty for zero.
    std::string to_twos_complement() const;
    bool is_zero() const { return magnitude.empty(); }
    // The value when it fits in 64 bits.
    std::optional<std::int64_t> to_int64() const;

    bool operator==(const Long&) const = default;
};
struct Float {
    double value = 0.0;
};
// A byte string (the format's plain strings; not necessarily UTF-8).
struct Bytes {
    std::string data;
};
// Unicode text, held as UTF-8.
struct String {
    std::string text;
};
struct Tuple {
    std::vector<MarshalValue> items;
};
struct List {
    std::vector<MarshalValue> items;
};
// Pairs in stream order; keys may be any value; equal keys are not merged.
struct Dict {
    std::vector<DictPair> pairs;
};
struct Global {
    std::string name;  // UTF-8
};

enum class MarshalKind : std::uint8_t {
    None,
    Bool,
    Int,
    Long,
    Float,
    Bytes,
    String,
    Tuple,
    List,
    Dict,
    Global,
    Instance,
    Object,
    Callback,
};

std::string_view marshal_kind_name(MarshalKind kind);

// One node of the tree. Every node owns its children: copying copies deeply, == compares
// structurally (a Float compares by its bits, so NaN equals the same NaN and -0.0 differs
// from +0.0).
class MarshalValue {
public:
    // The alternatives, in the order of MarshalKind.
    using Variant = std::variant<None, Bool, Int, Long, Float, Bytes, String, Tuple, List, Dict, Global,
                                 Box<Instance>, Box<Object>, Box<Callback>>;

    MarshalValue();
    MarshalValue(None v);
    MarshalValue(Bool v);
    MarshalValue(Int v);
    MarshalValue(Long v);
    MarshalValue(Float v);
    MarshalValue(Bytes v);
    MarshalValue(String v);
    MarshalValue(Tuple v);
    MarshalValue(List v);
    MarshalValue(Dict v);
    MarshalValue(Global v);
    MarshalValue(Instance v);
    MarshalValue(Object v);
    MarshalValue(Callback v);

    MarshalValue(const MarshalValue&);
    MarshalValue(MarshalValue&&) noexcept;
    MarshalValue& operator=(const MarshalValue&);
    MarshalValue& operator=(MarshalValue&&) noexcept;
    ~MarshalValue();

    MarshalKind kind() const { return static_cast<MarshalKind>(v_.index()); }

    // The alternative T (None, Bool, ..., Instance, Object, Callback), or null.
    template <typename T>
    const T* get_if() const;
    template <typename T>
    T* get_if();
    template <typename T>
    bool is() const {
        return get_if<T>() != nullptr;
    }

    const Variant& variant() const { return v_; }
    Variant& variant() { return v_; }

    // A deep copy (the same as copying).
    MarshalValue clone() const { return *this; }

    friend bool operator==(const MarshalValue& a, const MarshalValue& b);

private:
    Variant v_;
};

struct DictPair {
    MarshalValue key;
    MarshalValue value;
};
struct Instance {
    std::string name;  // a class name, UTF-8
    MarshalValue state;
};
struct Object {
    MarshalValue callable;
    MarshalValue args;
    std::optional<MarshalValue> state;
    std::vector<MarshalValue> list_items;
    std::vector<DictPair> dict_items;
    bool newobj = false;  // true from NEWOBJ, false from REDUCE
};
struct Callback {
    MarshalValue value;
};

bool operator==(const MarshalValue& a, const MarshalValue& b);
bool operator==(const DictPair& a, const DictPair& b);

// A readable one-line form of a tree, for tests and logs.
std::string marshal_debug_string(const MarshalValue& value);

// ---------------------------------------------------------------------------------------------
// Reader

struct MarshalDecoded {
    MarshalValue value;
    std::size_t end = 0;       // offset just after the top-level value, header included
    bool checksummed = false;  // a CRC_CHECK opcode was met
};

// Reads one whole stream: header, one top-level value, and in map mode the shared-object map
// at the end. Does not check that the value ends where the map (or the input) begins.
std::expected<MarshalDecoded, MarshalError> marshal_decode(std::string_view input);

// The opcode's name ("NONE" to "LONG"); "UNKNOWN" for 0, 24, 29, 30 and every number above 47.
std::string_view marshal_opcode_name(std::uint8_t opcode);

// The built-in string table entry 1 to 195, or nothing.
std::optional<std::string_view> marshal_string_table_entry(std::uint8_t index);

// Adler-32 (RFC 1950) of the bytes.
std::uint32_t adler32(std::string_view bytes);

// ---------------------------------------------------------------------------------------------
// Writer

struct MarshalEncodeOptions {
    bool checksum = false;   // a CRC_CHECK with the Adler-32 in front of the top-level value
    std::uint8_t mode = 0;   // 0: header "~" with count 0; otherwise "}" and this byte
};

// The canonical encoding of the tree; the only error is RecursionLimit (deeper than 1000).
std::expected<std::string, MarshalError> marshal_encode(const MarshalValue& value, MarshalEncodeOptions options);

// ---------------------------------------------------------------------------------------------
// Template definitions

inline MarshalValue::MarshalValue() : v_(None{}) {}
inline MarshalValue::MarshalValue(None v) : v_(v) {}
inline MarshalValue::MarshalValue(Bool v) : v_(v) {}
inline MarshalValue::MarshalValue(Int v) : v_(v) {}
inline MarshalValue::MarshalValue(Long v) : v_(std::move(v)) {}
inline MarshalValue::MarshalValue(Float v) : v_(v) {}
inline MarshalValue::MarshalValue(Bytes v) : v_(std::move(v)) {}
inline MarshalValue::MarshalValue(String v) : v_(std::move(v)) {}
inline MarshalValue::MarshalValue(Tuple v) : v_(std::move(v)) {}
inline MarshalValue::MarshalValue(List v) : v_(std::move(v)) {}
inline MarshalValue::MarshalValue(Dict v) : v_(std::move(v)) {}
inline MarshalValue::MarshalValue(Global v) : v_(std::move(v)) {}
inline MarshalValue::MarshalValue(Instance v) : v_(Box<Instance>(std::move(v))) {}
inline MarshalValue::MarshalValue(Object v) : v_(Box<Object>(std::move(v))) {}
inline MarshalValue::MarshalValue(Callback v) : v_(Box<Callback>(std::move(v))) {}
inline MarshalValue::MarshalValue(const MarshalValue&) = default;
inline MarshalValue::MarshalValue(MarshalValue&&) noexcept = default;
inline MarshalValue& MarshalValue::operator=(const MarshalValue&) = default;
inline MarshalValue& MarshalValue::operator=(MarshalValue&&) noexcept = default;
inline MarshalValue::~MarshalValue() = default;

template <typename T>
const T* MarshalValue::get_if() const {
    if constexpr (std::is_same_v<T, Instance> || std::is_same_v<T, Object> || std::is_same_v<T, Callback>) {
        const auto* box = std::get_if<Box<T>>(&v_);
        return box ? &**box : nullptr;
    } else {
        return std::get_if<T>(&v_);
    }
}

template <typename T>
T* MarshalValue::get_if() {
    if constexpr (std::is_same_v<T, Instance> || std::is_same_v<T, Object> || std::is_same_v<T, Callback>) {
        auto* box = std::get_if<Box<T>>(&v_);
        return box ? &**box : nullptr;
    } else {
        return std::get_if<T>(&v_);
    }
}

}  // namespace tavrik::gamesettings
