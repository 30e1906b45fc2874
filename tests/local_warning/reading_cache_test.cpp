/*
 * Checks that scans through a RecognitionCache give the same rows and keyword text as scans
 * without one while the engine reads fewer pictures, and that row strips do not change with their
 * surroundings. The cache tests wrap the real engine in a counter shared with the test and compare
 * its value before and after a cached scan. A scan is preceded by cache.bind, since a changed
 * binding empties the cache. The strip tests cover lowering backgrounds to black, splitting at
 * black gaps and cutting to lit columns, which together let a strip be found again by its pixels.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <tuple>

#include "member_list.h"
#include "platform/ocr.h"
#include "tools/local_warning/personnel/recognition.h"
#include "tools/local_warning/personnel/row_strips.h"

namespace tavrik::tools::local_warning {
namespace {

// The real engine, counting the pictures it reads.
class CountingEngine final : public platform::OcrEngine {
public:
    // Owns the wrapped engine but shares the counter, so the test can still read the count after
    // an engine is gone and several engines can add to one total.
    CountingEngine(std::unique_ptr<platform::OcrEngine> inner, std::shared_ptr<std::atomic<int>> reads)
        : inner_(std::move(inner)), reads_(std::move(reads)) {}
    std::uint32_t max_image_dimension() const override { return inner_->max_image_dimension(); }
    std::string language() const override { return inner_->language(); }
    Result<std::vector<platform::OcrLine>> recognize(const GrayImage& image) override {
        // Counted before the call, so a read that fails counts as well.
        ++*reads_;
        return inner_->recognize(image);
    }

private:
    std::unique_ptr<platform::OcrEngine> inner_;
    std::shared_ptr<std::atomic<int>> reads_;
};

// Every call builds a fresh platform engine around the same counter. The lambda holds its own
// shared_ptr, so the factory may outlive the caller's copy. A failure to create the platform
// engine is passed on and leaves the count as it was.
platform::OcrEngineFactory counting_factory(std::shared_ptr<std::atomic<int>> reads) {
    return [reads]() -> Result<std::unique_ptr<platform::OcrEngine>> {
        auto engine = platform::create_ocr_engine();
        if (!engine) return fail(engine.error());
        return std::unique_ptr<platform::OcrEngine>(std::make_unique<CountingEngine>(std::move(*engine), reads));
    };
}

// Takes the rows by value, so the caller's list stays as it was and can serve as the base of
// several scans. The index must lie within the list.
std::vector<test::ListRow> renamed(std::vector<test::ListRow> rows, std::size_t at, const std::string& name) {
    rows[at].name = name;
    return rows;
}

std::vector<test::ListRow> recoloured(std::vector<test::ListRow> rows, std::size_t at, test::Rgb icon) {
    rows[at].icon = icon;
    return rows;
}

// Successive scans of one tab: each gives exactly the rows a scan without the cache gives,
// and the engine reads only the strips the cache cannot answer.
TEST(RecognitionCache, ScansGiveTheRowsOfUncachedScansAndReadOnlyWhatChanged) {
    // Eight rows make a picture 220 wide and 168 high, 20 pixels to a row. The scan that loses its
    // top row therefore uses a region 148 high.
    const auto base = test::fixture_rows(8);
    const std::size_t all = base.size();
    constexpr int kAny = -1;
    struct Scan {
        const char* what;
        std::vector<test::ListRow> rows;
        Region region;
        int reads;  // strips the engine reads with the cache, kAny where not fixed
    };
    const Region whole{0, 0, 220, 168};
    // One pixel less in width is enough to make another region, so the rows have to be read afresh
    // even though the list is the same.
    const Region narrower{0, 0, 219, 168};
    // The order matters, because a count depends on what the scan before it left in the cache.
    // Going back to the first list costs one read: the renamed row had replaced the strip of row
    // 3, and strips of older scans are not kept. A recoloured icon costs none, because the strip's
    // pixels stay the same, yet the row must still report the new colour.
    const Scan scans[] = {
        {"first scan", base, whole, int(all)},
        {"unchanged", base, whole, 0},
        {"one row renamed", renamed(base, 3, "Quinn Harlow"), whole, 1},
        {"the same change again", renamed(base, 3, "Quinn Harlow"), whole, 0},
        {"back to the first list", base, whole, 1},
        {"an icon changed colour", recoloured(base, 2, {200, 30, 30}), whole, 0},
        {"a row left the top", std::vector<test::ListRow>(base.begin() + 1, base.end()), {0, 0, 220, 148}, kAny},
        {"region changed", base, narrower, int(all)},
        {"unchanged in the new region", base, narrower, 0},
    };
    // The lambda borrows the test's locals by reference, which is sound because join ends the
    // thread in the same statement. A failed ASSERT inside leaves the lambda only, so the thread
    // still finishes and is joined.
    std::thread([&] {
        auto reads = std::make_shared<std::atomic<int>>(0);
        const auto factory = counting_factory(reads);
        RecognitionCache cache;
        for (const Scan& scan : scans) {
            SCOPED_TRACE(scan.what);
            const Frame frame = test::to_frame(test::render_member_list(scan.rows));
            // The reference scan goes through the same counting factory and adds to the same
            // total, so the count has to be taken after it and not before.
            auto uncached = recognize_personnel(frame, scan.region, factory);
            ASSERT_TRUE(uncached) << uncached.error().message();
            // The window number stays 7 throughout, so the region is the one part of the binding
            // that can empty the cache here. Binding again to equal values must keep the strips,
            // or the unchanged scans would read more than 0.
            cache.bind({7, scan.region, std::nullopt});
            const int before = reads->load();
            auto cached = recognize_personnel(frame, scan.region, factory, &cache);
            ASSERT_TRUE(cached) << cached.error().message();
            // Whole rows are compared, not just names, so a standing remembered from an earlier
            // scan would show as a difference.
            EXPECT_EQ(*cached, *uncached);
            EXPECT_EQ(cached->size(), scan.rows.size());
            if (scan.reads != kAny) {
                EXPECT_EQ(reads->load() - before, scan.reads);
            }
            EXPECT_LE(cache.strip_count(), RecognitionCache::kMaxStrips);
        }
    }).join();
}

TEST(RecognitionCache, AnotherWindowOrKeywordRegionForgetsEverything) {
    const Frame frame = test::to_frame(test::render_member_list(test::fixture_rows(3)));
    const Region region{0, 0, frame.width, frame.height};
    std::thread([&] {
        auto reads = std::make_shared<std::atomic<int>>(0);
        const auto factory = counting_factory(reads);
        RecognitionCache cache;
        const RecognitionCache::Binding first{7, region, std::nullopt};
        // Each binding differs from the one before it in a single part: the window goes from 7 to
        // 8, then a keyword region appears, then its height goes from 20 to 21. A part left out of
        // the comparison in bind would fail at its own step.
        const RecognitionCache::Binding changes[] = {
            {8, region, std::nullopt},          // the game window was opened anew
            {8, region, Region{0, 0, 40, 20}},  // a keyword region was drawn
            {8, region, Region{0, 0, 40, 21}},  // and drawn again
        };
        cache.bind(first);
        ASSERT_TRUE(recognize_personnel(frame, region, factory, &cache));
        ASSERT_EQ(cache.strip_count(), 3u);
        for (const auto& binding : changes) {
            cache.bind(binding);
            EXPECT_EQ(cache.strip_count(), 0u) << binding.window;
            // The scan after the change has to read the three rows again. It also fills the cache
            // anew, so that the zero expected after the next binding proves something.
            const int before = reads->load();
            ASSERT_TRUE(recognize_personnel(frame, region, factory, &cache));
            EXPECT_EQ(reads->load() - before, 3);
        }
    }).join();
}

TEST(RecognitionCache, KeywordRegionIsReadAgainOnlyWhenItsPixelsChange) {
    const Frame camp = test::to_frame(test::render_text_line("Scout: CLS gate camp", test::kKeywordText, 240, 24));
    const Frame clear = test::to_frame(test::render_text_line("Scout: gate clear", test::kKeywordText, 240, 24));
    const Region region{0, 0, 240, 24};
    std::thread([&] {
        auto reads = std::make_shared<std::atomic<int>>(0);
        const auto factory = counting_factory(reads);
        RecognitionCache cache;
        cache.bind({7, std::nullopt, region});
        const Frame* previous = nullptr;
        // The expected reads are 1, 0, 1, 0, 1. The last picture equals the first two but is read
        // again, because the reading of the picture in between has taken their place.
        for (const Frame* frame : {&camp, &camp, &clear, &clear, &camp}) {
            auto uncached = recognize_keyword_region(*frame, region, factory);
            ASSERT_TRUE(uncached);
            const int before = reads->load();
            auto cached = recognize_keyword_region(*frame, region, factory, &cache);
            ASSERT_TRUE(cached);
            EXPECT_EQ(*cached, *uncached);
            // Comparing addresses is enough to tell a repeated picture, since the list points at
            // just two frames. The first round has no previous frame and so expects a read.
            EXPECT_EQ(reads->load() - before, frame == previous ? 0 : 1);
            previous = frame;
        }
        // The two pictures must read differently. If they gave the same text, the comparisons
        // above would pass even with a stale reading.
        EXPECT_NE(recognize_keyword_region(camp, region, factory, &cache).value(),
                  recognize_keyword_region(clear, region, factory, &cache).value());
    }).join();
}

TEST(RecognitionCache, KeepsOnlyTheLastScanWithinItsBounds) {
    // Strip i is filled with the gray level i, so neighbouring strips differ in their pixels; the
    // level wraps after 255. The reading carries the index in its name, which ties it to its
    // picture.
    auto entries = [](std::size_t count, std::uint32_t height) {
        std::vector<RecognitionCache::StripEntry> out;
        for (std::size_t i = 0; i < count; ++i) {
            GrayImage image{1024, height, std::vector<std::uint8_t>(std::size_t(1024) * height, std::uint8_t(i))};
            out.push_back({"eng", std::move(image), {StripLine{"Pilot " + std::to_string(i), 1, 2}}});
        }
        return out;
    };
    struct Case {
        std::size_t count;
        std::uint32_t height;
        std::size_t kept;
    };
    // The width is fixed at 1024, so a strip 20 high takes 20480 bytes and one 1024 high takes
    // 1048576. The low strips test the limit on the number of strips, the high ones the limit on
    // bytes.
    const std::size_t per_strip = 1024u * 1024u;  // bytes of a 1024 x 1024 strip
    const Case cases[] = {
        {3, 20, 3},
        {RecognitionCache::kMaxStrips + 5, 20, RecognitionCache::kMaxStrips},
        {12, 1024, RecognitionCache::kMaxBytes / per_strip},
        {0, 20, 0},
    };
    RecognitionCache cache;
    for (const Case& c : cases) {
        cache.keep_strips(entries(c.count, c.height));
        EXPECT_EQ(cache.strip_count(), c.kept) << c.count << " strips of height " << c.height;
    }
    // What a later scan keeps replaces what an earlier one kept.
    cache.keep_strips(entries(2, 20));
    // Built anew with the same pixels as the first strip kept, so finding it shows that the lookup
    // goes by content and not by identity.
    const auto first = entries(1, 20).front();
    EXPECT_EQ(cache.find_strip("eng", first.image), first.reading);
    EXPECT_EQ(cache.find_strip("deu", first.image), std::nullopt) << "another language reads otherwise";
    // A scan without strips is a scan like any other: it replaces the earlier ones and leaves
    // nothing to find.
    cache.keep_strips({});
    EXPECT_EQ(cache.find_strip("eng", first.image), std::nullopt);
}

// Lights one pixel in the middle of each given row, at level 1, the dimmest that is not black. A
// row thus counts as lit however faint or narrow its content is. The given rows must be below the
// height.
GrayImage rows_picture(std::uint32_t width, const std::vector<int>& lit_rows, std::uint32_t height) {
    GrayImage image{width, height, std::vector<std::uint8_t>(std::size_t(width) * height, 0)};
    for (int y : lit_rows) image.pixels[std::size_t(y) * width + width / 2] = 1;
    return image;
}

TEST(RowStrips, AStripIsARunOfLitRowsThatGapsOfThreeBlackRowsEnd) {
    struct Case {
        const char* what;
        std::vector<int> lit;
        std::uint32_t height;
        std::vector<RowStrip> strips;
    };
    // A strip is written as its first row and its number of rows. With rows 2, 5 and 6 lit, the
    // gap is rows 3 and 4, so one strip runs from 2 over 5 rows to row 6. With 2, 6 and 7 lit,
    // three black rows lie between, which gives {2, 1} and {6, 2}.
    const Case cases[] = {
        {"a black picture", {}, 10, {}},
        {"one run", {3, 4, 5}, 10, {{3, 3}}},
        {"a gap of two rows stays inside (the dot of an i)", {2, 5, 6}, 10, {{2, 5}}},
        {"a gap of three rows ends the strip", {2, 6, 7}, 10, {{2, 1}, {6, 2}}},
        {"several runs", {1, 2, 8, 9, 15}, 20, {{1, 2}, {8, 2}, {15, 1}}},
        {"light first and last rows", {0, 19}, 20, {{0, 1}, {19, 1}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(split_into_rows(rows_picture(12, c.lit, c.height)), c.strips) << c.what;
    }
}

TEST(RowStrips, AStripIsCutToItsLitColumnsWithBlackMarginsOfItsOwn) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> lit;  // (row, column)
        std::uint32_t from, to;
    };
    // The column range includes from and excludes to, hence 41 plus the margin for a strip lit at
    // column 40 alone. At the edges the margin is cut short instead of running outside the 100
    // columns.
    const Case cases[] = {
        {"one column in the middle", {{2, 40}}, 40 - kStripColumnMargin, 41 + kStripColumnMargin},
        {"columns on different rows", {{1, 30}, {4, 60}}, 30 - kStripColumnMargin, 61 + kStripColumnMargin},
        {"the margin stops at the left edge", {{0, 3}, {5, 50}}, 0, 51 + kStripColumnMargin},
        {"the margin stops at the right edge", {{3, 95}}, 95 - kStripColumnMargin, 100},
        {"a black strip keeps its width", {}, 0, 100},
    };
    for (const Case& c : cases) {
        // The strip is rows 1 to 6 of the picture; the rows around it are lit, and stay out.
        GrayImage image{100, 8, std::vector<std::uint8_t>(800, 0)};
        // Rows 0 and 7 are lit over the full width. If they took part in the search for lit
        // columns, the strip would be 100 wide in every case.
        for (std::uint32_t x = 0; x < 100; ++x) image.pixels[x] = image.pixels[7 * 100 + x] = 90;
        for (const auto& [row, column] : c.lit) image.pixels[std::size_t(row + 1) * 100 + column] = 200;
        const GrayImage strip = strip_image(image, {1, 6});
        ASSERT_EQ(strip.width, c.to - c.from) << c.what;
        ASSERT_EQ(strip.height, 6 + 2 * kStripRowMargin) << c.what;
        for (std::uint32_t y = 0; y < strip.height; ++y) {
            const bool margin = y < kStripRowMargin || y >= 6 + kStripRowMargin;
            for (std::uint32_t x = 0; x < strip.width; ++x) {
                // Strip row kStripRowMargin shows picture row 1, the first row of the strip.
                // Margin rows are settled first, so the unsigned subtraction is not reached for
                // the rows above it.
                const std::uint8_t expected = margin ? 0 : image.pixels[(y - kStripRowMargin + 1) * 100 + c.from + x];
                ASSERT_EQ(strip.pixels[y * strip.width + x], expected) << c.what << " at " << x << "," << y;
            }
        }
    }
}

TEST(RowStrips, ABackgroundLevelOfARowIsLoweredToBlack) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> row;
        std::uint32_t from_x;
        std::vector<std::uint8_t> cleared;
    };
    // The most common level of a row becomes 0 and the rest is stretched so that 255 stays 255;
    // darker levels end at 0. With 76 as background, 150 becomes (150 - 76) * 255 / (255 - 76),
    // which is 105 rounded down. With 90, 200 becomes 170. A background of 255 leaves no range to
    // stretch, and a from_x at the width leaves no column to count, so both rows stay.
    const Case cases[] = {
        {"a tint under text", {76, 76, 255, 150, 76, 76, 20}, 0, {0, 0, 255, 105, 0, 0, 0}},
        {"black, the most common level, stays", {0, 0, 0, 200, 90, 90, 0}, 0, {0, 0, 0, 200, 90, 90, 0}},
        {"a tie goes to the darker level", {0, 0, 0, 90, 90, 90, 200}, 0, {0, 0, 0, 90, 90, 90, 200}},
        {"columns left of from_x do not count", {0, 0, 0, 0, 90, 90, 200}, 4, {0, 0, 0, 0, 0, 0, 170}},
        {"a row lit to the full", {255, 255, 255, 255, 0, 0, 255}, 0, {255, 255, 255, 255, 0, 0, 255}},
        {"from_x past the picture", {90, 90, 90, 90, 90, 90, 200}, 7, {90, 90, 90, 90, 90, 90, 200}},
    };
    for (const Case& c : cases) {
        // The same row is stored twice, to show that the second row of a picture is treated like
        // the first.
        GrayImage image{std::uint32_t(c.row.size()), 2, c.row};
        image.pixels.insert(image.pixels.end(), c.row.begin(), c.row.end());
        clear_row_backgrounds(image, c.from_x);
        EXPECT_EQ(std::vector<std::uint8_t>(image.pixels.begin(), image.pixels.begin() + c.row.size()), c.cleared)
            << c.what;
        EXPECT_EQ(std::vector<std::uint8_t>(image.pixels.begin() + c.row.size(), image.pixels.end()), c.cleared)
            << c.what;
    }
}

// What the engine gets for a row is the same whatever rows lie next to it.
TEST(RowStrips, ARowsStripDoesNotDependOnItsNeighbours) {
    const test::Rgb tint{130, 80, 20};
    // Takes the second of three rows through the steps from frame to strip. The background level
    // is counted from 4 pixels right of the icon column, so icons do not sway it. If rows merge or
    // fall apart, the strip count no longer matches and an empty picture comes back, which the
    // comparisons then report.
    auto middle_strip = [](const std::vector<test::ListRow>& rows) {
        const Frame frame = test::to_frame(test::render_member_list(rows));
        const IconSearch icons = find_icon_column(frame);
        GrayImage image = personnel_ocr_image(frame, icons.column);
        clear_row_backgrounds(image, icons.column ? icons.column->max_x + 4 : 0);
        const auto strips = split_into_rows(image);
        return strips.size() == rows.size() ? strip_image(image, strips[1]) : GrayImage{};
    };
    const auto plain = test::fixture_rows(3);
    const GrayImage alone = middle_strip(plain);
    // Rules out the empty picture that stands for a failed split; otherwise two failures would
    // compare as equal.
    ASSERT_GT(alone.height, 2 * kStripRowMargin);
    for (const auto& [above, below] : {std::pair{true, false}, {false, true}, {true, true}}) {
        auto rows = plain;
        if (above) rows[0].tint = tint;
        if (below) rows[2].tint = tint;
        const GrayImage strip = middle_strip(rows);
        EXPECT_EQ(std::tie(strip.width, strip.height), std::tie(alone.width, alone.height)) << above << below;
        EXPECT_TRUE(strip.pixels == alone.pixels) << above << below;
    }
    // Lit neighbours closer or further away.
    auto between_neighbours = [](std::uint32_t gap) {
        const std::uint32_t height = 3 + 2 * (gap + 1);
        GrayImage image{12, height, std::vector<std::uint8_t>(std::size_t(12) * height, 0)};
        std::fill_n(image.pixels.begin(), 12, std::uint8_t(90));
        std::fill_n(image.pixels.end() - 12, 12, std::uint8_t(90));
        for (std::uint32_t y = 0; y < 3; ++y) image.pixels[(gap + 1 + y) * 12 + 4 + y] = 200;
        const auto strips = split_into_rows(image);
        return strips.size() == 3 ? strip_image(image, strips[1]) : GrayImage{};
    };
    const GrayImage far = between_neighbours(12);
    ASSERT_FALSE(far.pixels.empty());
    // Starts at the smallest gap that still separates strips. The result must match the one with
    // 12 black rows, so the margins may not pick up anything from a lit row close by.
    for (std::uint32_t gap : {kMinRowGap, kMinRowGap + 1, 7u}) {
        const GrayImage near = between_neighbours(gap);
        EXPECT_EQ(std::tie(near.width, near.height), std::tie(far.width, far.height)) << gap;
        EXPECT_TRUE(near.pixels == far.pixels) << gap;
    }
}

}  // namespace
}  // namespace tavrik::tools::local_warning
