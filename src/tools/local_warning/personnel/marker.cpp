/*
 * Sorts single pixels into six colours and builds two steps on that. The search flood-fills
 * equal-coloured areas at the left edge of the picture, keeps the icon-sized ones and picks the
 * column whose position the other areas support best. The row classification then counts colours
 * inside that column and compares them with the pixels beside it, to tell an icon from a coloured
 * background. Nothing is shared between calls, so the column found by the search has to be handed
 * to the classification.
 */
#include "tools/local_warning/personnel/marker.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace tavrik::tools::local_warning {

namespace {

constexpr std::uint32_t kStripWidth = 100;
constexpr std::size_t kColours = 6;

std::size_t index(MarkerColor color) { return std::size_t(color); }

// Does no bounds check: callers keep x below the width and y below the height. Pixels take four
// bytes and the fourth is ignored. The row offset is computed in size_t so that it cannot wrap at
// 32 bits.
std::optional<MarkerColor> color_at(const Frame& image, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = image.pixels.data() + (std::size_t(y) * image.width + x) * 4;
    return pixel_color(p[0], p[1], p[2]);
}

bool is_white(const Frame& image, std::uint32_t x, std::uint32_t y) {
    return color_at(image, x, y) == MarkerColor::White;
}

// Bounds are inclusive and the extents are max minus min, one less than the size in pixels:
// columns 10 to 15 give an extent of 5 but are six columns wide. An empty box has extents of 0.
struct Box {
    std::uint32_t min_x = 0, max_x = 0, min_y = 0, max_y = 0;
    bool empty = true;
    void add(std::uint32_t x, std::uint32_t y) {
        if (empty) {
            min_x = max_x = x;
            min_y = max_y = y;
            empty = false;
            return;
        }
        min_x = std::min(min_x, x);
        max_x = std::max(max_x, x);
        min_y = std::min(min_y, y);
        max_y = std::max(max_y, y);
    }
    std::uint32_t extent_x() const { return empty ? 0 : max_x - min_x; }
    std::uint32_t extent_y() const { return empty ? 0 : max_y - min_y; }
};

// A White area must be framed by white edges and mostly filled.
bool white_area_passes(const Frame& image, const Box& box, std::uint64_t n) {
    // The box must hold at least one pixel. Shares are compared by cross-multiplication to stay in
    // integers: in a row of 10, 8 white pixels pass (800 >= 750) and 7 fail. The edges count every
    // white pixel in the box, while `n` counts only the connected area.
    const std::uint64_t w = box.max_x - box.min_x + 1;
    const std::uint64_t h = box.max_y - box.min_y + 1;
    auto row_white = [&](std::uint32_t y) {
        std::uint64_t count = 0;
        for (std::uint32_t x = box.min_x; x <= box.max_x; ++x) count += is_white(image, x, y);
        return 100 * count >= 75 * w;
    };
    auto column_white = [&](std::uint32_t x) {
        std::uint64_t count = 0;
        for (std::uint32_t y = box.min_y; y <= box.max_y; ++y) count += is_white(image, x, y);
        return 100 * count >= 75 * h;
    };
    return row_white(box.min_y) && row_white(box.max_y) && column_white(box.min_x) && column_white(box.max_x) &&
           100 * n >= 65 * w * h;
}

std::uint32_t distance(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : b - a; }

// Both edges must lie within `slack`, so areas of another width at the same place don't count. A
// candidate also supports itself when `white` matches its own colour, which makes 1 the lowest
// result for it.
std::size_t support_of(const std::vector<IconCandidate>& candidates, const IconCandidate& k, bool white,
                       std::uint32_t slack) {
    std::size_t support = 0;
    for (const IconCandidate& j : candidates) {
        if ((j.color == MarkerColor::White) != white) continue;
        if (distance(j.min_x, k.min_x) <= slack && distance(j.max_x, k.max_x) <= slack) ++support;
    }
    return support;
}

MarkerClass make(const char* label, const char* kind, const char* detail) { return {label, kind, detail}; }

MarkerClass colour_class(MarkerColor color) {
    switch (color) {
        case MarkerColor::Red:
            return make("敌对", "hostile", "红色");
        case MarkerColor::Orange:
            return make("敌对", "hostile", "橙色");
        case MarkerColor::Blue:
            return make("友好", "friendly", "蓝色");
        case MarkerColor::Green:
            return make("友好", "friendly", "绿色");
        case MarkerColor::Purple:
            return make("友好", "friendly", "紫色");
        case MarkerColor::White:
            break;
    }
    return make("敌对", "hostile", "白色");
}

MarkerClass background() { return make("待确认", "unknown", "背景干扰"); }
MarkerClass unclear() { return make("待确认", "unknown", "图标不清晰"); }

}  // namespace

std::optional<MarkerColor> pixel_color(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    // The order of the tests decides overlaps. (200, 100, 20) meets both the orange and the red
    // rule and must come out Orange; (100, 50, 200) meets both purple and blue and comes out
    // Purple. Margins are added to the smaller side because subtracting these unsigned values
    // could wrap.
    const unsigned r = red, g = green, b = blue;
    if (r >= 111 && g >= 56 && b + 25 < g && g + 30 < r && 100 * g >= 40 * r) return MarkerColor::Orange;
    if (r > b + 40 && r >= 86 && r > g + 45) return MarkerColor::Red;
    if (b >= 66) {
        if (r >= 51 && b > g + 25 && r > g + 25) return MarkerColor::Purple;
        if (b > r + 30 && b > g + 25) return MarkerColor::Blue;
    }
    if (g >= 66 && g > r + 25 && g > b + 20) return MarkerColor::Green;
    // White means bright with little tint: (120, 110, 100) passes with a minimum of 100 and a
    // spread of 20, while (90, 90, 90) is too dark and has no colour.
    const unsigned lo = std::min({r, g, b});
    const unsigned hi = std::max({r, g, b});
    if (lo >= 95 && hi - lo <= 25) return MarkerColor::White;
    return std::nullopt;
}

IconSearch find_icon_column(const Frame& region) {
    IconSearch search;
    const std::uint32_t strip = std::min(region.width, kStripWidth);
    const std::uint32_t height = region.height;
    if (strip == 0 || height == 0) return search;
    // Indexed by the strip's width, whereas color_at uses the full region width; the two offsets
    // must not be mixed. An area that crosses the strip's right edge is cut there.
    std::vector<std::uint8_t> visited(std::size_t(strip) * height, 0);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> stack;
    for (std::uint32_t sy = 0; sy < height; ++sy) {
        for (std::uint32_t sx = 0; sx < strip; ++sx) {
            std::uint8_t& seed_flag = visited[std::size_t(sy) * strip + sx];
            if (seed_flag) continue;
            const auto seed_color = color_at(region, sx, sy);
            if (!seed_color) continue;
            seed_flag = 1;
            Box box;
            std::uint64_t n = 0;
            stack.clear();
            stack.emplace_back(sx, sy);
            while (!stack.empty()) {
                // Copied out of the stack, since the pop and the later pushes would invalidate a
                // reference.
                const auto [x, y] = stack.back();
                stack.pop_back();
                ++n;
                box.add(x, y);
                auto visit = [&](std::uint32_t nx, std::uint32_t ny) {
                    std::uint8_t& flag = visited[std::size_t(ny) * strip + nx];
                    if (flag || color_at(region, nx, ny) != seed_color) return;
                    // Marked when pushed, not when popped, so a pixel reached from several
                    // neighbours enters the stack once and `n` stays an exact count.
                    flag = 1;
                    stack.emplace_back(nx, ny);
                };
                // Each bound is tested before the neighbour is computed, because x - 1 at column 0
                // would wrap. Diagonal pixels don't connect.
                if (x > 0) visit(x - 1, y);
                if (x + 1 < strip) visit(x + 1, y);
                if (y > 0) visit(x, y - 1);
                if (y + 1 < height) visit(x, y + 1);
            }
            const std::uint64_t w = box.max_x - box.min_x + 1;
            const std::uint64_t h = box.max_y - box.min_y + 1;
            if (*seed_color == MarkerColor::White && !white_area_passes(region, box, n)) continue;
            const std::uint64_t sides = w > h ? w - h : h - w;
            // Accepts nearly square areas of 6 to 22 pixels a side, at least 32% filled. A 10 by
            // 12 box needs 39 pixels (3900 >= 3840); for a 6 by 6 box the fixed minimum of 18 is
            // the stricter limit.
            if (w >= 6 && w <= 22 && h >= 6 && h <= 22 && sides <= 4 && n >= 18 && 100 * n >= 32 * w * h) {
                search.candidates.push_back({box.min_x, box.max_x, box.min_y, box.max_y, *seed_color});
            }
        }
    }
    const auto& candidates = search.candidates;
    const bool any_coloured = std::any_of(candidates.begin(), candidates.end(),
                                          [](const IconCandidate& c) { return c.color != MarkerColor::White; });
    if (any_coloured) {
        // The first coloured candidate always sets `best`, as its support is at least 1, so the
        // pointer is not null after the loop. It points into the candidate list, which must not
        // grow meanwhile.
        std::size_t best_support = 0;
        const IconCandidate* best = nullptr;
        for (const IconCandidate& k : candidates) {
            if (k.color == MarkerColor::White) continue;
            const std::size_t support = support_of(candidates, k, false, 2);
            if (support >= best_support) {  // a later candidate wins a tie
                best_support = support;
                best = &k;
            }
        }
        search.column = IconColumn{best->min_x, best->max_x};
        return search;
    }
    // With white areas only, the rule is stricter: the area starts left of column 24 and at least
    // one other white area matches both edges within one pixel. The first such area wins, and a
    // lone white area gives no column.
    for (const IconCandidate& k : candidates) {
        if (k.min_x < 24 && support_of(candidates, k, true, 1) >= 2) {
            search.column = IconColumn{k.min_x, k.max_x};
            break;
        }
    }
    return search;
}

MarkerClass no_column_class() { return make("待确认", "unknown", "图标列未定位"); }

MarkerClass classify_marker(const Frame& region, double top, double bottom, std::uint32_t min_x, std::uint32_t max_x) {
    const std::uint32_t W = region.width;
    const std::uint32_t H = region.height;
    // The band of rows around the line's centre, as tall as the icon column is wide.
    const double centre = (top + bottom) * 0.5;
    // One row is added on each side and the half height is capped at 10. Columns 10 to 19 give 6,
    // so a centre of 50 covers rows 44 to 55.
    const double half = std::min((double(max_x) - double(min_x) + 1.0) * 0.5 + 1.0, 10.0);
    std::uint32_t y0 = 0, y1 = 0;
    // A centre that is not finite leaves the band empty. The limits are clamped before conversion,
    // since converting a double outside the integer's range is undefined.
    if (std::isfinite(centre)) {
        const double first = std::max(centre - half, 0.0);
        const double end = std::max(std::ceil(centre + half), 0.0);
        y0 = first >= double(H) ? H : std::uint32_t(first);
        y1 = end >= double(H) ? H : std::uint32_t(end);
    }
    // A width of 0 is handled first because W - 1 would wrap.
    const std::uint32_t x_end = W == 0 ? 0 : std::min(max_x, W - 1);  // inclusive
    const bool band_empty = y0 >= y1 || W == 0 || min_x > x_end;

    std::array<std::uint64_t, kColours> count{};
    std::array<Box, kColours> box{};
    if (!band_empty) {
        for (std::uint32_t y = y0; y < y1; ++y) {
            for (std::uint32_t x = min_x; x <= x_end; ++x) {
                if (const auto c = color_at(region, x, y)) {
                    ++count[index(*c)];
                    box[index(*c)].add(x, y);
                }
            }
        }
    }
    // Samples two columns beside the icon column on every band row.
    auto side_samples = [&](MarkerColor color) {
        std::uint64_t samples = 0, same = 0;
        if (band_empty) return std::pair{samples, same};
        for (std::uint32_t y = y0; y < y1; ++y) {
            // A side that falls outside the picture adds no sample, so a row gives zero, one or
            // two. The right side is added in 64 bits to keep a large `max_x` from wrapping.
            if (min_x >= 2) {
                ++samples;
                same += color_at(region, min_x - 2, y) == color;
            }
            if (std::uint64_t(max_x) + 2 < W) {
                ++samples;
                same += color_at(region, max_x + 2, y) == color;
            }
        }
        return std::pair{samples, same};
    };

    constexpr std::array<MarkerColor, 5> coloured{MarkerColor::Red, MarkerColor::Orange, MarkerColor::Blue,
                                                  MarkerColor::Green, MarkerColor::Purple};
    MarkerColor dominant = MarkerColor::Red;
    for (MarkerColor c : coloured) {
        // The >= gives ties to the later colour. White is left out here and is considered only
        // after the coloured icons are ruled out.
        if (count[index(c)] >= count[index(dominant)]) dominant = c;
    }
    std::uint64_t runner_up = 0;
    for (MarkerColor c : coloured) {
        if (c != dominant) runner_up = std::max(runner_up, count[index(c)]);
    }
    const std::uint64_t top_count = count[index(dominant)];
    // The leading colour needs 16 pixels and twice the next one's count: 20 against 10 passes, 20
    // against 11 does not.
    if (top_count >= 16 && top_count >= 2 * runner_up) {
        const auto [samples, same] = side_samples(dominant);
        // A colour that continues beside the column belongs to the row, not to an icon. Twelve
        // band rows give up to 24 samples, and 12 matches already mean background. Without samples
        // this can't be told, so the row counts as background too.
        const bool is_background = band_empty || samples == 0 || 2 * same >= samples;
        const Box& b = box[index(dominant)];
        if (is_background || b.extent_x() < 5 || b.extent_y() < 5) return background();
        return colour_class(dominant);
    }
    // A few coloured pixels are enough to stop a white verdict: 5 red among 40 white ones give an
    // unclear icon.
    for (MarkerColor c : coloured) {
        if (count[index(c)] >= 4) return unclear();
    }
    const std::uint64_t white = count[index(MarkerColor::White)];
    const Box& white_box = box[index(MarkerColor::White)];
    if (white_box.extent_x() >= 5 && white_box.extent_y() >= 5 && white >= 16) {
        if (band_empty) return background();
        const auto [samples, same] = side_samples(MarkerColor::White);
        if (samples >= 1 && 2 * same < samples) return colour_class(MarkerColor::White);
        return background();
    }
    // Almost no white and no notable colour means no icon, which marks the user's own row. An
    // empty band also ends here, as its counts stay zero.
    if (white < 4) return make("自身", "self", "无图标");
    return unclear();
}

std::size_t count_ascii_letters(std::string_view text) {
    // Explicit ranges keep the count independent of the locale and leave out the bytes of
    // multi-byte UTF-8 characters.
    return std::size_t(std::count_if(text.begin(), text.end(),
                                     [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }));
}

}  // namespace tavrik::tools::local_warning
