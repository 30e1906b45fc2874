#pragma once

#include <cstdint>
#include <vector>

#include "tools/local_warning/image.h"

// The member list's picture cut into rows: a strip per run of text rows, so each strip is
// read on its own, which lets an unchanged row be recognised by its pixels alone. A strip
// is handed to the engine with black margins of its own, so its reading never depends on
// what lies next to it in the list.
namespace tavrik::tools::local_warning {

struct RowStrip {
    std::uint32_t top = 0;
    std::uint32_t height = 0;

    bool operator==(const RowStrip&) const = default;
};

// Runs of rows with any light pixel, apart by fewer than this many black rows (the dot of
// an i, a thin gap inside a glyph), stay one strip.
inline constexpr std::uint32_t kMinRowGap = 3;

// A row drawn on a background of its own (the game tints some rows of the list) lights
// every row of its band, so its text would share a strip with the band's edges and with
// the black between bands, and the engine, judging one contrast for all of it, loses the
// text. This lowers each pixel row's most common level, from column `from_x` on, to black
// and stretches what is brighter over the full range: a tinted row then looks like any
// other. Rows whose most common level is black or full white are left as they are.
void clear_row_backgrounds(GrayImage& image, std::uint32_t from_x);

// The runs of lit rows of `image` from top to bottom, each from its first lit row to its
// last. None when the picture is black.
std::vector<RowStrip> split_into_rows(const GrayImage& image);

// Black columns kept each side of a strip's lit columns. The engine reads a strip cut to
// them exactly as it reads the whole width, and spends less on blank paper.
inline constexpr std::uint32_t kStripColumnMargin = 8;
// Black rows above and below every strip: a little more than half the black between the
// text of two rows of the game's list. With less the engine works longer on a strip.
inline constexpr std::uint32_t kStripRowMargin = 5;

// The strip's rows of `image`, cut to the columns that hold a lit pixel and
// kStripColumnMargin black columns each side (never past the picture's edges), the whole
// width when nothing in the strip is lit, with kStripRowMargin black rows added above and
// below. A line the engine finds at y in this picture lies at strip.top + y -
// kStripRowMargin in `image`.
GrayImage strip_image(const GrayImage& image, const RowStrip& strip);

}  // namespace tavrik::tools::local_warning
