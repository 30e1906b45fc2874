#pragma once

#include <cstdint>
#include <vector>

#include "tools/local_warning/image.h"

// The member list's picture cut into rows: a strip per run of text rows, cut only
// through rows that are black from edge to edge, so no strip loses anything the engine
// would see. Each strip is read on its own, which lets an unchanged row be recognised by
// its pixels alone.
namespace tavrik::tools::local_warning {

struct RowStrip {
    std::uint32_t top = 0;
    std::uint32_t height = 0;

    bool operator==(const RowStrip&) const = default;
};

// Runs of rows with any light pixel, apart by fewer than this many black rows (the dot of
// an i, a thin gap inside a glyph), stay one strip.
inline constexpr std::uint32_t kMinRowGap = 3;

// The strips of `image` from top to bottom; each black gap is split in the middle so
// every strip keeps a margin. None when the picture is black.
std::vector<RowStrip> split_into_rows(const GrayImage& image);

// Black columns kept each side of a strip's lit columns. The engine reads a strip cut to
// them exactly as it reads the whole width, and spends less on blank paper.
inline constexpr std::uint32_t kStripColumnMargin = 8;

// The strip's rows of `image`, cut to the columns that hold a lit pixel and
// kStripColumnMargin black columns each side (never past the picture's edges); the
// whole width when nothing in the strip is lit.
GrayImage strip_image(const GrayImage& image, const RowStrip& strip);

}  // namespace tavrik::tools::local_warning
