/*
 * Checks how standing icons are found and read from pixels, using small painted pictures instead
 * of screenshots. Canvas builds a Frame by laying rectangles over a plain fill, and each test
 * passes that frame to one stage: the colour of a pixel, the search for the icon column, or the
 * class of the icon beside a text line. Many cases come in pairs on either side of a limit, so a
 * changed threshold shows up as one failing row.
 */
#include "tools/local_warning/personnel/marker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace tavrik::tools::local_warning {
namespace {

struct Rgb {
    std::uint8_t r, g, b;
};

// A picture filled with one colour, with rectangles painted on it.
struct Canvas {
    Frame frame;
    Canvas(std::uint32_t w, std::uint32_t h, Rgb fill = {18, 20, 24}) {
        frame.width = w;
        frame.height = h;
        // Four bytes per pixel, packed with no gap between rows.
        frame.pixels.resize(std::size_t(w) * h * 4);
        paint(0, 0, w, h, fill);
    }
    // Nothing is clipped, so the rectangle must lie inside the frame. Later calls paint over
    // earlier ones, and the returned reference lets calls be chained.
    Canvas& paint(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h, Rgb c) {
        for (std::uint32_t yy = y; yy < y + h; ++yy) {
            for (std::uint32_t xx = x; xx < x + w; ++xx) {
                std::uint8_t* p = frame.pixels.data() + (std::size_t(yy) * frame.width + xx) * 4;
                p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 255;
            }
        }
        return *this;
    }
};

constexpr Rgb kRed{200, 30, 30};
constexpr Rgb kBlue{40, 90, 220};
constexpr Rgb kWhite{230, 230, 230};

// The order matters where a pixel fits more than one rule. The greys 80 and 100 lie on either side
// of the limit for white.
TEST(PixelColour, FollowsTheRulesInOrder) {
    struct Case {
        Rgb pixel;
        std::optional<MarkerColor> colour;
    };
    const Case cases[] = {
        {{255, 140, 0}, MarkerColor::Orange},  // orange before red
        {{200, 30, 30}, MarkerColor::Red},     {{150, 60, 200}, MarkerColor::Purple},
        {{40, 90, 220}, MarkerColor::Blue},    {{40, 200, 60}, MarkerColor::Green},
        {{230, 230, 230}, MarkerColor::White}, {{100, 100, 100}, MarkerColor::White},
        {{80, 80, 80}, std::nullopt},          {{0, 0, 0}, std::nullopt},
        {{255, 255, 255}, MarkerColor::White}, {{220, 170, 60}, MarkerColor::Orange},
        {{50, 30, 200}, MarkerColor::Blue},  // blue but R below the purple floor
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pixel_color(c.pixel.r, c.pixel.g, c.pixel.b), c.colour)
            << int(c.pixel.r) << "," << int(c.pixel.g) << "," << int(c.pixel.b);
    }
}

// 5 x 12 fails on width although it has more pixels than 6 x 8. 22 x 18 passes but the flatter 22
// x 17 does not, and 23 x 23 is square but too large.
TEST(IconSearch, AcceptsOnlyIconSizedAreas) {
    struct Case {
        std::uint32_t w, h;
        bool candidate;
    };
    const Case cases[] = {{5, 12, false},  {6, 8, true},    {22, 18, true},
                          {22, 17, false}, {23, 23, false}, {12, 12, true}};
    for (const Case& c : cases) {
        Canvas canvas(120, 60);
        canvas.paint(10, 10, c.w, c.h, kRed);
        const IconSearch search = find_icon_column(canvas.frame);
        EXPECT_EQ(search.candidates.size(), c.candidate ? 1u : 0u) << c.w << " x " << c.h;
        EXPECT_EQ(search.column.has_value(), c.candidate);
    }
}

TEST(IconSearch, LooksOnlyAtTheLeftmostHundredColumns) {
    Canvas canvas(200, 40);
    // The icon starts at x = 120, so no part of it is in columns 0 to 99.
    canvas.paint(120, 10, 12, 12, kRed);
    EXPECT_FALSE(find_icon_column(canvas.frame).column);
}

TEST(IconSearch, EqualSupportGoesToTheLaterCandidate) {
    Canvas canvas(120, 80);
    canvas.paint(6, 6, 12, 12, kRed).paint(40, 50, 12, 12, kBlue);
    const IconSearch search = find_icon_column(canvas.frame);
    ASSERT_EQ(search.candidates.size(), 2u);
    // The right edge is inclusive: 40 + 12 - 1 = 51.
    EXPECT_EQ(search.column, (IconColumn{40, 51}));
    // A third candidate within 2 px of the first gives both the larger support; of
    // those two the later wins.
    canvas.paint(7, 30, 12, 12, kRed);
    // The icons at x = 6 and x = 7 now support each other, so the one at x = 40 loses although it
    // is lowest.
    EXPECT_EQ(find_icon_column(canvas.frame).column, (IconColumn{7, 18}));
}

TEST(IconSearch, WhiteIconsNeedFramedEdgesAndTwoInAColumn) {
    Canvas one(120, 60);
    one.paint(6, 6, 12, 12, kWhite);
    EXPECT_EQ(find_icon_column(one.frame).candidates.size(), 1u);
    EXPECT_FALSE(find_icon_column(one.frame).column);  // one white icon is no column
    one.paint(7, 30, 12, 12, kWhite);
    // Here the column comes from the icon at x = 6, whereas with coloured icons the later one, at
    // x = 7, would win.
    EXPECT_EQ(find_icon_column(one.frame).column, (IconColumn{6, 17}));
    Canvas far(120, 60);
    far.paint(30, 6, 12, 12, kWhite).paint(30, 30, 12, 12, kWhite);
    EXPECT_FALSE(find_icon_column(far.frame).column);  // not left of x = 24
    Canvas ring(120, 60);                              // an outline only: edges white but too little filled
    // The four strokes cover 14 + 14 + 12 + 12 = 52 of 196 pixels, about a quarter of the box.
    ring.paint(6, 6, 14, 1, kWhite).paint(6, 19, 14, 1, kWhite).paint(6, 6, 1, 14, kWhite).paint(19, 6, 1, 14, kWhite);
    EXPECT_TRUE(find_icon_column(ring.frame).candidates.empty());
}

// 16 blue pixels whose box spans x 10..17 and y 12..23.
void blue16(Canvas& c) { c.paint(10, 12, 8, 1, kBlue).paint(10, 18, 1, 6, kBlue).paint(17, 18, 1, 2, kBlue); }

// Besides counting colours, the cases test shape and surroundings. 8 x 2 blue pixels are also 16,
// the count blue16 paints, but their flat box reads as background, as does a colour that runs on
// outside the column.
TEST(ClassifyMarker, DecidesFromTheBandAroundTheLine) {
    struct Case {
        const char* what;
        std::function<void(Canvas&)> paint;
        MarkerClass expected;
    };
    // Column x = 10..21 in a 60 x 40 picture; the line spans y 12..24 (centre 18).
    const Case cases[] = {
        {"solid red", [](Canvas& c) { c.paint(10, 12, 12, 12, kRed); }, {"敌对", "hostile", "红色"}},
        {"16 blue, 8 red",
         [](Canvas& c) {
             // 8 pixels on top, 6 down the left and 2 down the right make 16.
             blue16(c);
             // 4 x 2 = 8 red pixels, clear of the blue ones: blue has exactly twice as many and
             // still wins.
             c.paint(12, 15, 4, 2, kRed);
         },
         {"友好", "friendly", "蓝色"}},
        {"16 blue, 9 red",
         [](Canvas& c) {
             blue16(c);
             // The single extra pixel makes 9 red. 16 is less than twice 9, so neither colour is
             // accepted.
             c.paint(12, 15, 4, 2, kRed).paint(20, 22, 1, 1, kRed);
         },
         {"待确认", "unknown", "图标不清晰"}},
        {"16 blue in a thin box", [](Canvas& c) { c.paint(10, 12, 8, 2, kBlue); }, {"待确认", "unknown", "背景干扰"}},
        {"red continues beside", [](Canvas& c) { c.paint(0, 8, 60, 20, kRed); }, {"待确认", "unknown", "背景干扰"}},
        {"nothing", [](Canvas&) {}, {"自身", "self", "无图标"}},
        {"white icon", [](Canvas& c) { c.paint(10, 12, 12, 12, kWhite); }, {"敌对", "hostile", "白色"}},
        {"white everywhere", [](Canvas& c) { c.paint(0, 8, 60, 20, kWhite); }, {"待确认", "unknown", "背景干扰"}},
        {"a little white", [](Canvas& c) { c.paint(10, 12, 2, 3, kWhite); }, {"待确认", "unknown", "图标不清晰"}},
    };
    for (const Case& c : cases) {
        Canvas canvas(60, 40);
        c.paint(canvas);
        // The line's top and bottom come first, then the column's first and last x, both
        // inclusive.
        EXPECT_EQ(classify_marker(canvas.frame, 12.0, 24.0, 10, 21), c.expected) << c.what;
    }
}

TEST(ClassifyMarker, AnEmptyOrNonsenseBandIsNoIcon) {
    Canvas canvas(60, 40);
    // A real red icon is present, so a bad band that was wrongly moved onto the picture would give
    // hostile instead of self.
    canvas.paint(10, 12, 12, 12, kRed);
    const MarkerClass self{"自身", "self", "无图标"};
    EXPECT_EQ(classify_marker(canvas.frame, 100.0, 120.0, 10, 21), self);  // below the picture
    EXPECT_EQ(classify_marker(canvas.frame, std::numeric_limits<double>::max(), 0.0, 10, 21), self);  // no words
    // NaN compares false with everything and has no defined integer value, so it has to be caught
    // before rows are worked out from it.
    EXPECT_EQ(classify_marker(canvas.frame, std::nan(""), 18.0, 10, 21), self);
    EXPECT_EQ(classify_marker(canvas.frame, 12.0, 24.0, 70, 80), self);  // column right of the picture
}

TEST(AsciiLetters, CountsOnlyAsciiLetters) {
    EXPECT_EQ(count_ascii_letters("A-1"), 1u);
    EXPECT_EQ(count_ascii_letters("Ab"), 2u);
    // The two UTF-8 bytes of é and the digit do not count, which leaves Z and z.
    EXPECT_EQ(count_ascii_letters("Zé9z"), 2u);
}

}  // namespace
}  // namespace tavrik::tools::local_warning
