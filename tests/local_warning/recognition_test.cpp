/*
 * Checks what recognition makes of a captured frame: member rows with their standing, keyword
 * text, and the scaling of a picture before the engine sees it. Most tests draw a list or a line
 * of text, turn it into a frame and run the platform's engine on it, so they need its English data
 * installed. Small engines defined here stand in where a test needs a fixed size limit or a word
 * without a box. The tinted lists are also read as one whole picture, as a second opinion on the
 * reading by strips.
 */
#include "tools/local_warning/personnel/recognition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <optional>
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

// Leaves the rows in their order and turns them into plain string tuples, which gtest can compare
// and print field by field when a list differs.
std::vector<std::tuple<std::string, std::string, std::string, std::string>> as_tuples(
    const std::vector<PersonRow>& rows) {
    std::vector<std::tuple<std::string, std::string, std::string, std::string>> out;
    for (const auto& row : rows) out.emplace_back(row.name, row.label, row.kind, row.detail);
    return out;
}

TEST(MemberListRecognition, RenderedListGivesEveryNameWithItsStanding) {
    const Frame frame = to_frame(render_member_list(fixture_rows()));
    // Other tests rely on this size: the region limits are set against a frame of 220 by 168.
    ASSERT_EQ(frame.width, 220u);
    ASSERT_EQ(frame.height, 168u);
    auto rows = recognize_personnel(frame, whole(frame), platform::create_ocr_engine);
    ASSERT_TRUE(rows) << rows.error().message();
    using Row = std::tuple<std::string, std::string, std::string, std::string>;
    // The icon's colour decides the standing: red, orange and white are hostile, while blue, green
    // and purple are friendly. The sixth row has no icon in a list whose icon column was found,
    // and that makes it the player's own row.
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
    // Twenty rows are more than the eight of the default list.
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
                // A null kind marks a row with a coloured icon. For such a row it is enough that
                // it is not unknown, so the test does not repeat the table of colours. Without
                // icons the expected kind is unknown, even for the row that would be self in a
                // list with icons.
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
        // With no icon anywhere the column cannot be placed, so a missing icon says nothing about
        // the person. The rows must be reported as unconfirmed and not as the player's own.
        EXPECT_EQ(std::tie(row.label, row.kind, row.detail), std::make_tuple("待确认", "unknown", "图标列未定位"))
            << row.name;
    }
    // The names do not depend on the icon column and are still read.
    EXPECT_EQ((*rows)[0].name, "Ashen Vale");
}

TEST(MemberListRecognition, RefusesRegionsTooSmallOrPastTheFrame) {
    const Frame frame = to_frame(render_member_list(fixture_rows()));
    // The refusal carries its code and is wrapped by personnel_failure. The text is spelled out in
    // full below, so a change in the wrapper shows up here and not just in both sides of a
    // comparison.
    const std::string refused = personnel_failure("框选区域无效，窗口尺寸变化后请重新框选 (0x80070057)");
    EXPECT_EQ(refused,
              "人员识别失败：框选区域无效，窗口尺寸变化后请重新框选 (0x80070057)。请确认 EVE "
              "窗口可见，且已安装 tesseract 的英语识别数据（软件包 tesseract-ocr-eng）。");
    struct Case {
        Region region;
        bool accepted;
    };
    // A region needs at least 20 pixels each way and must end within 220 by 168. The region at
    // 200, 148 ends exactly there, and one pixel further in either direction is refused. In 32
    // bits, 4294967295 + 20 would wrap to 19 and 4294967290 + 20 to 14, both of which would look
    // as if they fitted.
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
        // The message is looked at only if there is an error. A region accepted by mistake is
        // already reported by the line above and has no error to read.
        if (!c.accepted && !rows) {
            EXPECT_EQ(rows.error().message(), refused);
        }
    }
}

TEST(KeywordRecognition, ReadsTheLineAsCapturedAndJoinsLines) {
    const Frame line = to_frame(test::render_text_line("Scout: CLS gate camp", test::kKeywordText, 240, 24));
    auto text = recognize_keyword_region(line, whole(line), platform::create_ocr_engine);
    ASSERT_TRUE(text) << text.error().message();
    // Looks for the keyword alone, so a slip of the engine in another word does not fail the test.
    EXPECT_NE(text->find("CLS"), std::string::npos) << *text;
    EXPECT_EQ(text->find('\n'), std::string::npos);

    // Drawn without icons, so that the picture holds nothing but the two names and the text can be
    // compared in full.
    const Frame list = to_frame(render_member_list(fixture_rows(2), 220, false));
    auto two = recognize_keyword_region(list, whole(list), platform::create_ocr_engine);
    ASSERT_TRUE(two) << two.error().message();
    EXPECT_EQ(*two, "Ashen Vale\nKira Tamsin");
}

TEST(KeywordRecognition, RegionLimitsAndAnEmptyRegion) {
    const Frame frame = to_frame(test::render_text_line("", test::kKeywordText, 40, 40));
    // The smallest keyword region is 8 by 8, less than the 20 by 20 of the member list. In the 40
    // pixel frame, 33 + 8 passes the edge by one, while 32 + 8 just reaches it.
    EXPECT_EQ(recognize_keyword_region(frame, {0, 0, 7, 8}, platform::create_ocr_engine).error().message(),
              "关键字框选区域无效，请重新框选");
    EXPECT_FALSE(recognize_keyword_region(frame, {0, 0, 8, 7}, platform::create_ocr_engine));
    EXPECT_FALSE(recognize_keyword_region(frame, {33, 0, 8, 8}, platform::create_ocr_engine));
    auto empty = recognize_keyword_region(frame, {32, 32, 8, 8}, platform::create_ocr_engine);
    ASSERT_TRUE(empty) << empty.error().message();
    // A region without text is a successful reading of nothing, which callers can tell from a
    // failure.
    EXPECT_EQ(*empty, "");
}

TEST(RecognitionPass, ScalesToTheEnginesLargestSideWithinTheEnlargementCap) {
    // Notes the size of the picture it is handed and reports no lines, so the test sees the scaled
    // size directly.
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
    // The first case expects a factor of exactly 2. If the cap changes, the build stops here
    // instead of leaving wrong numbers in the table.
    static_assert(kMaxEnlargement == 2.0);
    // The factor is 2600 divided by the longer side, but at most 2. For 100 by 50 that would be
    // 26, so the cap applies. For 2000 it is 1.3, and for 5200 it is 0.5, so large pictures are
    // shrunk.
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
        // The first word does have a box, so a single word without one must be enough to fail the
        // scan.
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
        // The scan fails as a whole: the row is neither dropped nor given a made-up position.
        EXPECT_EQ(rows.error().message(), personnel_failure("识别结果缺少文字位置 (0x80004005)"));
        // The keyword reading uses no boxes and reads the line.
        auto text = recognize_keyword_region(frame, whole(frame), factory);
        ASSERT_TRUE(text) << text.error().message();
        EXPECT_EQ(*text, "Ashen Vale");
    }).join();
}

}  // namespace
}  // namespace tavrik::tools::local_warning

namespace tavrik::tools::local_warning {
namespace {

// The rows of the region read as one picture, in a single pass of the engine; none when
// the engine fails.
std::optional<std::vector<PersonRow>> whole_picture_rows(const Frame& region) {
    auto engine = platform::create_ocr_engine();
    if (!engine) return std::nullopt;
    const IconSearch icons = find_icon_column(region);
    auto pass = run_recognition_pass(personnel_ocr_image(region, icons.column), **engine);
    if (!pass) return std::nullopt;
    std::vector<PersonRow> rows;
    for (const platform::OcrLine& line : pass->lines) {
        // Starts from an inverted span that the first box replaces. A line without words keeps it
        // but has an empty name, so it is skipped before the span is used.
        double top = std::numeric_limits<double>::max(), bottom = 0;
        std::string name;
        for (const platform::OcrWord& word : line.words) {
            if (!word.box) return std::nullopt;
            // Boxes are in pixels of the scaled picture, while the icons are looked up in the
            // original region. At a scale of 2, a box at y 60 with height 20 covers rows 30 to 40
            // of the region.
            top = std::min(top, double(word.box->y) / pass->scale);
            bottom = std::max(bottom, (double(word.box->y) + double(word.box->height)) / pass->scale);
            // A word without any ASCII letter or digit stays out of the name but has already
            // widened the span above. The cast is needed because isalnum is undefined for negative
            // char values, which bytes of UTF-8 text can be.
            if (std::none_of(word.text.begin(), word.text.end(),
                             [](char c) { return std::isalnum((unsigned char)c); })) {
                continue;
            }
            name += (name.empty() ? "" : " ") + word.text;
        }
        // Fewer than two letters is taken as noise and not as a name.
        if (count_ascii_letters(name) < 2) continue;
        const MarkerClass marker = icons.column
                                       ? classify_marker(region, top, bottom, icons.column->min_x, icons.column->max_x)
                                       : no_column_class();
        rows.push_back({name, marker.label, marker.kind, marker.detail});
    }
    return rows;
}

// The game draws some rows of the list on a tint of their own. Tinted rows between plain
// ones, side by side and throughout: the strips read every name, and every row a read of
// the whole picture finds comes out the same.
TEST(MemberListRecognition, TintedRowsAreReadLikeAnyOther) {
    const test::Rgb brown{130, 80, 20}, gray{100, 100, 110}, blue{60, 90, 170};
    struct Case {
        test::Rgb tint;
        const char* tinted;  // 't' for each tinted row
    };
    // A pattern has one character for each of the twelve rows. Together they cover tinted rows
    // alone, in pairs, at the top and bottom edge, and a list with no plain row at all.
    const Case cases[] = {
        {brown, "t.t.t.t.t.t."}, {gray, "t.t.t.t.t.t."}, {gray, ".t.t.t.t.t.t"},
        {brown, "tt..tt..tt.."}, {blue, ".tt..tt..tt."}, {gray, "tttttttttttt"},
    };
    for (const Case& c : cases) {
        auto list = test::fixture_rows(12);
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (c.tinted[i] == 't') list[i].tint = c.tint;
        }
        const std::string what = std::string(c.tinted) + " tint " + std::to_string(c.tint.r) + "," +
                                 std::to_string(c.tint.g) + "," + std::to_string(c.tint.b);
        const Frame frame = to_frame(render_member_list(list));
        auto rows = recognize_personnel(frame, whole(frame), platform::create_ocr_engine);
        ASSERT_TRUE(rows) << what << ": " << rows.error().message();
        std::vector<std::string> names, read;
        for (const auto& row : list) names.push_back(row.name);
        for (const auto& row : *rows) read.push_back(row.name);
        // Compares the lists in order, so a missing, extra or swapped row fails too. The test goes
        // on after a difference, and the comparison below can then show which rows are affected.
        EXPECT_EQ(read, names) << what;
        const auto as_whole = whole_picture_rows(frame);
        ASSERT_TRUE(as_whole) << what;
        for (const PersonRow& found : *as_whole) {
            // The whole picture is the less reliable reading on tinted rows, so a name it gets
            // wrong is no evidence against the strips. Rows it does find must agree in standing as
            // well as in name.
            if (std::find(names.begin(), names.end(), found.name) == names.end()) continue;  // misread as a whole
            const auto same =
                std::find_if(rows->begin(), rows->end(), [&](const PersonRow& r) { return r.name == found.name; });
            if (same == rows->end()) {
                ADD_FAILURE() << what << ": " << found.name << " is found in the whole picture, not in its strip";
                continue;
            }
            EXPECT_EQ(*same, found) << what;
        }
    }
}

}  // namespace
}  // namespace tavrik::tools::local_warning
