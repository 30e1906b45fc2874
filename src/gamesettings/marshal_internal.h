#pragma once

// Internal entry points of the settings codec shared by the writer and the category merge.

#include <cstddef>
#include <expected>
#include <string>

#include "gamesettings/marshal.h"

namespace tavrik::gamesettings::detail {

// What an encode that gave up returns.
struct EncodeFailure {
    // Set when the output grew past max_size; otherwise error holds the codec's error.
    bool too_large = false;
    MarshalError error = MarshalError::recursion_limit();
};

// marshal_encode, giving up as soon as the output is longer than max_size bytes.
std::expected<std::string, EncodeFailure> marshal_encode_bounded(const MarshalValue& value,
                                                                 MarshalEncodeOptions options, std::size_t max_size);

}  // namespace tavrik::gamesettings::detail
