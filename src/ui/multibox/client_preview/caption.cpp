/*
 * Draws the lock glyph and the caption text in white on a transparent strip, reads the result back
 * as one coverage byte per pixel, and turns that mask into gold ink with a black edge. The text is
 * centred before the edge is made, since the edge has to follow the ink's final place.
 * render_caption_layers returns the strip and the frame's thickness and colour separately;
 * render_caption lays the strip on an empty picture and paints the frame over it. The functions
 * keep no state between calls.
 */
#include "ui/multibox/client_preview/caption.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPen>
#include <algorithm>
#include <cstring>

#include "ui/multibox/client_preview/geometry.h"

namespace tavrik::ui::client_preview {

namespace {

constexpr int kMaxSide = 16384;
constexpr std::uint32_t kFrameGrey = 0x88939E;
constexpr std::uint32_t kFrameGreen = 0x35C77A;

// A rectangle outline that stays within [left, right) x [top, bottom), as a pen drawn
// inside the frame does.
QRectF inside(const QRect& r, int pen) {
    // A pen straddles its path, half its width on either side, so the path moves in by that half.
    // For a rectangle 8 wide and a pen of 2, the path starts 1 pixel in and is 6 wide, and the
    // stroke covers exactly the 8.
    const qreal half = pen / 2.0;
    return QRectF(r.x() + half, r.y() + half, r.width() - pen, r.height() - pen);
}

}  // namespace

CaptionMetrics caption_metrics(float scale, bool drag_allowed, bool current) {
    const float s = scale;
    // The glyph is sized with a scale of at least 1, so the lock keeps its 12-pixel height in
    // small windows, while text and strip follow the real scale. At scale 0.5 the strip has 14
    // rows and the glyph starts at row 1.
    const float o = std::max(s, 1.0f);
    CaptionMetrics m;
    m.font_height = round_px(13 * s);
    m.glyph_left = round_px(8 * s);
    m.glyph_top = round_px((28 * s - 12 * o) / 2);
    m.pen = round_px(o);
    const int four = trunc_px(4 * o);
    const int body_left = m.glyph_left + four;
    const int body_top = m.glyph_top + trunc_px(5 * o);
    m.body = QRect(body_left, body_top, trunc_px(8 * o), trunc_px(7 * o));
    // At scale 1 the body covers columns 12 to 19. An open shackle covers 17 to 21 and sticks out
    // to the right; a closed one covers 14 to 18. Its height of 7 reaches 2 rows into the body.
    const int shackle_left = m.glyph_left + four + (drag_allowed ? trunc_px(5 * o) : trunc_px(2 * o));
    m.shackle = QRect(shackle_left, m.glyph_top, trunc_px(5 * o), trunc_px(5 * o) + trunc_px(2 * o));
    m.corner = trunc_px(4 * o);
    m.text_left = round_px(36 * s);
    m.text_right_margin = round_px(8 * s);
    m.band = round_px(28 * s);
    m.outline = std::max(round_px(s), 1);
    m.frame = current ? std::max(round_px(1.5 * s), 1) : std::max(round_px(s), 1);
    return m;
}

void centre_ink(Mask& mask, int left, int band) {
    const int rows = std::min(band, mask.height);
    // Past the right edge the span computed below would wrap round to a huge unsigned size.
    if (left >= mask.width || rows <= 0) return;
    const int from = std::max(left, 0);
    auto inked = [&](int y) {
        for (int x = from; x < mask.width; ++x) {
            if (mask.at(x, y) != 0) return true;
        }
        return false;
    };
    int first = -1;
    int last = -1;
    for (int y = 0; y < rows; ++y) {
        if (!inked(y)) continue;
        if (first < 0) first = y;
        last = y;
    }
    if (first < 0) return;
    // With 28 rows and ink in rows 10 to 20, 10 + 7 = 17 rows are free, so the ink now starts at
    // row 8 and leaves 9 below.
    const int new_first = (first + rows - 1 - last) / 2;
    // Old and new places can overlap, so rows are read from a copy. Columns left of `from`, where
    // the lock is drawn, stay untouched.
    const std::vector<std::uint8_t> copy = mask.coverage;
    const std::size_t span = std::size_t(mask.width - from);
    for (int r = 0; r < rows; ++r) {
        std::uint8_t* row = mask.coverage.data() + std::size_t(r) * std::size_t(mask.width) + std::size_t(from);
        std::memset(row, 0, span);
        const int source = r + first - new_first;
        if (source >= first && source <= last) {
            std::memcpy(row, copy.data() + std::size_t(source) * std::size_t(mask.width) + std::size_t(from), span);
        }
    }
}

std::vector<std::uint32_t> outline_pixels(const Mask& mask, int radius, int rows) {
    const int w = mask.width;
    const int v = std::min(rows, mask.height);
    std::vector<std::uint32_t> pixels(std::size_t(w) * std::size_t(mask.height), 0);
    if (v <= 0 || w <= 0) return pixels;
    // The square's maximum, taken along the rows and then along the columns.
    std::vector<std::uint8_t> across(std::size_t(w) * std::size_t(v));
    for (int y = 0; y < v; ++y) {
        for (int x = 0; x < w; ++x) {
            std::uint8_t m = 0;
            // Two passes read 2 * (2 * radius + 1) pixels instead of the square's full count: 10
            // rather than 25 for a radius of 2.
            for (int k = std::max(0, x - radius); k <= std::min(w - 1, x + radius); ++k) m = std::max(m, mask.at(k, y));
            across[std::size_t(y) * std::size_t(w) + std::size_t(x)] = m;
        }
    }
    for (int y = 0; y < v; ++y) {
        for (int x = 0; x < w; ++x) {
            std::uint8_t m = 0;
            for (int k = std::max(0, y - radius); k <= std::min(v - 1, y + radius); ++k) {
                m = std::max(m, across[std::size_t(k) * std::size_t(w) + std::size_t(x)]);
            }
            // The square includes the pixel itself, so alpha is never below c, as premultiplied
            // colour requires. Full coverage gives red 255 and green 215; a bare pixel next to it
            // gets alpha 255 and no colour, which is the black edge.
            const std::uint32_t c = mask.at(x, y);
            pixels[std::size_t(y) * std::size_t(w) + std::size_t(x)] =
                (std::uint32_t(m) << 24) | (c << 16) | ((c * 215 / 255) << 8);
        }
    }
    return pixels;
}

void paint_frame(std::vector<std::uint32_t>& pixels, int width, int height, int thickness, std::uint32_t rgb) {
    const std::uint32_t colour = 0xFF000000u | (rgb & 0xFFFFFFu);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (x < thickness || x >= width - thickness || y < thickness || y >= height - thickness) {
                pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)] = colour;
            }
        }
    }
}

Result<CaptionLayers> render_caption_layers(const CaptionInput& input) {
    const int w = input.width;
    const int h = input.height;
    if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide) return fail(kCaptionSizeInvalid);
    const CaptionMetrics m = caption_metrics(input.scale, input.drag_allowed, input.current);
    // Only the top rows carry ink; everything below them is transparent but the frame.
    const int rows = std::min(m.band + m.outline + 1, h);

    QImage ink(w, rows, QImage::Format_ARGB32_Premultiplied);
    ink.fill(Qt::transparent);
    {
        // The block ends the painter before the image's pixels are read.
        QPainter painter(&ink);
        QPen pen(Qt::white);
        pen.setWidth(m.pen);
        pen.setJoinStyle(Qt::MiterJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(inside(m.body, m.pen));
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.drawRoundedRect(inside(m.shackle, m.pen), m.corner / 2.0, m.corner / 2.0);

        QFont font(kCaptionFont);
        font.setPixelSize(std::max(m.font_height, 1));
        font.setWeight(QFont::DemiBold);
        // One colour byte is later taken as the coverage, so the channels must agree; subpixel
        // smoothing would make them differ.
        font.setStyleStrategy(QFont::StyleStrategy(QFont::PreferAntialias | QFont::NoSubpixelAntialias));
        painter.setFont(font);
        // At scale 1 the text gets w - 44 pixels; a window no wider than 44 shows the lock without
        // text.
        const QRect text_rect(m.text_left, 0, w - m.text_right_margin - m.text_left, m.band);
        if (text_rect.width() > 0 && !input.text.isEmpty()) {
            QString text = input.text;
            text.replace(u'\n', u' ').replace(u'\r', u' ');
            const QString shown = QFontMetrics(font).elidedText(text, Qt::ElideRight, text_rect.width());
            painter.drawText(text_rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
        }
    }

    // White on transparent: every colour byte is the pixel's coverage.
    Mask mask{w, rows, std::vector<std::uint8_t>(std::size_t(w) * std::size_t(rows))};
    for (int y = 0; y < rows; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(ink.constScanLine(y));
        std::uint8_t* out = mask.coverage.data() + std::size_t(y) * std::size_t(w);
        for (int x = 0; x < w; ++x) out[x] = std::uint8_t(row[x] & 0xFF);
    }
    centre_ink(mask, m.text_left, m.band);
    const std::vector<std::uint32_t> pixels = outline_pixels(mask, m.outline, rows);

    CaptionLayers layers;
    layers.strip = QImage(w, rows, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < rows; ++y) {
        std::memcpy(layers.strip.scanLine(y), pixels.data() + std::size_t(y) * std::size_t(w), std::size_t(w) * 4);
    }
    layers.frame = m.frame;
    layers.frame_rgb = input.current ? kFrameGreen : kFrameGrey;
    return layers;
}

Result<QImage> render_caption(const CaptionInput& input) {
    auto layers = render_caption_layers(input);
    if (!layers) return fail(layers.error());
    const int w = input.width;
    const int h = input.height;
    std::vector<std::uint32_t> pixels(std::size_t(w) * std::size_t(h), 0);
    for (int y = 0; y < layers->strip.height(); ++y) {
        std::memcpy(pixels.data() + std::size_t(y) * std::size_t(w), layers->strip.constScanLine(y),
                    std::size_t(w) * 4);
    }
    // The frame goes on last and overwrites, so it stays unbroken where ink reaches the border.
    paint_frame(pixels, w, h, layers->frame, layers->frame_rgb);
    QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y) {
        std::memcpy(out.scanLine(y), pixels.data() + std::size_t(y) * std::size_t(w), std::size_t(w) * 4);
    }
    return out;
}

}  // namespace tavrik::ui::client_preview
