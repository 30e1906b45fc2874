/*
 * Works on a grey picture stored row by row, in three steps that a caller can chain: the first
 * brings tinted rows down to black in place, the second finds the vertical runs of rows that hold
 * light, the third copies one run out with black margins. The last two take exactly 0 for black,
 * so tints have to be cleared before the splitting, or a whole band counts as lit.
 */
#include "tools/local_warning/personnel/row_strips.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace tavrik::tools::local_warning {

void clear_row_backgrounds(GrayImage& image, std::uint32_t from_x) {
    if (from_x >= image.width) return;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        std::uint8_t* row = image.pixels.data() + std::size_t(y) * image.width;
        std::array<std::uint32_t, 256> counts{};
        // Only columns from `from_x` on vote for the level, but the stretch below covers the whole
        // row, so pixels left of `from_x` change too.
        for (std::uint32_t x = from_x; x < image.width; ++x) ++counts[row[x]];
        // Equal counts go to the darker level, so a row that is half black stays as it is.
        const auto level = std::uint32_t(std::max_element(counts.begin(), counts.end()) - counts.begin());
        // Level 255 would also make the divisor below zero.
        if (level == 0 || level == 255) continue;
        for (std::uint32_t x = 0; x < image.width; ++x) {
            // With level 55, a pixel of 155 becomes 100 * 255 / 200 = 127, 255 stays 255, and 55
            // or less becomes 0.
            row[x] = row[x] > level ? std::uint8_t((row[x] - level) * 255 / (255 - level)) : 0;
        }
    }
}

std::vector<RowStrip> split_into_rows(const GrayImage& image) {
    std::vector<RowStrip> strips;
    std::uint32_t last = 0;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        const std::uint8_t* row = image.pixels.data() + std::size_t(y) * image.width;
        if (std::all_of(row, row + image.width, [](std::uint8_t v) { return v == 0; })) continue;
        // Lit rows 10 and 13 have two black rows between them and join; 10 and 14 have three and
        // part.
        if (!strips.empty() && y - last <= kMinRowGap) {
            strips.back().height = y + 1 - strips.back().top;
        } else {
            strips.push_back({y, 1});
        }
        last = y;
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
        // The backward search stops at `left`, itself lit, so it cannot come back empty. base()
        // points one past the pixel found, hence the - 1 below.
        const auto right =
            std::find_if(std::make_reverse_iterator(row + image.width), std::make_reverse_iterator(left), lit);
        first = std::min(first, std::uint32_t(left - row));
        last = std::max(last, std::uint32_t(right.base() - row) - 1);
    }
    std::uint32_t from = 0, to = image.width;
    if (first < image.width) {
        from = first > kStripColumnMargin ? first - kStripColumnMargin : 0;
        // `to` is exclusive. In a picture 100 wide with columns 5 to 40 lit, `from` is 0 and `to`
        // is 40 + 1 + 8 = 49.
        to = std::uint32_t(std::min<std::uint64_t>(image.width, std::uint64_t(last) + 1 + kStripColumnMargin));
    }
    GrayImage out;
    out.width = to - from;
    out.height = strip.height + 2 * kStripRowMargin;
    out.pixels.reserve(std::size_t(out.width) * out.height);
    out.pixels.resize(std::size_t(out.width) * kStripRowMargin, 0);
    for (std::uint32_t y = strip.top; y < strip.top + strip.height; ++y) {
        const auto row = image.pixels.begin() + std::ptrdiff_t(std::size_t(y) * image.width);
        out.pixels.insert(out.pixels.end(), row + from, row + to);
    }
    out.pixels.resize(std::size_t(out.width) * out.height, 0);
    return out;
}

}  // namespace tavrik::tools::local_warning
