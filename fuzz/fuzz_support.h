#pragma once

// What the settings-codec fuzz targets share with the replay of their corpus in the tests.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "gamesettings/marshal.h"
#include "gamesettings/marshal_internal.h"
#include "gamesettings/merge_flat.h"
#include "gamesettings/profile_groups.h"

namespace tavrik::gamesettings::fuzz {

// Stops the process with a message when a property fails (libFuzzer reports it as a crash).
inline void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "property failed: %s\n", what);
        std::abort();
    }
}

// Whether the tree holds an object with items in its runs (which the canonical check leaves out).
inline bool has_runs(const MarshalValue& v) {
    if (const auto* o = v.get_if<Object>()) {
        if (!o->list_items.empty() || !o->dict_items.empty()) return true;
        return has_runs(o->callable) || has_runs(o->args) || (o->state && has_runs(*o->state));
    }
    if (const auto* t = v.get_if<Tuple>()) {
        for (const auto& i : t->items)
            if (has_runs(i)) return true;
    } else if (const auto* l = v.get_if<List>()) {
        for (const auto& i : l->items)
            if (has_runs(i)) return true;
    } else if (const auto* d = v.get_if<Dict>()) {
        for (const auto& p : d->pairs)
            if (has_runs(p.key) || has_runs(p.value)) return true;
    } else if (const auto* in = v.get_if<Instance>()) {
        return has_runs(in->state);
    } else if (const auto* c = v.get_if<Callback>()) {
        return has_runs(c->value);
    }
    return false;
}

// Decoding never fails in an unexpected way, and a decoded tree re-encodes to a fixpoint in
// both header forms, with and without the checksum: encode(decode(encode(t))) == encode(t).
// A stream the canonical check accepts is read whole and encodes back to itself.
inline void check_decode_and_fixpoint(std::string_view data) {
    auto decoded = marshal_decode(data);
    for (const MarshalEncodeOptions options : {MarshalEncodeOptions{false, 0}, MarshalEncodeOptions{false, 1},
                                               MarshalEncodeOptions{true, 0}, MarshalEncodeOptions{true, 1}}) {
        if (!detail::is_canonical_stream(data, options)) continue;
        require(decoded.has_value() && decoded->end == data.size(), "a canonical stream is read whole");
        auto back = marshal_encode(decoded->value, options);
        require(back.has_value() && *back == data, "a canonical stream encodes back to itself");
    }
    if (!decoded) return;
    require(decoded->end <= data.size(), "end within the input");
    for (const MarshalEncodeOptions options : {MarshalEncodeOptions{false, 0}, MarshalEncodeOptions{false, 1},
                                               MarshalEncodeOptions{true, 0}, MarshalEncodeOptions{true, 1}}) {
        auto once = marshal_encode(decoded->value, options);
        require(once.has_value(), "a decoded tree encodes");
        auto again = marshal_decode(*once);
        if (!again) {
            // Only a tree 1000 levels deep behind a CRC_CHECK is too deep to read back.
            require(options.checksum && again.error() == MarshalError::recursion_limit(), "an encoding reads back");
            continue;
        }
        require(again->end == once->size(), "the encoding is read whole");
        require(again->checksummed == options.checksum, "the checksum is found");
        auto twice = marshal_encode(again->value, options);
        require(twice.has_value() && *twice == *once, "encoding is a fixpoint");
        require(detail::is_canonical_stream(*once, options) || has_runs(decoded->value),
                "the canonical check knows the writer's output");
    }
}

// The merge target's input: the first byte chooses the categories (its low six bits), the next
// two give the source's length (little-endian, cut to what is there), then the source and the
// target.
struct MergeInput {
    std::vector<SyncCategory> categories;
    std::string_view source;
    std::string_view target;
};

inline MergeInput split_merge_input(std::string_view data) {
    MergeInput in;
    if (data.size() < 3) return in;
    const auto mask = static_cast<std::uint8_t>(data[0]);
    for (std::size_t c = 0; c < kSyncCategoryCount; ++c) {
        if (mask & (1u << c)) in.categories.push_back(static_cast<SyncCategory>(c));
    }
    const std::string_view rest = data.substr(3);
    const std::size_t length =
        static_cast<std::uint8_t>(data[1]) | (static_cast<std::size_t>(static_cast<std::uint8_t>(data[2])) << 8);
    const std::size_t cut = length < rest.size() ? length : rest.size();
    in.source = rest.substr(0, cut);
    in.target = rest.substr(cut);
    return in;
}

// The merge never crashes; a result reads back and re-encodes to itself. The merge without
// trees answers only as the merge on trees does.
inline void check_merge(std::string_view data) {
    const MergeInput in = split_merge_input(data);
    auto merged = merge_categories(in.source, in.target, in.categories);
    auto tree = detail::merge_categories_tree(in.source, in.target, in.categories);
    if (auto flat = detail::merge_categories_flat(in.source, in.target, in.categories)) {
        require(tree.has_value() && *flat == *tree, "the flat merge agrees with the tree merge");
    }
    require(merged.has_value() == tree.has_value() && (!merged || *merged == *tree) &&
                (merged || merged.error() == tree.error()),
            "the merge answers as the tree merge");
    if (!merged) return;
    require(merged->size() <= MAX_SETTINGS_FILE_BYTES, "result within 8 MiB");
    auto parsed = parse_settings_file(*merged);
    require(parsed.has_value(), "the result reads back");
    MarshalEncodeOptions options;
    options.checksum = parsed->checksummed;
    options.mode = (*merged)[0] == '~' ? 0 : 1;
    auto again = marshal_encode(parsed->value, options);
    require(again.has_value() && *again == *merged, "the result is canonical");
}

}  // namespace tavrik::gamesettings::fuzz
