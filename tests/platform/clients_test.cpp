// The game-client rules over an in-memory desktop.
#include <gtest/gtest.h>

#include <QImage>

#include "core/log.h"
#include "platform/fake/fake_window_system.h"
#include "tools/clients/picture.h"
#include "tools/clients/windows.h"

namespace tavrik::tools::clients {
namespace {

using platform::fake::FakeWindow;
using platform::fake::FakeWindowSystem;

// Two rules meet here. The bare names "EVE" and "EVE Online" are compared after trimming, but the
// prefix "EVE - " is sought in the title as it stands. So "EVE -    " qualifies although trimming
// would leave "EVE -", which does not, and " EVE - Alpha" fails because of its leading space.
TEST(GameTitle, FollowsTheTitleRule) {
    struct Case {
        std::string title;
        bool qualifies;
    };
    const Case cases[] = {
        {"EVE", true},
        {"  EVE  ", true},
        {"\tEVE\n", true},
        {"\xE3\x80\x80"
         "EVE Online"
         "\xC2\xA0",
         true},  // ideographic space, no-break space
        {"EVE Online", true},
        {"  EVE Online  ", true},
        {"EVE - ", true},
        {"EVE -    ", true},
        {"EVE - Alpha", true},
        {"EVE -", false},
        {"EVE -Alpha", false},
        {"eve - Alpha", false},
        {" EVE - Alpha", false},
        {"EVE Online launcher", false},
        {"EVEOnline", false},
        {"", false},
        {"\x1C"
         "EVE",
         false},  // not white space in the Unicode sense
    };
    for (const Case& c : cases) EXPECT_EQ(is_game_title(c.title), c.qualifies) << '"' << c.title << '"';
}

// White space after the prefix does not count as a name. Such titles get a key from process and
// handle, in that order: handle 7 of process 42 gives 42:7, which keeps two login screens apart. A
// title with a name is used unchanged, inner and trailing spaces included.
TEST(ClientKey, IsTheTitleOnlyWhenANameFollowsThePrefix) {
    struct Case {
        std::string title;
        std::string key;
    };
    const Case cases[] = {
        {"EVE - Alpha", "EVE - Alpha"},        {"EVE -  Alpha ", "EVE -  Alpha "},
        {"EVE - ", "EVE - 未选择角色 · 42:7"}, {"EVE -    ", "EVE - 未选择角色 · 42:7"},
        {"EVE", "EVE - 未选择角色 · 42:7"},    {"  EVE Online  ", "EVE - 未选择角色 · 42:7"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(client_key(ClientWindow{c.title, 7, 42, false}), c.key) << c.title;
    }
    // The largest 32-bit values have to print as unsigned numbers; read as signed, both would
    // become -1.
    EXPECT_EQ(client_key(ClientWindow{"EVE", 4294967295u, 4294967295u, false}),
              "EVE - 未选择角色 · 4294967295:4294967295");
}

// Both slashes separate pieces, even mixed in one path, and the last piece is compared whole and
// without regard to case. A path ending in a slash has an empty last piece and is refused, however
// the folder before it is called.
TEST(EveExecutable, NamesTheGameByItsLastPathPiece) {
    struct Case {
        std::string name;
        bool game;
    };
    const Case cases[] = {
        {"EXEFILE.EXE", true},
        {"exefile.exe", true},
        {"Eve Online", true},
        {"eve", true},
        {"exefile", true},
        {"C:\\Games\\EVE\\bin\\eve.exe", true},
        {"/home/u/.wine/drive_c/EVE/exefile.exe", true},
        {"C:/mixed\\path/ExeFile.exe", true},
        {"exefile.exe.bak", false},
        {"myeve.exe", false},
        {"eve online launcher", false},
        {"", false},
        {"C:\\Games\\EVE\\", false},
        {"/opt/eve/", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_eve_executable(c.name), c.game) << c.name;
}

// Tests describe a desktop by adding windows and processes to the fake. Adding a handle a second
// time stands for the same window in a new state, which several tests use to change a title, an
// owner or a flag.
class ClientsTest : public ::testing::Test {
protected:
    void add(WindowHandle handle, std::string title, std::uint32_t pid, FakeWindow extra = {}) {
        // The three arguments overwrite whatever extra holds for them, so callers fill in only the
        // flags or sizes that differ from the defaults.
        extra.handle = handle;
        extra.title = std::move(title);
        extra.pid = pid;
        system.put_window(extra);
    }
    FakeWindowSystem system;
};

TEST_F(ClientsTest, ListsOnlyVisibleGameWindowsOfTheGameProcessSorted) {
    system.put_process(10, "C:\\EVE\\bin\\exefile.exe");
    system.put_process(20, "/games/EVE/ExeFile.EXE");
    system.put_process(30, "exefile.exe");
    system.put_process(40, "/usr/bin/firefox");
    system.put_unreadable_process(60);
    add(1, "EVE - B", 20);
    add(2, "EVE", 10);
    add(3, "EVE - A", 30);
    add(4, "EVE - Hidden", 30, {.visible = false});
    add(5, "EVE - Minimised", 30, {.visible = false, .minimized = true});
    add(6, "EVE - Browser tab", 40);
    add(7, "EVE - Gone process", 50);
    add(8, "EVE - Unreadable", 60);
    add(9, "Terminal", 30);
    // The handle is wider than 32 bits: 0x1'0000'000B is 2^32 + 11, and the list carries its low
    // half, 0xB.
    add(0x1'0000'000Bull, "  EVE Online  ", 10);

    log::ScopedCapture logs;
    auto listed = list_game_windows(system);
    ASSERT_TRUE(listed) << listed.error().full_text();
    // The title with leading spaces comes first because a space sorts before "E". The minimised
    // window is listed although it is not visible, while the merely hidden one is left out.
    const std::vector<ClientWindow> expected = {
        {"  EVE Online  ", 0xB, 10, false}, {"EVE", 2, 10, false}, {"EVE - A", 3, 30, false}, {"EVE - B", 1, 20, false},
        {"EVE - Minimised", 5, 30, true},
    };
    EXPECT_EQ(*listed, expected);

    // Processes are looked at only for visible windows with qualifying titles.
    EXPECT_EQ(system.process_lookups(), 8);
    auto warnings = logs.records();
    // Other levels are dropped so that only the two warnings count: process 50 does not exist, and
    // process 60 exists but its path cannot be read. The browser is simply not the game and earns
    // none.
    std::erase_if(warnings, [](const log::Record& r) { return r.level != log::Level::Warn; });
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0].message, "cannot verify EVE process");
    EXPECT_EQ(warnings[0].field("pid"), "50");
    EXPECT_EQ(warnings[1].message, "cannot read EVE executable path");
    EXPECT_EQ(warnings[1].field("pid"), "60");
    EXPECT_FALSE(warnings[1].field("error").empty());
}

// "EVE - A" comes before "EVE - Ab" as its beginning, and the accented title comes last because
// its byte 0xC3 is above all ASCII, which holds only if bytes compare as unsigned. Among the three
// equal titles process 1 leads, then handles 10 and 30 of process 2.
TEST_F(ClientsTest, SortsByTitleBytesThenProcessThenHandle) {
    system.put_process(1, "exefile.exe");
    system.put_process(2, "exefile.exe");
    add(30, "EVE - A", 2);
    add(20, "EVE - A", 1);
    add(10, "EVE - A", 2);
    add(40, "EVE - \xC3\xA9", 1);  // é sorts after ASCII as bytes
    add(50, "EVE - Ab", 1);
    auto listed = list_game_windows(system);
    ASSERT_TRUE(listed);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> order;
    for (const auto& c : *listed) order.emplace_back(c.pid, c.hwnd);
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {{1, 20}, {2, 10}, {2, 30}, {1, 50}, {1, 40}};
    EXPECT_EQ(order, expected);
}

// Stricter than is_eve_executable, which also takes eve.exe: here only exefile.exe passes, in any
// case but without a trailing space. Four questions cause 3 lookups, since process 0 is answered
// without asking the system.
TEST_F(ClientsTest, ProcessTestAcceptsOnlyExefileAndSkipsPidZeroSilently) {
    system.put_process(5, "C:\\x\\EXEFILE.exe");
    system.put_process(6, "C:\\x\\exefile.exe ");
    system.put_process(7, "C:\\x\\eve.exe");
    log::ScopedCapture logs;
    EXPECT_TRUE(is_game_process(system, 5));
    EXPECT_FALSE(is_game_process(system, 6));
    EXPECT_FALSE(is_game_process(system, 7));
    EXPECT_FALSE(is_game_process(system, 0));
    EXPECT_TRUE(logs.records().empty());
    EXPECT_EQ(system.process_lookups(), 3);
}

// The message stays the same for the caller to show, and the full text adds the system's reason
// after a colon.
TEST_F(ClientsTest, EnumerationFailureIsReportedWithItsCause) {
    system.set_enumeration_error("连接已断开");
    auto listed = list_game_windows(system);
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().message(), "无法枚举游戏窗口");
    EXPECT_EQ(listed.error().full_text(), "无法枚举游戏窗口: 连接已断开");
}

TEST_F(ClientsTest, FindsAClientAgainByHandleThenByProcessAndTitle) {
    system.put_process(10, "exefile.exe");
    add(100, "EVE", 10);
    const ClientWindow login{"EVE", 100, 10, false};

    // A character was chosen: same handle and process, new title.
    add(100, "EVE - Alpha", 10);
    // With handle and process both matching, the title is not compared, so a client picked at its
    // login screen is still found after it was renamed.
    auto found = find_client_window(system, login);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->title, "EVE - Alpha");

    // The game re-created its window under a new handle.
    const ClientWindow alpha{"EVE - Alpha", 100, 10, false};
    system.remove_window(100);
    add(101, "EVE - Alpha", 10, {.minimized = true});
    // Handle 100 is gone, so the search falls back to process and title, and it takes minimised
    // windows too.
    found = find_client_window(system, alpha);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, (ClientWindow{"EVE - Alpha", 101, 10, true}));

    // Two windows of the process carry the title.
    add(102, "EVE - Alpha", 10);
    // Windows 101 and 102 now match equally well. Choosing one could act on the wrong client, so
    // the search fails.
    found = find_client_window(system, alpha);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().full_text(), kDuplicateTitle);

    // The same handle under another process is not the client.
    system.put_process(11, "exefile.exe");
    system.remove_window(101);
    system.remove_window(102);
    add(100, "EVE - Alpha", 11);
    // Handle and title both match, but the process is 11 and not 10. Handles can be given out
    // again, so the process has to agree in either way of searching.
    found = find_client_window(system, alpha);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().full_text(), kClientGone);
}

TEST_F(ClientsTest, FocusRestoresAMinimisedClientFirstAndReportsARefusal) {
    system.put_process(10, "exefile.exe");
    add(100, "EVE - Alpha", 10, {.minimized = true});
    ASSERT_TRUE(focus_game_window(system, {"EVE - Alpha", 100, 10, true}));
    EXPECT_EQ(system.restored(), std::vector<WindowHandle>{100});
    EXPECT_EQ(system.activated(), std::vector<WindowHandle>{100});

    // The window found is focused, not the stale handle of the target.
    add(200, "EVE - Beta", 10, {.refuses_focus = true});
    // Handle 150 belongs to no window, so the refusal can only come from window 200, found by
    // process and title.
    auto refused = focus_game_window(system, {"EVE - Beta", 150, 10, false});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().full_text(), kFocusRefused);

    system.remove_window(100);
    // Window 200 of the same process is still there, but its title differs, so it is not taken in
    // place of the lost client.
    auto gone = focus_game_window(system, {"EVE - Alpha", 100, 10, false});
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().full_text(), kClientGone);
}

// The scale is the smaller of 640/width and 400/height, and it may enlarge. For 1024x768 that is
// 400/768, giving 533x400; for 320x200 it is 2. Very thin windows keep at least one pixel: 5000x2
// scales by 0.128 to a height of 0.256, which becomes 1.
TEST_F(ClientsTest, CaptureScalesIntoTheBoxKeepingTheRatio) {
    system.put_process(10, "exefile.exe");
    struct Case {
        int width, height, png_width, png_height;
    };
    const Case cases[] = {
        {1920, 1080, 640, 360}, {1024, 768, 533, 400}, {320, 200, 640, 400},
        {640, 400, 640, 400},   {3, 1000, 1, 400},     {5000, 2, 640, 1},
    };
    for (const Case& c : cases) {
        add(100, "EVE - Alpha", 10, {.width = c.width, .height = c.height, .rgba = 0x20C040FF});
        auto png = capture_client_window(system, {"EVE - Alpha", 100, 10, false});
        ASSERT_TRUE(png) << png.error().full_text();
        QImage image;
        ASSERT_TRUE(image.loadFromData(*png, "PNG"));
        EXPECT_EQ(image.width(), c.png_width) << c.width << "x" << c.height;
        EXPECT_EQ(image.height(), c.png_height) << c.width << "x" << c.height;
        EXPECT_TRUE(image.hasAlphaChannel());
        const QColor centre = image.pixelColor(image.width() / 2, image.height() / 2);
        // The number 0x20C040FF is read as red, green, blue, alpha from the highest byte down. The
        // window has one colour throughout, so scaling cannot alter the centre, and swapped
        // channels would show.
        EXPECT_EQ(centre, QColor(0x20, 0xC0, 0x40));
    }
}

TEST_F(ClientsTest, CaptureRefusalsCarryTheirTexts) {
    system.put_process(10, "exefile.exe");
    const ClientWindow alpha{"EVE - Alpha", 100, 10, false};

    // The target says the window is not minimised; the state found at the time of the capture
    // decides.
    add(100, "EVE - Alpha", 10, {.minimized = true});
    auto result = capture_client_window(system, alpha);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full_text(), kClientMinimized);

    add(100, "EVE - Alpha", 10);
    system.set_capture_list_error("无法列出窗口");
    result = capture_client_window(system, alpha);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full_text(), "无法列出窗口");
    // Has to be cleared, or the listing error would hide the refusals tested below.
    system.set_capture_list_error(std::nullopt);

    // A window whose title cannot be read is reported like one that has gone.
    add(100, "EVE - Alpha", 10, {.title_unreadable = true});
    result = capture_client_window(system, alpha);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full_text(), kClientGone);

    add(100, "EVE - Alpha", 10, {.capture_fails = true});
    result = capture_client_window(system, alpha);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), kCaptureFailed);
    EXPECT_EQ(result.error().causes(), std::vector<std::string>{"无法读取窗口画面"});

    system.remove_window(100);
    result = capture_client_window(system, alpha);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full_text(), kClientGone);
}

TEST(Picture, ShrinkingAveragesAndEnlargingKeepsEdges) {
    // Two columns, black and white: shrunk to one pixel they average to grey.
    QImage two(2, 1, QImage::Format_RGBA8888);
    two.setPixelColor(0, 0, QColor(0, 0, 0));
    two.setPixelColor(1, 0, QColor(255, 255, 255));
    const QImage one = scale_picture(two, {1, 1});
    // The mean of 0 and 255 is 127.5; the tolerance leaves room for rounding. Taking just one of
    // the two pixels would give 0 or 255.
    EXPECT_NEAR(one.pixelColor(0, 0).red(), 128, 2);
    // Enlarged, the outer pixels keep their colours.
    const QImage big = scale_picture(two, {8, 4});
    EXPECT_EQ(big.pixelColor(0, 0).red(), 0);
    EXPECT_EQ(big.pixelColor(7, 3).red(), 255);
    // A picture without width still gets one pixel, so no size of zero reaches the scaling.
    EXPECT_EQ(fit_within(0, 10, 640, 400).width, 1);
}

}  // namespace
}  // namespace tavrik::tools::clients
