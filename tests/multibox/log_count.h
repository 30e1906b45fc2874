#pragma once

#include <algorithm>
#include <string_view>

#include "core/log.h"

namespace tavrik::test {

// How many events with this message a capture holds.
inline long logged(const log::ScopedCapture& capture, std::string_view message) {
    const auto records = capture.records();
    return std::count_if(records.begin(), records.end(), [&](const log::Record& r) { return r.message == message; });
}

}  // namespace tavrik::test
