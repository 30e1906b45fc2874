#include "tools/local_warning/personnel/row_strips.h"

#include <algorithm>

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
    GrayImage out;
    out.width = image.width;
    out.height = strip.height;
    const auto from = image.pixels.begin() + std::ptrdiff_t(std::size_t(strip.top) * image.width);
    out.pixels.assign(from, from + std::ptrdiff_t(std::size_t(strip.height) * image.width));
    return out;
}

}  // namespace tavrik::tools::local_warning
