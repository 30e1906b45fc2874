#pragma once

#include <QImage>
#include <QString>
#include <cstdint>
#include <vector>

#include "core/error.h"

// The caption drawn over a live preview: a lock glyph (open or closed), the caption
// text in gold with a black outline, centred in the 28-pixel strip, and a frame around
// the whole preview (grey, or thicker green for the current client). Everything else
// is transparent, so the game picture shows through. The picture is a premultiplied
// ARGB image of the preview's physical size.
namespace tavrik::ui::client_preview {

inline constexpr const char* kCaptionFont = "WenQuanYi Micro Hei";
inline constexpr const char* kCaptionSizeInvalid = "小窗标题尺寸无效";

struct CaptionInput {
    int width = 0;  // physical pixels
    int height = 0;
    float scale = 1;  // physical pixels per logical pixel
    bool drag_allowed = true;
    QString text;
    bool current = false;

    bool operator==(const CaptionInput&) const = default;
};

// The caption in two layers: the strip at the top (glyph and text with their outline, the
// window's width, as many rows as the outline reaches) and the frame (its thickness and
// colour, 0xRRGGBB), drawn over the strip. "小窗标题尺寸无效" for a size outside 1..16384.
struct CaptionLayers {
    QImage strip;  // premultiplied ARGB
    int frame = 0;
    std::uint32_t frame_rgb = 0;
};
Result<CaptionLayers> render_caption_layers(const CaptionInput& input);
// The whole caption as one premultiplied ARGB picture of the window's size.
Result<QImage> render_caption(const CaptionInput& input);

// The sizes the caption is drawn with at a scale (physical pixels).
struct CaptionMetrics {
    int font_height = 0;
    int glyph_left = 0;
    int glyph_top = 0;
    int pen = 0;
    QRect body;     // right and bottom exclusive
    QRect shackle;  // right and bottom exclusive
    int corner = 0;
    int text_left = 0;
    int text_right_margin = 0;
    int band = 0;     // rows of the text strip
    int outline = 0;  // outline radius
    int frame = 0;
};
CaptionMetrics caption_metrics(float scale, bool drag_allowed, bool current);

// The steps after the glyph and text are drawn, on a coverage mask of width x height
// (row-major, one byte a pixel).
struct Mask {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> coverage;
    std::uint8_t at(int x, int y) const { return coverage[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
};
// Moves the inked rows of the band (rows 0..band-1, columns from `left` on) so that the
// free rows above and below them are equal (one more below when they cannot be).
void centre_ink(Mask& mask, int left, int band);
// Gold text with a black edge `radius` pixels wide over rows 0..rows-1: red = c,
// green = c * 215 / 255, blue 0, alpha = the largest coverage within the radius.
// Premultiplied ARGB (0xAARRGGBB), the rest transparent.
std::vector<std::uint32_t> outline_pixels(const Mask& mask, int radius, int rows);
// Paints the frame `thickness` pixels wide in an opaque colour (0xRRGGBB).
void paint_frame(std::vector<std::uint32_t>& pixels, int width, int height, int thickness, std::uint32_t rgb);

}  // namespace tavrik::ui::client_preview
