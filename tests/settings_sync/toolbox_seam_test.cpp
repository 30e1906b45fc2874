// The Toolbox builds the settings-sync view with its own dialog and draws its page.

#include <QWidget>

#include <gtest/gtest.h>

#include "platform/fake/fake_window_system.h"
#include "support/env.h"
#include "support/wait.h"
#include "tree.h"
#include "ui/settings_sync/sync_page.h"
#include "ui/toolbox/services.h"
#include "ui/toolbox/toolbox.h"

namespace tavrik::ui::settings_sync {
namespace {

TEST(ToolboxSeam, TheToolboxLoadsTheCharactersAndShowsThePage) {
    test::SettingsTree tree;
    tree.put("srv/settings_Default/core_char_31.dat", test::settings_bytes(31, 1500));
    tree.put("srv/settings_Default/core_char_32.dat", test::settings_bytes(32, 1500));
    // The Toolbox's default services use the shared name cache, so the names must be there before
    // create(), which starts the load.
    tools::profiles::character_name_cache().replace({{31, "Thirty-one"}, {32, "Thirty-two"}});
    // The default services find the settings through the environment, so it is set before they are
    // made. It points to base(), and the page must find root() from there.
    test::ScopedEnv local_app_data("LOCALAPPDATA", tree.base().string());
    test::TempDir data;
    test::ScopedEnv data_dir("TAVRIK_DATA_DIR", data.path().string());

    // Declared before the box and given to it alone, so waitForDone at the end waits for just this
    // Toolbox's jobs.
    QThreadPool pool;
    auto services = toolbox::default_toolbox_services();
    services.window_system = std::make_shared<platform::fake::FakeWindowSystem>();
    services.job_pool = &pool;
    // An hour is far longer than the test runs, which keeps periodic work out of it.
    services.tick_period = std::chrono::hours(1);
    services.hotkey_pump_period = std::chrono::hours(1);
    QWidget window;
    auto box = toolbox::Toolbox::create(&window, services);

    auto* sync = qobject_cast<SettingsSync*>(box->settings_sync);
    ASSERT_NE(sync, nullptr);
    EXPECT_EQ(sync->parent(), box.get());
    ASSERT_TRUE(test::wait_until([&] { return !sync->in_flight(); }, 20'000));
    EXPECT_EQ(sync->root(), tree.root());
    ASSERT_EQ(sync->characters().size(), 2u);
    EXPECT_EQ(sync->source(), "srv/settings_Default/core_char_31.dat");

    // Its messages go to the Toolbox's dialog.
    sync->start_copy();
    // With no target chosen the copy is refused at once, so no wait is needed.
    ASSERT_TRUE(box->dialog->current());
    EXPECT_EQ(box->dialog->current()->title, "无法复制配置");

    QWidget* view = box->seams().settings_sync_view(*box, &window);
    EXPECT_EQ(view->objectName(), "tool-settings-sync-view");
    auto* page = view->findChild<SettingsSyncPage*>();
    ASSERT_NE(page, nullptr);
    // Character 31 is the source, which leaves one row, for 32.
    ASSERT_EQ(page->target_rows().size(), 1u);
    EXPECT_EQ(page->target_rows()[0]->title(), "Thirty-two");
    // Jobs may outlive the box. They must end before the folders and environment values above are
    // taken away.
    box.reset();
    pool.waitForDone();
}

}  // namespace
}  // namespace tavrik::ui::settings_sync
