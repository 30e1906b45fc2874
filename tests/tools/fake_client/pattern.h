#pragma once

#include <cstdint>

// The picture the fake game client draws: four quadrants of distinct colours
// whose blue channel follows the frame phase, so a test can tell both where a
// pixel came from and which frame it shows.
namespace tavrik::test {

struct PatternColour {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;

    bool operator==(const PatternColour&) const = default;
};

// quadrant: 0 top left, 1 top right, 2 bottom left, 3 bottom right.
inline PatternColour pattern_colour(int quadrant, std::uint32_t phase) {
    return {
        std::uint8_t((quadrant & 1) ? 0xE0 : 0x20),
        std::uint8_t((quadrant & 2) ? 0xE0 : 0x20),
        std::uint8_t(phase * 53u + std::uint32_t(quadrant) * 64u),
    };
}

// The quadrant of a point of a width x height picture.
inline int pattern_quadrant(int x, int y, int width, int height) {
    return (x >= width / 2 ? 1 : 0) + (y >= height / 2 ? 2 : 0);
}

}  // namespace tavrik::test
