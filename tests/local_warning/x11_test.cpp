// The local warning on a real desktop: Xvfb with openbox, fake game clients showing a
// rendered member list, the X11 capture layer and the real recognition engine.
#include <gtest/gtest.h>

#include <QThreadPool>
#include <QWidget>
#include <algorithm>
#include <array>
#include <mutex>

#include "intel/chat_log_files.h"
#include "member_list.h"
#include "platform/ocr.h"
#include "platform/platform.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "tools/local_warning/page.h"
#include "tools/local_warning/personnel/capture.h"
#include "tools/preferences/preferences.h"
#include "ui/toolbox/toolbox.h"
#include "x11/fake_client.h"
#include "x11/x_server.h"

namespace tavrik::tools::local_warning {
namespace {

using test::FakeClient;

const auto* const kServer = ::testing::AddGlobalTestEnvironment(new test::XServerEnvironment({.window_manager = true}));

constexpr std::uint32_t kListX = 500, kListY = 100, kKeywordX = 40, kKeywordY = 500;

std::unique_ptr<FakeClient> start(FakeClient::Options options) {
    auto client = FakeClient::start(options);
    EXPECT_TRUE(client) << client.error().full_text();
    return client ? std::move(*client) : nullptr;
}

// A game client of 800 x 600 showing the fixture's list and the keyword line.
std::unique_ptr<FakeClient> start_game_client(const test::TempDir& dir, const std::string& title) {
    auto client = start({.title = title, .width = 800, .height = 600});
    if (!client) return nullptr;
    const QImage picture = test::render_client(
        800, 600, test::render_member_list(test::fixture_rows()), int(kListX), int(kListY),
        test::render_text_line("Scout: CLS gate camp", test::kKeywordText, 240, 24), int(kKeywordX), int(kKeywordY));
    const std::string file = (dir / "client.ppm").string();
    EXPECT_TRUE(test::write_ppm(picture, file));
    EXPECT_TRUE(client->command("picture " + file + " 0 0"));
    return client;
}

TEST(DesktopCapture, EveryRefusalComesFromARealWindow) {
    auto windows = platform::window_system();
    auto login = start({.title = "EVE"});
    auto lower = start({.title = "eve - Lower"});
    auto impostor = start({.title = "EVE - Impostor", .executable = "tavrik_fake_client"});
    auto game = start({.title = "EVE - Game"});
    auto gone = start({.title = "EVE - Gone"});
    ASSERT_TRUE(login && lower && impostor && game && gone);
    const std::uint32_t gone_window = gone->window();
    ASSERT_TRUE(gone->command("exit"));
    ASSERT_TRUE(test::wait_until([&] {
        auto listed = windows->capture_windows();
        return listed && std::find(listed->begin(), listed->end(), gone_window) == listed->end();
    }));
    struct Case {
        std::uint32_t window;
        std::string text;
    };
    const Case cases[] = {
        {gone_window, "EVE 窗口已关闭，请刷新窗口列表"},
        {login->window(), "只能捕获 EVE 窗口"},
        {lower->window(), "只能捕获 EVE 窗口"},
        {impostor->window(), "该窗口不是 EVE 游戏客户端，或无法验证所属进程；请刷新角色列表后重新选择"},
    };
    for (const Case& c : cases) {
        auto refused = capture_eve_window(*windows, c.window);
        ASSERT_FALSE(refused) << c.text;
        EXPECT_EQ(refused.error().message(), c.text);
    }
    ASSERT_TRUE(game->command("minimize"));
    ASSERT_TRUE(test::wait_until([&] { return windows->is_minimized(game->window()); }));
    EXPECT_EQ(capture_eve_window(*windows, game->window()).error().message(), "请先还原 EVE 窗口，再识别人员列表");
    ASSERT_TRUE(game->command("restore"));
    ASSERT_TRUE(test::wait_until([&] { return !windows->is_minimized(game->window()); }));
    // Right after it is shown again the server may not have its picture yet.
    auto frame = capture_eve_window(*windows, game->window());
    ASSERT_TRUE(test::wait_until([&] {
        frame = capture_eve_window(*windows, game->window());
        return frame.has_value();
    })) << frame.error().message();
    EXPECT_EQ(frame->width, 800u);
    // A withdrawn window is no longer listed by the window manager.
    ASSERT_TRUE(game->command("hide"));
    ASSERT_TRUE(test::wait_until([&] {
        auto hidden = capture_eve_window(*windows, game->window());
        return !hidden && hidden.error().message() == "EVE 窗口已关闭，请刷新窗口列表";
    }));
}

// What the alarms said, through the Toolbox's speaker.
struct RecordingSpeaker final : ui::toolbox::Speaker {
    std::mutex mutex;
    std::vector<std::string> texts;
    Result<> speak(const std::string& text, int, bool prefer_chinese_voice) override {
        EXPECT_FALSE(prefer_chinese_voice);
        std::lock_guard lock(mutex);
        texts.push_back(text);
        return {};
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        return std::exchange(texts, {});
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return texts.size();
    }
};

TEST(DesktopMonitoring, ACoveredClientIsReadAndItsHostilesAnnouncedOnTheSecondScan) {
    test::TempDir dir;
    test::ScopedEnv data_dir("TAVRIK_DATA_DIR", (dir / "data").string());
    // The character's Local chat log says where it is.
    tools::preferences::Preferences preferences;
    preferences.log_directory = dir / "Chatlogs";
    ASSERT_TRUE(tools::preferences::save_preferences(preferences));
    test::write_bytes(
        dir / "Chatlogs" / "Local_20240102_030000_1.txt",
        test::utf16_bytes(test::game_log_text(
            "Local", "Pilot", {test::log_line(1704164500, "EVE System", "Channel changed to Local : Jita")})));

    auto client = start_game_client(dir, "EVE - Pilot");
    ASSERT_TRUE(client);
    auto cover = start({.title = "Notepad", .width = 1000, .height = 700});  // over the whole client
    ASSERT_TRUE(cover);

    QThreadPool pool;
    auto speaker = std::make_shared<RecordingSpeaker>();
    ui::toolbox::ToolboxServices services;
    services.clock = std::shared_ptr<const Clock>(&system_clock(), [](const Clock*) {});
    services.window_system = platform::window_system();
    services.job_pool = &pool;
    services.speaker = speaker;
    services.tick_period = std::chrono::hours(1);
    services.hotkey_pump_period = std::chrono::hours(1);
    QWidget window;
    auto toolbox = ui::toolbox::Toolbox::create(&window, services);
    auto* data = qobject_cast<Data*>(toolbox->local_warning);
    auto* page = qobject_cast<OcrPage*>(toolbox->ocr_page);
    ASSERT_TRUE(data && page);
    // The first client refresh names the window; the first Local pass names the system.
    ASSERT_TRUE(test::wait_until([&] { return !data->windows().empty() && !data->systems().empty(); }));
    EXPECT_EQ(data->windows()[0].title, "EVE - Pilot");
    EXPECT_EQ(data->system_for("Pilot"), "Jita");

    page->on_add_tab();  // a second tab watching for the keyword in lower case
    for (std::size_t i = 0; i < 2; ++i) {
        page->on_select_tab(i);
        page->on_role_selected("Pilot");
        ASSERT_TRUE(test::wait_until([&] { return !page->tabs()[i].busy; }, 20000));
        ASSERT_TRUE(page->tabs()[i].frame) << page->tabs()[i].status.value_or("");
        OcrTab& tab = page->tab_at(i);
        tab.roi = Region{kListX, kListY, 220, 168};
        tab.keyword_roi = Region{kKeywordX, kKeywordY, 240, 24};
        page->on_tab_input_changed(i, "1", i == 0 ? "CLS" : "cls");
    }
    // What each tab shows after each of its scans, taken as the page tells its view. A
    // scan that outlasts the interval (as on a loaded machine) is followed by the next one
    // at once, so a look at a tab afterwards may see a later scan's result, or the tab busy.
    struct Scanned {
        std::optional<std::string> status;
        std::vector<PersonRow> rows;
        std::size_t confirmed = 0;
    };
    std::array<std::vector<Scanned>, 2> scanned;
    QObject watch;
    QObject::connect(page, &OcrPage::changed, &watch, [&, seen = std::array<std::optional<QDateTime>, 2>()]() mutable {
        for (std::size_t i = 0; i < 2; ++i) {
            const OcrTab& shown = page->tabs()[i];
            if (shown.last_scan_at == seen[i]) continue;
            seen[i] = shown.last_scan_at;
            scanned[i].push_back({shown.status, shown.rows, shown.confirmed_hostiles.size()});
        }
    });
    page->on_select_tab(0);
    page->on_toggle_monitoring();
    page->on_select_tab(1);
    page->on_toggle_monitoring();
    const std::vector<Scanned>& first_tab = scanned[0];
    ASSERT_TRUE(test::wait_until([&] { return !first_tab.empty(); }, 20000));
    ASSERT_EQ(first_tab[0].status, std::nullopt);
    ASSERT_EQ(first_tab[0].rows.size(), 8u);
    int pending = 0;
    for (const PersonRow& row : first_tab[0].rows) pending += row.label == "待确认" && row.kind == "pending";
    EXPECT_EQ(pending, 4);
    // The first scan raises no member-list alarm: nobody is confirmed yet.
    EXPECT_EQ(first_tab[0].confirmed, 0u);
    ASSERT_TRUE(test::wait_until([&] { return !scanned[1].empty(); }, 20000));

    // The second raises one, spoken with the system of the Local log; the keyword (in its
    // case) was announced once, its lower-case form never.
    ASSERT_TRUE(test::wait_until([&] { return first_tab.size() >= 2; }, 20000));
    EXPECT_EQ(first_tab[1].confirmed, 4u);
    ASSERT_TRUE(test::wait_until([&] { return speaker->count() >= 2; })) << "spoken: " << speaker->count();
    // Anything said beyond these two shows up below, after the further scan.
    std::vector<std::string> said = speaker->take();
    std::sort(said.begin(), said.end());
    EXPECT_EQ(said, (std::vector<std::string>{"本地 Jita 发现 4 名敌人", "零 跳外，Jita 发现 1 名敌人"}));
    const std::vector<std::string> kinds = {"hostile",  "hostile", "friendly", "friendly",
                                            "friendly", "self",    "hostile",  "hostile"};
    ASSERT_EQ(first_tab[1].rows.size(), kinds.size());
    for (std::size_t i = 0; i < kinds.size(); ++i)
        EXPECT_EQ(first_tab[1].rows[i].kind, kinds[i]) << first_tab[1].rows[i].name;
    // Further scans raise nothing new.
    const std::size_t scans = first_tab.size();
    ASSERT_TRUE(test::wait_until([&] { return first_tab.size() > scans; }, 20000));
    test::pump_events(300);
    EXPECT_TRUE(speaker->take().empty());
    toolbox.reset();
    pool.waitForDone();
}

}  // namespace
}  // namespace tavrik::tools::local_warning
