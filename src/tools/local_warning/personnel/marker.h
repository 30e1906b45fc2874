#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/local_warning/image.h"

// The standing icon left of each pilot name: the colour rules of single pixels, the
// search for the icon column in the member-list region, and the class of one row.
namespace tavrik::tools::local_warning {

// In tie-break order: a later colour wins a tie.
enum class MarkerColor : std::uint8_t { Red, Orange, Blue, Green, Purple, White };

std::optional<MarkerColor> pixel_color(std::uint8_t r, std::uint8_t g, std::uint8_t b);

struct IconCandidate {
    std::uint32_t min_x = 0;
    std::uint32_t max_x = 0;
    std::uint32_t min_y = 0;
    std::uint32_t max_y = 0;
    MarkerColor color = MarkerColor::Red;

    bool operator==(const IconCandidate&) const = default;
};

struct IconColumn {
    std::uint32_t min_x = 0;
    std::uint32_t max_x = 0;

    bool operator==(const IconColumn&) const = default;
};

struct IconSearch {
    std::vector<IconCandidate> candidates;  // in discovery order
    std::optional<IconColumn> column;
};

// Searches the leftmost 100 columns of the region picture for icon-like areas and
// chooses the icon column among them.
IconSearch find_icon_column(const Frame& region);

struct MarkerClass {
    std::string label;
    std::string kind;
    std::string detail;

    bool operator==(const MarkerClass&) const = default;
};

// The class of the line between `top` and `bottom` (region pixels) from the icon
// column's pixels.
MarkerClass classify_marker(const Frame& region, double top, double bottom, std::uint32_t min_x, std::uint32_t max_x);

// The class of every row when no icon column was found.
MarkerClass no_column_class();

std::size_t count_ascii_letters(std::string_view text);

}  // namespace tavrik::tools::local_warning
