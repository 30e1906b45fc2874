#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "member_list.h"
#include "platform/ocr.h"
#include "tools/local_warning/personnel/recognition.h"
#include "tools/local_warning/personnel/row_strips.h"

namespace tavrik::tools::local_warning {
namespace {

// The real engine, counting the pictures it reads.
class CountingEngine final : public platform::OcrEngine {
public:
    CountingEngine(std::unique_ptr<platform::OcrEngine> inner, std::shared_ptr<std::atomic<int>> reads)
        : inner_(std::move(inner)), reads_(std::move(reads)) {}
    std::uint32_t max_image_dimension() const override { return inner_->max_image_dimension(); }
    std::string language() const override { return inner_->language(); }
    Result<std::vector<platform::OcrLine>> recognize(const GrayImage& image) override {
        ++*reads_;
        return inner_->recognize(image);
    }

private:
    std::unique_ptr<platform::OcrEngine> inner_;
    std::shared_ptr<std::atomic<int>> reads_;
};

platform::OcrEngineFactory counting_factory(std::shared_ptr<std::atomic<int>> reads) {
    return [reads]() -> Result<std::unique_ptr<platform::OcrEngine>> {
        auto engine = platform::create_ocr_engine();
        if (!engine) return fail(engine.error());
        return std::unique_ptr<platform::OcrEngine>(std::make_unique<CountingEngine>(std::move(*engine), reads));
    };
}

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
    const Region narrower{0, 0, 219, 168};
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
    std::thread([&] {
        auto reads = std::make_shared<std::atomic<int>>(0);
        const auto factory = counting_factory(reads);
        RecognitionCache cache;
        for (const Scan& scan : scans) {
            SCOPED_TRACE(scan.what);
            const Frame frame = test::to_frame(test::render_member_list(scan.rows));
            auto uncached = recognize_personnel(frame, scan.region, factory);
            ASSERT_TRUE(uncached) << uncached.error().message();
            cache.bind({7, scan.region, std::nullopt});
            const int before = reads->load();
            auto cached = recognize_personnel(frame, scan.region, factory, &cache);
            ASSERT_TRUE(cached) << cached.error().message();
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
        for (const Frame* frame : {&camp, &camp, &clear, &clear, &camp}) {
            auto uncached = recognize_keyword_region(*frame, region, factory);
            ASSERT_TRUE(uncached);
            const int before = reads->load();
            auto cached = recognize_keyword_region(*frame, region, factory, &cache);
            ASSERT_TRUE(cached);
            EXPECT_EQ(*cached, *uncached);
            EXPECT_EQ(reads->load() - before, frame == previous ? 0 : 1);
            previous = frame;
        }
        EXPECT_NE(recognize_keyword_region(camp, region, factory, &cache).value(),
                  recognize_keyword_region(clear, region, factory, &cache).value());
    }).join();
}

TEST(RecognitionCache, KeepsOnlyTheLastScanWithinItsBounds) {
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
    const auto first = entries(1, 20).front();
    EXPECT_EQ(cache.find_strip("eng", first.image), first.reading);
    EXPECT_EQ(cache.find_strip("deu", first.image), std::nullopt) << "another language reads otherwise";
    cache.keep_strips({});
    EXPECT_EQ(cache.find_strip("eng", first.image), std::nullopt);
}

GrayImage rows_picture(std::uint32_t width, const std::vector<int>& lit_rows, std::uint32_t height) {
    GrayImage image{width, height, std::vector<std::uint8_t>(std::size_t(width) * height, 0)};
    for (int y : lit_rows) image.pixels[std::size_t(y) * width + width / 2] = 1;
    return image;
}

TEST(RowStrips, CutOnlyThroughBlackGapsOfThreeRowsOrMore) {
    struct Case {
        const char* what;
        std::vector<int> lit;
        std::uint32_t height;
        std::vector<RowStrip> strips;
    };
    const Case cases[] = {
        {"a black picture", {}, 10, {}},
        {"one run keeps the whole height", {3, 4, 5}, 10, {{0, 10}}},
        {"a gap of two rows stays inside (the dot of an i)", {2, 5, 6}, 10, {{0, 10}}},
        {"a gap of three rows is cut in its middle", {2, 6, 7}, 10, {{0, 4}, {4, 6}}},
        {"even gaps", {1, 2, 8, 9, 15}, 20, {{0, 5}, {5, 7}, {12, 8}}},
        {"light first and last rows", {0, 19}, 20, {{0, 10}, {10, 10}}},
    };
    for (const Case& c : cases) {
        const GrayImage image = rows_picture(12, c.lit, c.height);
        const auto strips = split_into_rows(image);
        EXPECT_EQ(strips, c.strips) << c.what;
        std::uint32_t next = 0;
        for (const RowStrip& strip : strips) {
            EXPECT_EQ(strip.top, next) << c.what;
            next = strip.top + strip.height;
            EXPECT_EQ(strip_image(image, strip).pixels.size(), std::size_t(12) * strip.height);
        }
        if (!strips.empty()) {
            EXPECT_EQ(next, c.height) << c.what;
        }
    }
}

TEST(RowStrips, AStripIsCutToItsLitColumnsAndAMargin) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> lit;  // (row, column)
        std::uint32_t from, to;
    };
    const Case cases[] = {
        {"one column in the middle", {{2, 40}}, 40 - kStripColumnMargin, 41 + kStripColumnMargin},
        {"columns on different rows", {{1, 30}, {4, 60}}, 30 - kStripColumnMargin, 61 + kStripColumnMargin},
        {"the margin stops at the left edge", {{0, 3}, {5, 50}}, 0, 51 + kStripColumnMargin},
        {"the margin stops at the right edge", {{3, 95}}, 95 - kStripColumnMargin, 100},
        {"a black strip keeps its width", {}, 0, 100},
    };
    for (const Case& c : cases) {
        GrayImage image{100, 6, std::vector<std::uint8_t>(600, 0)};
        for (const auto& [row, column] : c.lit) image.pixels[std::size_t(row) * 100 + column] = 200;
        const GrayImage strip = strip_image(image, {0, 6});
        ASSERT_EQ(strip.width, c.to - c.from) << c.what;
        ASSERT_EQ(strip.height, 6u) << c.what;
        for (std::uint32_t y = 0; y < 6; ++y) {
            for (std::uint32_t x = 0; x < strip.width; ++x) {
                ASSERT_EQ(strip.pixels[y * strip.width + x], image.pixels[y * 100 + c.from + x]) << c.what;
            }
        }
    }
}

}  // namespace
}  // namespace tavrik::tools::local_warning
