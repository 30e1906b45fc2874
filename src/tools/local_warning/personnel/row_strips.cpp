#include "tools/local_warning/personnel/row_strips.h"

#include <algorithm>
#include <iterator>

namespace tavrik::tools::local_warning {

std::vector<RowStrip> split_into_rows(const GrayImage& image) {
    struct Run {
        std::uint32_t first = 0;
        std::uint32_t last = 0;
    };
    std::vector<Run> runs;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        const std::uint8_t* row = image.pixels.data() + std::size_t(y) * image.width;
        if (std::all_of(row, row + image.width, [](std::uint8_t v) { return v == 0; })) continue;
        if (!runs.empty() && y - runs.back().last <= kMinRowGap) {
            runs.back().last = y;
        } else {
            runs.push_back({y, y});
        }
    }
    std::vector<RowStrip> strips;
    std::uint32_t top = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const std::uint32_t end = i + 1 < runs.size() ? (runs[i].last + 1 + runs[i + 1].first) / 2 : image.height;
        strips.push_back({top, end - top});
        top = end;
    }
    return strips;
}

GrayImage strip_image(const GrayImage& image, const RowStrip& strip) {
    // The lit columns' extent: [first, last].
    std::uint32_t first = image.width, last = 0;
    const auto lit = [](std::uint8_t v) { return v != 0; };
    for (std::uint32_t y = strip.top; y < strip.top + strip.height; ++y) {
        const std::uint8_t* row = image.pixels.data() + std::size_t(y) * image.width;
        const std::uint8_t* left = std::find_if(row, row + image.width, lit);
        if (left == row + image.width) continue;
        const auto right =
            std::find_if(std::make_reverse_iterator(row + image.width), std::make_reverse_iterator(left), lit);
        first = std::min(first, std::uint32_t(left - row));
        last = std::max(last, std::uint32_t(right.base() - row) - 1);
    }
    std::uint32_t from = 0, to = image.width;
    if (first < image.width) {
        from = first > kStripColumnMargin ? first - kStripColumnMargin : 0;
        to = std::uint32_t(std::min<std::uint64_t>(image.width, std::uint64_t(last) + 1 + kStripColumnMargin));
    }
    GrayImage out;
    out.width = to - from;
    out.height = strip.height;
    out.pixels.reserve(std::size_t(out.width) * out.height);
    for (std::uint32_t y = strip.top; y < strip.top + strip.height; ++y) {
        const auto row = image.pixels.begin() + std::ptrdiff_t(std::size_t(y) * image.width);
        out.pixels.insert(out.pixels.end(), row + from, row + to);
    }
    return out;
}

}  // namespace tavrik::tools::local_warning
