/*
 * Checks the caption drawn over a client preview, from its measurements to the finished picture.
 * The first tests take the steps one by one: sizes at a scale, centring the text rows, colouring a
 * coverage mask and painting the frame. The render tests then run render_caption as a whole and
 * read single pixels back. Small character drawings stand for masks, so the expected shapes can be
 * read in the source. Pixels are premultiplied ARGB words, which means that the colour channels
 * shrink along with alpha.
 */
#include "ui/multibox/client_preview/caption.h"

#include <gtest/gtest.h>

namespace tavrik::ui::client_preview {

namespace {

// '#' is full coverage, '+' is 128 of 255 and any other character is none. The width comes from
// the first row, so there must be at least one row, and the coverage fits the size only when the
// rows are equally long.
Mask mask_of(const std::vector<std::string>& rows) {
    Mask mask{int(rows[0].size()), int(rows.size()), {}};
    for (const auto& row : rows) {
        for (const char c : row) mask.coverage.push_back(c == '#' ? 255 : c == '+' ? 128 : 0);
    }
    return mask;
}

// Any partial coverage becomes '+', so a comparison of drawings shows where ink lies but not its
// exact strength.
std::vector<std::string> rows_of(const Mask& mask) {
    std::vector<std::string> rows;
    for (int y = 0; y < mask.height; ++y) {
        std::string row;
        for (int x = 0; x < mask.width; ++x) row += mask.at(x, y) == 255 ? '#' : mask.at(x, y) ? '+' : '.';
        rows.push_back(row);
    }
    return rows;
}

// Reads the scan line as 32-bit words, so x counts pixels and not bytes. The image must have a
// 32-bit format, and the position is not checked.
std::uint32_t pixel(const QImage& image, int x, int y) {
    return reinterpret_cast<const std::uint32_t*>(image.constScanLine(y))[x];
}

}  // namespace

TEST(CaptionMetrics, SizesAtScales) {
    const CaptionMetrics one = caption_metrics(1.0f, true, false);
    EXPECT_EQ(one.font_height, 13);
    EXPECT_EQ(one.glyph_left, 8);
    EXPECT_EQ(one.glyph_top, 8);
    EXPECT_EQ(one.pen, 1);
    // A QRect made from two points includes the second one, so its corner is one less than the
    // exclusive edge. This body is 8 wide and 7 high.
    EXPECT_EQ(one.body, QRect(QPoint(12, 13), QPoint(19, 19)));    // (12, 13) to (20, 20) exclusive
    EXPECT_EQ(one.shackle, QRect(QPoint(17, 8), QPoint(21, 14)));  // (17, 8) to (22, 15)
    // With the second argument false the shackle moves 3 pixels left and lies within the body's
    // columns 12 to 19. With true it reaches column 21, past the body's right side.
    EXPECT_EQ(caption_metrics(1.0f, false, false).shackle, QRect(QPoint(14, 8), QPoint(18, 14)));
    EXPECT_EQ(one.corner, 4);
    EXPECT_EQ(one.text_left, 36);
    EXPECT_EQ(one.text_right_margin, 8);
    EXPECT_EQ(one.band, 28);
    EXPECT_EQ(one.outline, 1);
    EXPECT_EQ(one.frame, 1);
    EXPECT_EQ(caption_metrics(1.0f, true, true).frame, 2);

    const CaptionMetrics big = caption_metrics(1.5f, true, false);
    // 13 * 1.5 = 19.5 rounds up to 20, and the one-pixel pen and outline likewise go from 1.5 to
    // 2.
    EXPECT_EQ(big.font_height, 20);
    EXPECT_EQ(big.glyph_left, 12);
    EXPECT_EQ(big.glyph_top, 12);
    EXPECT_EQ(big.pen, 2);
    EXPECT_EQ(big.body, QRect(QPoint(18, 19), QPoint(29, 28)));     // (18, 19) to (30, 29)
    EXPECT_EQ(big.shackle, QRect(QPoint(25, 12), QPoint(31, 21)));  // (25, 12) to (32, 22)
    EXPECT_EQ(caption_metrics(1.5f, false, false).shackle, QRect(QPoint(21, 12), QPoint(27, 21)));
    EXPECT_EQ(big.corner, 6);
    EXPECT_EQ(big.text_left, 54);
    EXPECT_EQ(big.band, 42);
    EXPECT_EQ(big.outline, 2);
    EXPECT_EQ(big.frame, 2);
    // The thicker frame is not twice the plain one. The expected values match 1.5 times the scale,
    // rounded: 1.5 gives 2, 2.25 gives 2 and 3 gives 3, so at scale 1.5 both frames are equally
    // thick.
    EXPECT_EQ(caption_metrics(1.5f, true, true).frame, 2);
    EXPECT_EQ(caption_metrics(2.0f, true, true).frame, 3);
    EXPECT_EQ(caption_metrics(2.0f, true, false).frame, 2);
}

TEST(CaptionSteps, InkIsCentredInTheBandWhileTheGlyphStays) {
    Mask mask = mask_of({
        "#.##",
        "#.##",
        "#...",
        "#...",
        "#...",
        "#...",
    });
    // Only columns from 2 on are measured and moved. Their ink is 2 rows high in a band of 6,
    // which leaves 4 free rows and moves it down by 2.
    centre_ink(mask, 2, 6);
    EXPECT_EQ(rows_of(mask), (std::vector<std::string>{
                                 "#...",
                                 "#...",
                                 "#.##",
                                 "#.##",
                                 "#...",
                                 "#...",
                             }));
    // Three free rows: one more below.
    Mask odd = mask_of({"..#", "...", "...", "...", "...", "...."});
    odd = mask_of({"..#", "...", "...", "..."});
    centre_ink(odd, 0, 4);
    EXPECT_EQ(rows_of(odd), (std::vector<std::string>{"...", "..#", "...", "..."}));
    // No ink in the columns, or the columns start past the edge: nothing moves.
    Mask glyph_only = mask_of({"#..", "...", "..."});
    centre_ink(glyph_only, 1, 3);
    EXPECT_EQ(rows_of(glyph_only), (std::vector<std::string>{"#..", "...", "..."}));
    centre_ink(glyph_only, 3, 3);
    EXPECT_EQ(rows_of(glyph_only), (std::vector<std::string>{"#..", "...", "..."}));
}

TEST(CaptionSteps, OutlineIsGoldInsideAndBlackAroundWithinItsRows) {
    const Mask mask = mask_of({
        ".....",
        "..+..",
        ".....",
        ".....",
        "..#..",
    });
    // Radius 1 reaches the diagonal neighbours too, and the 3 limits the output to rows 0 to 2.
    // The full pixel in row 4 therefore leaves nothing behind.
    const auto pixels = outline_pixels(mask, 1, 3);
    auto at = [&](int x, int y) { return pixels[std::size_t(y) * 5 + std::size_t(x)]; };
    EXPECT_EQ(at(2, 1), 0x80806B00u);  // gold at half coverage: red 128, green 128 * 215 / 255 = 107
    EXPECT_EQ(at(1, 0), 0x80000000u);  // black edge around it
    EXPECT_EQ(at(3, 2), 0x80000000u);
    EXPECT_EQ(at(0, 0), 0u);  // beyond the radius
    EXPECT_EQ(at(4, 1), 0u);
    EXPECT_EQ(at(2, 4), 0u);  // below the outline rows: cleared
    const auto wide = outline_pixels(mask, 2, 5);
    // This corner is two columns and one row away from the half-covered pixel, so the reach is a
    // square and not a circle.
    EXPECT_EQ(wide[0 * 5 + 0], 0x80000000u);
    EXPECT_EQ(wide[4 * 5 + 2], 0xFFFFD700u);  // full gold
    EXPECT_EQ(wide[2 * 5 + 4], 0xFF000000u);  // the stronger neighbour decides the edge
}

TEST(CaptionSteps, FrameOverwritesTheEdges) {
    std::vector<std::uint32_t> pixels(6 * 5, 0x12345678u);
    // The colour is given without alpha, and the frame is written opaque over what was there, with
    // no blending.
    paint_frame(pixels, 6, 5, 2, 0x35C77A);
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 6; ++x) {
            // Two pixels on each side of a 6 x 5 picture leave only (2, 2) and (3, 2) untouched.
            const bool edge = x < 2 || x >= 4 || y < 2 || y >= 3;
            EXPECT_EQ(pixels[std::size_t(y) * 6 + std::size_t(x)], edge ? 0xFF35C77Au : 0x12345678u) << x << "," << y;
        }
    }
}

TEST(CaptionRender, GlyphTextAndFrameAtScaleOne) {
    auto image = render_caption({360, 203, 1.0f, true, QStringLiteral("当前 · Alpha"), false});
    ASSERT_TRUE(image) << image.error().full_text();
    ASSERT_EQ(image->format(), QImage::Format_ARGB32_Premultiplied);
    ASSERT_EQ(image->size(), QSize(360, 203));
    // Grey frame, one pixel.
    EXPECT_EQ(pixel(*image, 0, 100), 0xFF88939Eu);
    EXPECT_EQ(pixel(*image, 359, 0), 0xFF88939Eu);
    EXPECT_EQ(pixel(*image, 180, 202), 0xFF88939Eu);
    EXPECT_EQ(pixel(*image, 1, 100), 0u);  // transparent inside
    EXPECT_EQ(pixel(*image, 180, 100), 0u);
    // The lock body's outline: left column 12, rows 13 to 19, in gold.
    for (int y = 14; y < 19; ++y) EXPECT_EQ(pixel(*image, 12, y), 0xFFFFD700u) << y;
    EXPECT_EQ(pixel(*image, 19, 16), 0xFFFFD700u);
    EXPECT_EQ(pixel(*image, 16, 16) >> 24, 0u);  // hollow
    // The text: gold ink with black around it, centred in rows 0 to 27, from x 36 on.
    int gold = 0;
    // Rows are scanned downwards, so the first hit stays in first while last keeps moving; -1
    // means no ink seen yet.
    int first = -1;
    int last = -1;
    for (int y = 1; y < 28; ++y) {  // row 0 is the frame
        // Stops at 360 - 8, the right text margin, which also keeps the frame's last column out of
        // the count.
        for (int x = 36; x < 352; ++x) {
            const std::uint32_t p = pixel(*image, x, y);
            // Red tells gold from the black outline and from transparent pixels, since both of
            // those have none.
            if (((p >> 16) & 0xFF) >= 200) ++gold;
            if (((p >> 16) & 0xFF) != 0) {
                if (first < 0) first = y;
                last = y;
            }
        }
    }
    EXPECT_GT(gold, 20);
    // first is the number of free rows above the ink and 27 - last the number below. They may
    // differ by one when the free rows are odd in number.
    EXPECT_LE(std::abs(first - (27 - last)), 1) << first << " " << last;
    // Alpha is masked off because the black outline of the first letter may reach this column.
    EXPECT_EQ(pixel(*image, 35, 14) & 0x00FFFFFFu, 0u);  // nothing coloured left of the text
}

TEST(CaptionRender, CurrentFrameEmptyTextEllipsisAndSizes) {
    auto current = render_caption({200, 113, 1.0f, false, QString(), true});
    ASSERT_TRUE(current);
    EXPECT_EQ(pixel(*current, 1, 50), 0xFF35C77Au);  // two pixels of green
    EXPECT_EQ(pixel(*current, 2, 50), 0u);
    // An empty text: only the glyph and the frame carry colour.
    for (int y = 2; y < 28; ++y) {
        // Column 30 is past the lock body, which ends at 19, and its outline; 198 is where the
        // two-pixel frame begins.
        for (int x = 30; x < 198; ++x) EXPECT_EQ(pixel(*current, x, y), 0u) << x << "," << y;
    }
    // A text wider than its room stops before the right margin.
    auto long_text = render_caption({200, 113, 1.0f, true, QString(200, u'W'), false});
    ASSERT_TRUE(long_text);
    int rightmost = 0;
    for (int y = 2; y < 28; ++y) {
        // Leaves out column 199, because the opaque frame there would be taken for the end of the
        // text.
        for (int x = 36; x < 199; ++x) {
            if ((pixel(*long_text, x, y) >> 24) != 0) rightmost = std::max(rightmost, x);
        }
    }
    // The text must be shortened, not dropped or cut far too early.
    EXPECT_GT(rightmost, 150);
    EXPECT_LE(rightmost, 200 - 8 + 1);  // the outline may reach one pixel past the text
    for (const QSize size : {QSize(0, 10), QSize(10, 0), QSize(16385, 10), QSize(10, 16385)}) {
        auto refused = render_caption({size.width(), size.height(), 1.0f, true, QStringLiteral("x"), false});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message(), "小窗标题尺寸无效");
    }
}

}  // namespace tavrik::ui::client_preview
