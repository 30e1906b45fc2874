#pragma once

#include <cstdint>
#include <optional>

#include "platform/ocr.h"
#include "platform/window_system.h"

// Pictures of the local warning: captured frames, regions of them, and the gray
// pictures handed to the recognition engine.
namespace tavrik::tools::local_warning {

using Frame = clients::RgbaImage;
using platform::GrayImage;

// A rectangle in frame pixels.
struct Region {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool operator==(const Region&) const = default;
};

// a + b, stopping at the largest 32-bit value instead of wrapping.
std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b);

// Whether the region lies inside a width x height frame (sums saturate).
bool region_fits(const Region& region, std::uint32_t width, std::uint32_t height);

// The region's pixels (the region must fit).
Frame crop(const Frame& frame, const Region& region);

// Luma of every pixel: (30 R + 59 G + 11 B) / 100.
GrayImage to_gray(const Frame& frame);

// Lanczos-3 resampling to width x height (each at least 1).
GrayImage resize_lanczos3(const GrayImage& image, std::uint32_t width, std::uint32_t height);

// Inverts the picture when most of it is dark, so the engine gets dark text on light.
void invert_when_dark(GrayImage& image);

}  // namespace tavrik::tools::local_warning
