#pragma once

// What the settings-codec fuzz targets share with the replay of their corpus in the tests.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "gamesettings/marshal.h"
#include "gamesettings/profile_groups.h"

namespace tavrik::gamesettings::fuzz {

// Stops the process with a message when a property fails (libFuzzer reports it as a crash).
inline void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "property failed: %s\n", what);
        std::abort();
    }
}

// Decoding never fails in an unexpected way, and a decoded tree re-encodes to a fixpoint in
// both header forms, with and without the checksum: encode(decode(encode(t))) == encode(t).
inline void check_decode_and_fixpoint(std::string_view data) {
    auto decoded = marshal_decode(data);
    if (!decoded) return;
    require(decoded->end <= data.size(), "end within the input");
    for (const MarshalEncodeOptions options :
         {MarshalEncodeOptions{false, 0}, MarshalEncodeOptions{false, 1}, MarshalEncodeOptions{true, 0},
          MarshalEncodeOptions{true, 1}}) {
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
    const std::size_t length = static_cast<std::uint8_t>(data[1]) | (static_cast<std::size_t>(static_cast<std::uint8_t>(data[2])) << 8);
    const std::size_t cut = length < rest.size() ? length : rest.size();
    in.source = rest.substr(0, cut);
    in.target = rest.substr(cut);
    return in;
}

// The merge never crashes; a result reads back and re-encodes to itself.
inline void check_merge(std::string_view data) {
    const MergeInput in = split_merge_input(data);
    auto merged = merge_categories(in.source, in.target, in.categories);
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
