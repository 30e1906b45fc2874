#pragma once

#include <QByteArray>
#include <QImage>

#include "core/error.h"
#include "platform/window_system.h"

// Client pictures: scaling a captured window into a box and encoding it as PNG.
namespace tavrik::tools::clients {

struct FitSize {
    int width = 0;
    int height = 0;
};

// The size of a width x height picture scaled, keeping its ratio, to fit a
// box_width x box_height box (enlarging too); each side rounded, at least 1.
FitSize fit_within(std::uint32_t width, std::uint32_t height, int box_width, int box_height);

// A QImage sharing nothing with the capture (a deep copy in RGBA 8888 order).
QImage to_qimage(const RgbaImage& image);

// Scales to `size`: area averaging when shrinking, interpolation when enlarging.
QImage scale_picture(const QImage& image, FitSize size);

// Encodes an image as an 8-bit RGBA PNG.
Result<QByteArray> encode_png(const QImage& image);

}  // namespace tavrik::tools::clients
