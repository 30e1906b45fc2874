#include "tools/local_warning/personnel/recognition.h"

#include <gtest/gtest.h>

#include <thread>
#include <tuple>

#include "member_list.h"
#include "platform/ocr.h"

namespace tavrik::tools::local_warning {
namespace {

using test::fixture_rows;
using test::render_member_list;
using test::to_frame;

Region whole(const Frame& frame) { return {0, 0, frame.width, frame.height}; }

std::vector<std::tuple<std::string, std::string, std::string, std::string>> as_tuples(
    const std::vector<PersonRow>& rows) {
    std::vector<std::tuple<std::string, std::string, std::string, std::string>> out;
    for (const auto& row : rows) out.emplace_back(row.name, row.label, row.kind, row.detail);
    return out;
}

TEST(MemberListRecognition, RenderedListGivesEveryNameWithItsStanding) {
    const Frame frame = to_frame(render_member_list(fixture_rows()));
    ASSERT_EQ(frame.width, 220u);
    ASSERT_EQ(frame.height, 168u);
    auto rows = recognize_personnel(frame, whole(frame), platform::create_ocr_engine);
    ASSERT_TRUE(rows) << rows.error().message();
    using Row = std::tuple<std::string, std::string, std::string, std::string>;
    EXPECT_EQ(as_tuples(*rows), (std::vector<Row>{
                                    {"Ashen Vale", "敌对", "hostile", "红色"},
                                    {"Kira Tamsin", "敌对", "hostile", "橙色"},
                                    {"Orin Blackwood", "友好", "friendly", "蓝色"},
                                    {"Nyx Corvin", "友好", "friendly", "绿色"},
                                    {"Talia Morrow", "友好", "friendly", "紫色"},
                                    {"Brannoc Steel", "自身", "self", "无图标"},
                                    {"Vesna Karr", "敌对", "hostile", "白色"},
                                    {"Dorran Idris", "敌对", "hostile", "红色"},
                                }));
}

}  // namespace
}  // namespace tavrik::tools::local_warning

namespace tavrik::tools::local_warning {
namespace {

// Each row is read from its strip cut to the lit columns: long lists as wide as, narrower
// and wider than the game's read every name, with and without icons.
TEST(MemberListRecognition, LongListsOfEveryWidthGiveEveryName) {
    const auto fixture = fixture_rows(20);
    for (int width : {170, 220, 320}) {
        for (bool icons : {true, false}) {
            const std::string what = std::to_string(width) + (icons ? " px with icons" : " px without icons");
            const Frame frame = to_frame(render_member_list(fixture, width, icons));
            auto rows = recognize_personnel(frame, whole(frame), platform::create_ocr_engine);
            ASSERT_TRUE(rows) << what << ": " << rows.error().message();
            ASSERT_EQ(rows->size(), fixture.size()) << what;
            for (std::size_t i = 0; i < fixture.size(); ++i) {
                EXPECT_EQ((*rows)[i].name, fixture[i].name) << what;
                const char* kind = !icons ? "unknown" : fixture[i].icon ? nullptr : "self";
                if (kind != nullptr) {
                    EXPECT_EQ((*rows)[i].kind, kind) << what << ": " << fixture[i].name;
                }
                if (kind == nullptr) {
                    EXPECT_NE((*rows)[i].kind, "unknown") << what << ": " << fixture[i].name;
                }
            }
        }
    }
}

TEST(MemberListRecognition, WithoutIconsEveryRowAwaitsTheColumn) {
    const Frame frame = to_frame(render_member_list(fixture_rows(), 220, false));
    auto rows = recognize_personnel(frame, whole(frame), platform::create_ocr_engine);
    ASSERT_TRUE(rows) << rows.error().message();
    ASSERT_EQ(rows->size(), 8u);
    for (const PersonRow& row : *rows) {
        EXPECT_EQ(std::tie(row.label, row.kind, row.detail), std::make_tuple("待确认", "unknown", "图标列未定位"))
            << row.name;
    }
    EXPECT_EQ((*rows)[0].name, "Ashen Vale");
}

TEST(MemberListRecognition, RefusesRegionsTooSmallOrPastTheFrame) {
    const Frame frame = to_frame(render_member_list(fixture_rows()));
    const std::string refused = personnel_failure("框选区域无效，窗口尺寸变化后请重新框选 (0x80070057)");
    EXPECT_EQ(refused,
              "人员识别失败：框选区域无效，窗口尺寸变化后请重新框选 (0x80070057)。请确认 EVE "
              "窗口可见，且已安装 tesseract 的英语识别数据（软件包 tesseract-ocr-eng）。");
    struct Case {
        Region region;
        bool accepted;
    };
    const Case cases[] = {
        {{0, 0, 19, 40}, false},
        {{0, 0, 40, 19}, false},
        {{0, 0, 20, 20}, true},
        {{200, 148, 20, 20}, true},  // reaches the right and bottom edges
        {{201, 148, 20, 20}, false},
        {{200, 149, 20, 20}, false},
        {{4294967295u, 0, 20, 20}, false},  // the sum saturates instead of wrapping
        {{0, 4294967290u, 20, 20}, false},
    };
    for (const Case& c : cases) {
        auto rows = recognize_personnel(frame, c.region, platform::create_ocr_engine);
        EXPECT_EQ(rows.has_value(), c.accepted) << c.region.x << "," << c.region.y << " " << c.region.width;
        if (!c.accepted && !rows) {
            EXPECT_EQ(rows.error().message(), refused);
        }
    }
}

TEST(KeywordRecognition, ReadsTheLineAsCapturedAndJoinsLines) {
    const Frame line = to_frame(test::render_text_line("Scout: CLS gate camp", test::kKeywordText, 240, 24));
    auto text = recognize_keyword_region(line, whole(line), platform::create_ocr_engine);
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_NE(text->find("CLS"), std::string::npos) << *text;
    EXPECT_EQ(text->find('\n'), std::string::npos);

    const Frame list = to_frame(render_member_list(fixture_rows(2), 220, false));
    auto two = recognize_keyword_region(list, whole(list), platform::create_ocr_engine);
    ASSERT_TRUE(two) << two.error().message();
    EXPECT_EQ(*two, "Ashen Vale\nKira Tamsin");
}

TEST(KeywordRecognition, RegionLimitsAndAnEmptyRegion) {
    const Frame frame = to_frame(test::render_text_line("", test::kKeywordText, 40, 40));
    EXPECT_EQ(recognize_keyword_region(frame, {0, 0, 7, 8}, platform::create_ocr_engine).error().message(),
              "关键字框选区域无效，请重新框选");
    EXPECT_FALSE(recognize_keyword_region(frame, {0, 0, 8, 7}, platform::create_ocr_engine));
    EXPECT_FALSE(recognize_keyword_region(frame, {33, 0, 8, 8}, platform::create_ocr_engine));
    auto empty = recognize_keyword_region(frame, {32, 32, 8, 8}, platform::create_ocr_engine);
    ASSERT_TRUE(empty) << empty.error().message();
    EXPECT_EQ(*empty, "");
}

TEST(RecognitionPass, ScalesToTheEnginesLargestSideWithinTheEnlargementCap) {
    struct SizeEngine final : platform::OcrEngine {
        std::uint32_t width = 0, height = 0;
        std::uint32_t max_image_dimension() const override { return 2600; }
        std::string language() const override { return "eng"; }
        Result<std::vector<platform::OcrLine>> recognize(const GrayImage& image) override {
            width = image.width;
            height = image.height;
            return std::vector<platform::OcrLine>{};
        }
    };
    struct Case {
        std::uint32_t w, h, out_w, out_h;
        double scale;
    };
    static_assert(kMaxEnlargement == 2.0);
    const Case cases[] = {{100, 50, 200, 100, 2.0}, {2000, 1000, 2600, 1300, 1.3}, {5200, 1000, 2600, 500, 0.5}};
    for (const Case& c : cases) {
        SizeEngine engine;
        GrayImage image{c.w, c.h, std::vector<std::uint8_t>(std::size_t(c.w) * c.h, 255)};
        auto pass = run_recognition_pass(image, engine);
        ASSERT_TRUE(pass);
        EXPECT_EQ(engine.width, c.out_w);
        EXPECT_EQ(engine.height, c.out_h);
        EXPECT_DOUBLE_EQ(pass->scale, c.scale);
    }
}

// An engine that reads one line whose second word came without a box.
struct BoxlessWordEngine final : platform::OcrEngine {
    std::uint32_t max_image_dimension() const override { return 2600; }
    std::string language() const override { return "eng"; }
    Result<std::vector<platform::OcrLine>> recognize(const GrayImage&) override {
        platform::OcrLine line{"Ashen Vale", {{"Ashen", platform::OcrBox{60, 10, 40, 20}}, {"Vale", std::nullopt}}};
        return std::vector<platform::OcrLine>{line};
    }
};

TEST(MemberListRecognition, AWordWithoutABoxFailsTheScanInsteadOfGuessingOne) {
    const Frame frame = to_frame(render_member_list(fixture_rows(1)));
    std::thread([&] {
        const platform::OcrEngineFactory factory = [] {
            return Result<std::unique_ptr<platform::OcrEngine>>(std::make_unique<BoxlessWordEngine>());
        };
        auto rows = recognize_personnel(frame, whole(frame), factory);
        ASSERT_FALSE(rows);
        EXPECT_EQ(rows.error().message(), personnel_failure("识别结果缺少文字位置 (0x80004005)"));
        // The keyword reading uses no boxes and reads the line.
        auto text = recognize_keyword_region(frame, whole(frame), factory);
        ASSERT_TRUE(text) << text.error().message();
        EXPECT_EQ(*text, "Ashen Vale");
    }).join();
}

}  // namespace
}  // namespace tavrik::tools::local_warning
