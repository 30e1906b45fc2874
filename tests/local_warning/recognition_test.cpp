#include <gtest/gtest.h>

#include <tuple>

#include "member_list.h"
#include "platform/ocr.h"
#include "tools/local_warning/personnel/recognition.h"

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
