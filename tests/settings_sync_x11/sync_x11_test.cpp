// The settings-sync page under X11: the characters of a Proton prefix in the home folder are
// listed by id with the note (no names can be fetched), and a copy and its undo go through.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "gamesettings/profile_groups.h"
#include "platform/fake/fake_process_list.h"
#include "support/closed_port.h"
#include "support/wait.h"
#include "tree.h"
#include "ui/kit/busy_button.h"
#include "ui/kit/reference_dialog.h"
#include "ui/settings_sync/sync_page.h"

namespace tavrik::test {
// Set by main before the tests run, so it may be read inside a test but not while static objects
// are being initialised.
extern const std::filesystem::path* g_home;
}

namespace tavrik::ui::settings_sync {
namespace {

TEST(SettingsSyncX11, ProtonPrefixCharactersByIdThenCopyAndUndo) {
    namespace fs = std::filesystem;
    const fs::path eve =
        *test::g_home /
        ".local/share/Steam/steamapps/compatdata/8500/pfx/drive_c/users/steamuser/AppData/Local/CCP/EVE";
    const fs::path settings = eve / "c_eve_sharedcache_tq_tranquility/settings_Default";
    std::vector<std::string> before;
    // Writes characters 91001 to 91003. before[0] is the later source and before[2] the later
    // target.
    for (int i = 1; i <= 3; ++i) {
        before.push_back(test::settings_bytes(static_cast<std::uint32_t>(70 + i), 1500));
        test::write_text(settings / ("core_char_9100" + std::to_string(i) + ".dat"), before.back());
    }
    // The cache folder and the account file stand beside the characters and must not appear as
    // rows.
    fs::create_directories(eve / "c_eve_sharedcache_tq_tranquility/cache");
    test::write_text(eve / "c_eve_sharedcache_tq_tranquility/settings_Default/core_user_5.dat", "account");

    reference_dialog::DialogState dialog;
    // The folder search stays the real one. The process list is replaced so that a game running on
    // this machine can't block the copy; it holds one entry because an empty list would be
    // refused.
    SyncServices services = SyncServices::system();  // the game folders of this HOME
    auto processes = std::make_shared<platform::fake::FakeProcessList>();
    processes->set({{1, "init", "/sbin/init", {"/sbin/init"}}});
    services.processes = processes;
    const test::ClosedPort no_network;
    services.names = {no_network.url(), {}, std::chrono::seconds(5)};
    QWidget window;
    window.resize(1000, 700);
    // The window owns both the sync object and the page. It is declared after the dialog and so
    // destroyed first, while the dialog they point to still exists.
    SettingsSync* sync = create_settings_sync(&dialog, services, &window);
    auto* page = new SettingsSyncPage(sync, &window);
    page->resize(window.size());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 20000));  // Qt waits 5 s unless told
    ASSERT_TRUE(test::wait_until([&] { return !sync->in_flight(); }, 30'000));
    // The end of the load reaches the page as a queued notification, so events must run before its
    // widgets are read.
    QApplication::processEvents();

    EXPECT_EQ(sync->root(), eve);
    auto* note = page->findChild<QLabel*>("sync-load-error");
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text(), "无法获取角色名称，部分角色以 ID 显示");
    ASSERT_EQ(page->target_rows().size(), 2u);
    EXPECT_EQ(page->target_rows()[0]->title(), "91002");
    EXPECT_EQ(page->target_rows()[1]->title(), "91003");

    // Tick the second row with the mouse, then copy.
    QTest::mouseClick(page->target_rows()[1], Qt::LeftButton);
    QApplication::processEvents();
    // The mouse click must have reached the sync object as one target; the copied bytes below show
    // that it was 91003.
    ASSERT_EQ(sync->targets().size(), 1u);
    auto* copy = page->findChild<BusyButton*>("sync-copy");
    ASSERT_TRUE(copy->isEnabled());
    QTest::mouseClick(copy, Qt::LeftButton);
    ASSERT_TRUE(test::wait_until([&] { return dialog.current().has_value(); }, 30'000));
    EXPECT_EQ(dialog.current()->title, "复制完成");
    // Without this, the wait after the undo click would see the old message and return at once.
    dialog.dismiss_dialog();
    const std::string copied = test::read_text(settings / "core_char_91003.dat");
    // No option was touched, so the copy takes every category.
    EXPECT_EQ(copied, *gamesettings::merge_categories(before[0], before[2], gamesettings::all_sync_categories()));

    auto* undo = page->findChild<BusyButton*>("sync-undo");
    // The button is enabled with a delay after the copy. A click before that would do nothing, and
    // the wait for the dialog would run out.
    ASSERT_TRUE(test::wait_until([&] { return undo->isEnabled(); }));
    QTest::mouseClick(undo, Qt::LeftButton);
    ASSERT_TRUE(test::wait_until([&] { return dialog.current().has_value(); }, 30'000));
    EXPECT_EQ(dialog.current()->title, "撤销完成");
    EXPECT_EQ(test::read_text(settings / "core_char_91003.dat"), before[2]);
}

}  // namespace
}  // namespace tavrik::ui::settings_sync
