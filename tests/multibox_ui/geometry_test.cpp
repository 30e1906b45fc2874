/*
 * Checks the arithmetic that sizes, places and hit-tests preview windows, using plain values and
 * no window. The same limits run through most of it: the width is clamped to bounds that depend on
 * the aspect ratio, and the height follows as width divided by aspect. The size rule and the grip
 * work in unscaled units, while the border resize and the tracking limits multiply those bounds by
 * the scale and round to whole pixels. The last test covers where a saved preview may open.
 */
#include "ui/multibox/client_preview/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tavrik::ui::client_preview {

constexpr float k16_9 = 16.0f / 9.0f;

TEST(PreviewGeometry, RoundingIsHalfAwayFromZeroAndSaturates) {
    EXPECT_EQ(round_px(7.5), 8);
    EXPECT_EQ(round_px(-7.5), -8);
    EXPECT_EQ(round_px(281.25), 281);
    // Converting a double outside the int range is undefined in C++, so the value has to be
    // limited first. NaN has no nearest integer and becomes 0.
    EXPECT_EQ(round_px(1e12), std::numeric_limits<int>::max());
    EXPECT_EQ(round_px(-1e12), std::numeric_limits<int>::min());
    EXPECT_EQ(round_px(std::nan("")), 0);
    EXPECT_EQ(trunc_px(41.99), 41);
    // Truncation goes towards zero for both signs; rounding down would give -42.
    EXPECT_EQ(trunc_px(-41.99), -41);
}

TEST(PreviewGeometry, WidthBoundsAndTheSizeRule) {
    // The bounds fit a width of 180 to 960 with the height held between 60 and 720. At ratio 4 the
    // lower bound is 60 * 4 = 240, and at 0.5 the upper one is 720 * 0.5 = 360. At 0.2 the height
    // limit would give 144, which is below 180, so both bounds become 180.
    const std::tuple<float, float, float> bounds[] = {
        {k16_9, 180, 960}, {0.5f, 180, 360}, {4.0f, 240, 960}, {0.2f, 180, 180}};
    for (const auto& [aspect, lower, upper] : bounds) {
        EXPECT_FLOAT_EQ(width_bounds(aspect).lower, lower) << aspect;
        EXPECT_FLOAT_EQ(width_bounds(aspect).upper, upper) << aspect;
    }
    // An empty result means that the size can stay as it is.
    EXPECT_EQ(size_rule({360, 202.5}, k16_9), std::nullopt);
    EXPECT_EQ(size_rule({360.5, 203}, k16_9), std::nullopt);  // within a pixel: left alone
    // The width is kept and the height recomputed: 360 / (16 / 9) = 202.5. In the next two cases
    // the width is clamped first.
    EXPECT_EQ(size_rule({360, 300}, k16_9), QSizeF(360, 202.5));
    EXPECT_EQ(size_rule({100, 56.25}, k16_9), QSizeF(180, 101.25));
    EXPECT_EQ(size_rule({2000, 1125}, k16_9), QSizeF(960, 540));
    // The minimum width wins over the height limit: 180 / 0.2 = 900, although other ratios stop at
    // 720.
    EXPECT_EQ(size_rule({180, 180}, 0.2f), QSizeF(180, 900));
}

TEST(PreviewGeometry, GripResizeFollowsTheControllingAxis) {
    // The pointer starts at (300, 150) with a preview of 320 x 180, and each case measures its
    // offset from there.
    const ResizeOrigin origin{{300, 150}, {320, 180}};
    struct Case {
        float aspect;
        QPointF pointer;
        float width;
    };
    // The vertical offset is multiplied by the aspect to become a width, and the larger of the two
    // offsets, ignoring sign, is added to 320. In the first case 10 down is worth 17.78, which
    // beats 10 right. In the third, 9 down is worth 16, a tie with 16 left, so the width shrinks
    // to 304.
    const Case cases[] = {
        {k16_9, {310, 160}, 320 + 17.777779f},  // 10 right, 10 down: the vertical offset wins
        {k16_9, {320, 145}, 340},               // 20 right, 5 up
        {k16_9, {284, 159}, 304},               // 16 left, 9 down: equal, the horizontal wins
        {k16_9, {300, 150}, 320},
        {k16_9, {-900, 150}, 180},  // clamped
        {k16_9, {2000, 150}, 960},
        {0.2f, {400, 400}, 180},  // both bounds are 180
    };
    for (const auto& c : cases) {
        const QSizeF size = grip_resize(origin, c.pointer, c.aspect);
        EXPECT_NEAR(size.width(), c.width, 1e-3) << c.pointer.x() << "," << c.pointer.y();
        EXPECT_NEAR(size.height(), c.width / c.aspect, 1e-3);
    }
}

TEST(PreviewGeometry, DragStartsAtFourLogicalPixels) {
    // Each axis is judged alone: this move is about 5.5 long diagonally but below 4 on both axes.
    // Exactly 4 is enough, in either direction.
    EXPECT_FALSE(drag_threshold_reached({10, 10}, {13.9, 13.9}));
    EXPECT_TRUE(drag_threshold_reached({10, 10}, {14, 10}));
    EXPECT_TRUE(drag_threshold_reached({10, 10}, {10, 6}));
}

TEST(PreviewGeometry, HitTestAtScales) {
    struct Case {
        float scale;
        QPoint point;
        bool drag_allowed;
        Hit hit;
    };
    const QSize size(400, 225);
    // Where areas overlap, the lock square comes before the borders and the borders before the
    // caption strip. Far borders start at size minus border, so at scale 1 the right one begins at
    // 400 - 6 = 394 and the bottom one at 225 - 6 = 219.
    const Case cases[] = {
        // Scale 1: border 6, lock square x 8..25 y 5..22, strip y < 28.
        {1.0f, {0, 0}, true, Hit::TopLeft},
        {1.0f, {5, 100}, true, Hit::Left},
        {1.0f, {6, 100}, true, Hit::Client},
        {1.0f, {394, 100}, true, Hit::Right},
        {1.0f, {393, 100}, true, Hit::Client},
        {1.0f, {394, 224}, true, Hit::BottomRight},
        {1.0f, {2, 220}, true, Hit::BottomLeft},
        {1.0f, {399, 3}, true, Hit::TopRight},
        {1.0f, {100, 3}, true, Hit::Top},
        {1.0f, {100, 219}, true, Hit::Bottom},
        {1.0f, {100, 27}, true, Hit::Caption},
        {1.0f, {100, 28}, true, Hit::Client},
        {1.0f, {100, 27}, false, Hit::Client},
        {1.0f, {100, 3}, false, Hit::Top},  // borders resize a locked preview too
        {1.0f, {8, 5}, true, Hit::Client},  // the lock button lies over the border
        {1.0f, {25, 22}, true, Hit::Client},
        {1.0f, {26, 22}, true, Hit::Caption},
        // Scale 1.5: border 9, lock square x 12..38 y 8..34, strip y < 42.
        {1.5f, {8, 100}, true, Hit::Left},
        {1.5f, {9, 100}, true, Hit::Client},
        {1.5f, {12, 8}, true, Hit::Client},
        {1.5f, {11, 8}, true, Hit::Top},
        {1.5f, {8, 8}, true, Hit::TopLeft},
        {1.5f, {38, 34}, true, Hit::Client},
        {1.5f, {39, 34}, true, Hit::Caption},
        {1.5f, {100, 41}, true, Hit::Caption},
        {1.5f, {100, 42}, true, Hit::Client},
        // Scale 1.25: border 8 (7.5 rounds up), strip y < 35.
        {1.25f, {7, 100}, true, Hit::Left},
        {1.25f, {8, 100}, true, Hit::Client},
        {1.25f, {100, 34}, true, Hit::Caption},
        {1.25f, {100, 35}, true, Hit::Client},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hit_test(c.point, size, c.scale, c.drag_allowed, false), c.hit)
            << c.scale << " " << c.point.x() << "," << c.point.y();
        // With the last argument true even the corners and borders give Client, so the same points
        // are tried again.
        EXPECT_EQ(hit_test(c.point, size, c.scale, c.drag_allowed, true), Hit::Client);  // menu shown
    }
}

TEST(PreviewGeometry, BorderResizeKeepsTheRatio) {
    struct Case {
        Hit edge;
        QRect proposed;
        float scale;
        QRect expected;
    };
    // Top and Bottom take the proposed height and derive the width, while the other edges listed
    // take the width. The side opposite the dragged one stays put: for Left, 2000 is clamped to
    // 960 and the right side stays at 2100, so x becomes 1140. For TopLeft, 100 grows to 180 x 101
    // and the corner at (200, 200) stays, which gives (20, 99).
    const Case cases[] = {
        {Hit::BottomRight, {100, 100, 500, 500}, 1.0f, {100, 100, 500, 281}},
        {Hit::Top, {100, 100, 400, 300}, 1.0f, {100, 100, 533, 300}},     // bottom and left stay
        {Hit::Left, {100, 100, 2000, 225}, 1.0f, {1140, 100, 960, 540}},  // right and top stay
        {Hit::TopLeft, {100, 100, 100, 100}, 1.0f, {20, 99, 180, 101}},
        {Hit::Bottom, {0, 0, 10, 1000}, 1.0f, {0, 0, 960, 540}},
        {Hit::BottomRight, {0, 0, 750, 10}, 1.5f, {0, 0, 750, 422}},
        {Hit::Right, {0, 0, 100, 10}, 1.5f, {0, 0, 270, 152}},
        {Hit::BottomRight, {0, 0, 500, 10}, 1.25f, {0, 0, 500, 281}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(keep_aspect(c.edge, c.proposed, c.scale, k16_9), c.expected) << int(c.edge);
    }
}

TEST(PreviewGeometry, TrackingLimits) {
    struct Case {
        float aspect;
        float scale;
        QSize minimum;
        QSize maximum;
    };
    // Rounding comes after scaling. At 1.25 the smallest height is 101.25 * 1.25 = 126.56, so 127,
    // whereas scaling an already rounded 101 would give 126.
    const Case cases[] = {
        {k16_9, 1.0f, {180, 101}, {960, 540}},       {k16_9, 1.5f, {270, 152}, {1440, 810}},
        {k16_9, 1.25f, {225, 127}, {1200, 675}},     {9.0f / 16.0f, 1.0f, {180, 320}, {405, 720}},
        {32.0f / 9.0f, 1.0f, {213, 60}, {960, 270}},
    };
    for (const auto& c : cases) {
        const TrackingLimits limits = tracking_limits(c.aspect, c.scale);
        EXPECT_EQ(limits.minimum, c.minimum) << c.aspect << " " << c.scale;
        EXPECT_EQ(limits.maximum, c.maximum) << c.aspect << " " << c.scale;
    }
}

TEST(PreviewGeometry, SavedRectangleOpensOnlyOnADisplay) {
    const std::vector<QRectF> displays = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    // The default 360 x 202.5 is centred in the given area: (1920 - 360) / 2 = 780 and (1040 -
    // 202.5) / 2 = 418.75.
    const QRectF fallback = default_preview_rect(QRectF(0, 0, 1920, 1040));
    EXPECT_EQ(fallback, QRectF(780, 418.75, 360, 202.5));
    EXPECT_EQ(rect_on_any_display(std::nullopt, fallback, displays), fallback);
    // A saved rectangle is judged by the 80 x 28 area at its top left, which must lie within a
    // single display. A rejected one keeps its size and takes only the position of the fallback.
    EXPECT_EQ(rect_on_any_display(QRectF(100, 100, 320, 180), fallback, displays), QRectF(100, 100, 320, 180));
    // 10 pixels left of the right edge of the last display: x + 80 passes it.
    EXPECT_EQ(rect_on_any_display(QRectF(3190, 100, 320, 180), fallback, displays), QRectF(780, 418.75, 320, 180));
    // The 80 x 28 area straddles the two displays.
    EXPECT_EQ(rect_on_any_display(QRectF(1900, 100, 320, 180), fallback, displays), QRectF(780, 418.75, 320, 180));
    // Touching the edges still counts as inside: 1840 + 80 = 1920 and 1052 + 28 = 1080.
    EXPECT_EQ(rect_on_any_display(QRectF(1840, 1052, 320, 180), fallback, displays), QRectF(1840, 1052, 320, 180));
    EXPECT_EQ(rect_on_any_display(QRectF(0, 0, 320, 180), fallback, {}), QRectF(780, 418.75, 320, 180));
    // With no area to centre in, the default size is placed at the origin.
    EXPECT_EQ(default_preview_rect(std::nullopt), QRectF(0, 0, 360, 202.5));
    // An area smaller than the default size is filled completely instead of being overrun.
    EXPECT_EQ(default_preview_rect(QRectF(10, 10, 300, 100)), QRectF(10, 10, 300, 100));
}

}  // namespace tavrik::ui::client_preview
