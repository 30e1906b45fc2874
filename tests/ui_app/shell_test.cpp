/*
 * Drives the main window, its tray and the update screen as a user would, and checks what is shown
 * and when the program quits. The cases open the window through open_tools_window or start_app,
 * act on it by widget object names or by events posted to the tray, and read the result from
 * AppState, the widgets and the fixture's quits_ counter. Tray events wait until run_pass handles
 * them, and many window effects need the event loop, hence the pump_events and wait_until calls
 * between an action and its check. The Spring case needs no window and steps the animation by
 * hand.
 */
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <map>
#include <string>

#include "fixture.h"
#include "support/wait.h"
#include "tools/local_warning/page.h"
#include "ui/app/main_window.h"
#include "ui/app/tray.h"
#include "ui/intel/overlay.h"
#include "ui/kit/spring.h"
#include "ui/kit/theme.h"
#include "ui/kit/toast.h"
#include "ui/toolbox/toolbox.h"
#include "ui/updates/updater.h"

namespace tavrik::ui::test {

using tavrik::test::pump_events;
using tavrik::test::wait_until;

class Shell : public AppFixture {};

TEST_F(Shell, WithATrayClosingHidesAndTheTrayBringsTheWindowBackAsItWas) {
    // With false the tray is built even on a display without a notification area; with true this
    // would fail.
    ASSERT_TRUE(build_tray(false));
    ToolsWindow* window = open_tools_window(true);
    // A page and a sidebar state other than those at opening, so that a window built anew would be
    // told from the old one brought back.
    window->navigate_tool_page(ToolPage::Multibox);
    window->toggle_sidebar();
    // Becomes null when the window is deleted, which tells a hidden window from a destroyed one.
    QPointer<ToolsWindow> guard(window);

    window->close();
    pump_events(20);
    ASSERT_TRUE(guard);
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(quit_when_last_window_closed());
    EXPECT_EQ(quits_, 0);

    Tray* tray = AppState::instance().tray();
    tray->post_menu_event(tray->show_item_id());
    tray->run_pass();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->page(), ToolPage::Multibox);
    EXPECT_TRUE(window->sidebar_collapsed());

    // "退出": the quit hooks run (the tray goes first) and the close is then allowed.
    tray->post_menu_event(tray->exit_item_id());
    // After this pass AppState holds no tray any more, so the local pointer must not be used
    // again.
    tray->run_pass();
    EXPECT_EQ(quits_, 1);
    EXPECT_EQ(AppState::instance().tray(), nullptr);
    // The same call that only hid the window above now destroys it, because the quit has begun.
    window->close();
    pump_events(20);
    EXPECT_FALSE(guard);
}

// Previews and the intel overlay are tool windows, which Qt's own last-window rule ignores.
// Only a window on the screen holds the program: a hidden preview does not.
TEST_F(Shell, WithoutATrayTheLastShownWindowOfAnyKindQuitsOnItsClose) {
    ToolsWindow* window = open_tools_window(true);
    QWidget preview(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    preview.show();  // on the screen before the watch begins, as at start-up
    QWidget hidden_preview(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    hidden_preview.show();
    watch_windows();
    // Opened after watch_windows, unlike the windows above, so both ways into the watch are
    // covered.
    auto overlay = toolbox::intel_overlay::open_overlay_window({}, {});
    ASSERT_TRUE(overlay) << overlay.error().full_text();
    // Taken as a guarded pointer because closing the overlay may delete its window.
    QPointer<QWidget> overlay_window((*overlay)->window());
    // An open menu is a top-level widget too, and the quit at the end must come without the test
    // closing it.
    QMenu popup;
    popup.addAction("x");
    popup.popup(QPoint(10, 10));

    window->close();
    // Time for a wrong quit to show itself; checking at once would pass too early.
    pump_events(50);
    EXPECT_EQ(quits_, 0) << "quit with previews and the overlay open";
    hidden_preview.hide();  // the previews hotkey: hiding closes nothing
    pump_events(50);
    EXPECT_EQ(quits_, 0) << "quit when a preview was hidden";
    preview.close();
    pump_events(50);
    EXPECT_EQ(quits_, 0) << "quit with the overlay open";
    ASSERT_TRUE(overlay_window && overlay_window->isVisible());
    auto* close = overlay_window->findChild<QPushButton*>("intel-overlay-close");
    ASSERT_NE(close, nullptr);
    QTest::mouseClick(close, Qt::LeftButton);  // the overlay's own close button
    EXPECT_TRUE(wait_until([&] { return quits_ == 1; }, 20000))
        << "awaited the quit after the last shown window closed, with a hidden preview left";
    // A second quit, sent late by another closing window, would raise the count to 2 here.
    pump_events(50);
    EXPECT_EQ(quits_, 1);
}

// Deleting a widget directly sends it no close event, so the watch has to notice the destruction
// itself.
TEST_F(Shell, AWindowDestroyedWithoutACloseCountsAsClosed) {
    watch_windows();
    auto* overlay = new QWidget(nullptr, Qt::Tool);
    overlay->show();
    pump_events(20);
    delete overlay;
    EXPECT_TRUE(wait_until([&] { return quits_ == 1; }, 2000)) << "awaited the quit after the last window went";
}

TEST_F(Shell, StartWithoutNotificationAreaShowsTheTrayFailureToast) {
    start_app({.health = false, .require_system_tray = true});
    QWidget* window = AppState::instance().main_window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(AppState::instance().tray(), nullptr);
    // A failed tray does not cut the start short: the model and the updater are still set up.
    ASSERT_NE(AppState::instance().model(), nullptr);
    ASSERT_NE(AppState::instance().updater(), nullptr);
    EXPECT_FALSE(AppState::instance().updater()->auto_update);
    EXPECT_EQ(AppState::instance().updater()->release_history.size(), 2u);
    const auto toasts = toast_host_of(window)->toasts();
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].kind, ToastKind::Error);
    EXPECT_EQ(toasts[0].text.toStdString(), "托盘创建失败：当前桌面没有系统托盘；关闭窗口将退出应用");
    EXPECT_EQ(window->windowTitle().toStdString(), "Vessik百宝箱");
    // The minimum gives way on a small screen: with 800 x 600 available it is 800 x 600, not 900 x
    // 620.
    EXPECT_EQ(window->minimumSize(), QSize(900, 620).boundedTo(window->screen()->availableGeometry().size()));
}

TEST_F(Shell, TrayPassHandlesEventsInOrderAndIgnoresOthers) {
    int shown = 0;
    int quit = 0;
    auto tray = Tray::build({.show = [&] { ++shown; }, .quit = [&] { ++quit; }}, false);
    ASSERT_TRUE(tray);
    Tray& t = **tray;
    EXPECT_EQ(t.menu()->actions().at(0)->text().toStdString(), "显示Vessik百宝箱");
    EXPECT_EQ(t.menu()->actions().at(1)->text().toStdString(), "退出");
    using B = TrayIconEvent::Button;
    using K = TrayIconEvent::Kind;
    // Four events that must not show the window: a left press without its release, two other
    // buttons, and an icon id that is not this tray's.
    t.post_icon_event({t.icon_id(), B::Left, K::Click, false});  // pressed, not released
    t.post_icon_event({t.icon_id(), B::Right, K::Click, true});
    t.post_icon_event({t.icon_id(), B::Middle, K::Click, true});
    t.post_icon_event({t.icon_id() + 100, B::Left, K::Click, true});  // another icon
    t.run_pass();
    EXPECT_EQ(shown, 0);
    // A left click, a double click and the menu item each show the window once, which makes 3.
    t.post_icon_event({t.icon_id(), B::Left, K::Click, true});
    t.post_icon_event({t.icon_id(), B::Left, K::DoubleClick, true});
    t.post_menu_event(t.show_item_id());
    t.run_pass();
    EXPECT_EQ(shown, 3);
    // "退出" ends the pass at once: later events are dropped and the loop stops.
    t.post_menu_event(t.exit_item_id());
    // Queued behind the exit item, these two would raise shown to 5 if the pass went on.
    t.post_menu_event(t.show_item_id());
    t.post_icon_event({t.icon_id(), B::Left, K::Click, true});
    t.run_pass();
    EXPECT_EQ(quit, 1);
    EXPECT_EQ(shown, 3);
    EXPECT_FALSE(t.loop_running());
}

TEST_F(Shell, NavigationOrderTitlesAndTheAboutView) {
    ToolsWindow* window = open_tools_window(true);
    auto* navigation = window->findChild<QWidget*>("tools-navigation");
    ASSERT_NE(navigation, nullptr);
    QStringList order;
    for (int i = 0; i < navigation->layout()->count(); ++i) {
        // The layout must hold widgets only: a spacer item has no widget, and the call would go
        // through a null pointer.
        order << navigation->layout()->itemAt(i)->widget()->objectName();
    }
    // The numbers in the names are not positions: 6 stands second. Items 4 and 5 exist in the
    // window but outside this layout.
    EXPECT_EQ(order, (QStringList{"tool-nav-0", "tool-nav-6", "tool-nav-1", "tool-nav-2", "tool-nav-3"}));
    ASSERT_NE(window->findChild<QPushButton*>("tool-nav-4"), nullptr);
    ASSERT_NE(window->findChild<QPushButton*>("tool-nav-5"), nullptr);
    auto* title = window->findChild<QLabel*>("tools-page-title");
    EXPECT_EQ(title->text().toStdString(), "本地预警");

    window->findChild<QPushButton*>("tool-nav-5")->click();
    about::About* first = window->about();
    ASSERT_NE(first, nullptr);
    window->findChild<QPushButton*>("tool-nav-5")->click();
    EXPECT_EQ(window->about(), first);  // a second click keeps the same view
    EXPECT_EQ(title->text().toStdString(), "关于");

    window->navigate_tool_page(ToolPage::ChannelIntel);
    // Leaving for a tool page drops the about view, so the pointer in first is not to be used from
    // here on.
    EXPECT_EQ(window->about(), nullptr);
    EXPECT_TRUE(window->findChild<QPushButton*>("tool-nav-6")->isChecked());
    EXPECT_FALSE(window->findChild<QPushButton*>("tool-nav-0")->isChecked());

    window->open_channel_intel_settings();
    EXPECT_EQ(title->text().toStdString(), "设置");
    EXPECT_EQ(window->settings_tab(), SettingsTab::ChannelIntel);
}

TEST_F(Shell, CollapsingSlidesTheSidebarAndHidesLabels) {
    ToolsWindow* window = open_tools_window(true);
    EXPECT_EQ(window->sidebar_width(), kSidebarExpandedWidth);
    window->toggle_sidebar();
    // The labels go at once, while the width is still sliding; the tool tips then carry the names.
    EXPECT_FALSE(window->findChild<QLabel*>("tool-nav-label-0")->isVisible());
    EXPECT_FALSE(window->findChild<QLabel*>("tools-brand-name")->isVisible());
    EXPECT_EQ(window->findChild<QPushButton*>("tool-nav-0")->toolTip().toStdString(), "本地预警");
    EXPECT_EQ(window->findChild<QPushButton*>("toggle-sidebar")->toolTip().toStdString(), "展开侧边栏");
    ASSERT_TRUE(wait_until([&] { return window->sidebar_width() == kSidebarCollapsedWidth; }, 3000));
}

// At the default size, themed as the program is, the local-warning page fits the window
// whole: no scroll bar before the first scan, nor with a status message, the last scan's
// time and counts of two digits, and nothing below the toolbar moves between the two.
TEST_F(Shell, TheLocalWarningPageFitsTheDefaultWindow) {
    // The theme sets fonts and sizes, and these decide how high the page becomes.
    apply_theme(*qApp);
    ToolsWindow* window = open_tools_window(true);
    window->resize(QSize(1240, 800));
    auto* host = window->findChild<QScrollArea*>("tool-page-0");
    auto* page = qobject_cast<tools::local_warning::OcrPage*>(window->toolbox()->ocr_page);
    ASSERT_NE(host, nullptr);
    ASSERT_NE(page, nullptr);
    // The page shows its state (the chip counts it reads from the tab), and the layouts and
    // the scroll area have followed: the posted refreshes and layout requests are all handled.
    auto settled = [&](const QString& visible_count) {
        page->notify();
        auto* chip = host->findChild<QLabel*>("ocr-count-visible");
        ASSERT_TRUE(wait_until([&] { return chip != nullptr && chip->text() == visible_count; }));
        // Handling one event can post the next, such as a layout request after a text change, so a
        // single round may not be enough.
        for (int round = 0; round < 5; ++round) QCoreApplication::processEvents();
    };
    // Positions are taken relative to the scroll area, so a shift of the content shows up. A
    // widget that is not found is left out, which the size check of 4 catches.
    auto places = [&] {
        std::map<std::string, QRect> found;
        for (const char* id : {"ocr-canvas-panel", "ocr-real-frame", "ocr-people-panel", "ocr-people-scroll"}) {
            auto* widget = host->findChild<QWidget*>(id);
            if (widget != nullptr) found[id] = QRect(widget->mapTo(host, QPoint()), widget->size());
        }
        return found;
    };
    ASSERT_TRUE(wait_until([&] { return host->isVisible() && host->findChild<QWidget*>("ocr-page"); }));
    // An ASSERT inside the lambda only leaves the lambda; this wrapper makes its failure end the
    // test.
    ASSERT_NO_FATAL_FAILURE(settled("0 可见"));
    // If the window could not take this size, the checks on fitting would say nothing about the
    // default size.
    ASSERT_EQ(window->size(), QSize(1240, 800));
    const auto before = places();
    ASSERT_EQ(before.size(), 4u);
    EXPECT_FALSE(host->verticalScrollBar()->isVisible())
        << "before a scan the page is " << host->widget()->height() << " px high in " << host->viewport()->height();

    tools::local_warning::OcrTab& tab = page->tab_at(page->selected());
    tab.status = "识别区域太小，请包含图标和人员姓名";
    tab.last_scan_at = QDateTime::currentDateTime();
    // 12 pending and 10 hostile rows give counts of two digits each, and 12 + 10 = 22 is the
    // number the chip must reach.
    for (int i = 0; i < 12; ++i) tab.rows.push_back({"Pilot " + std::to_string(i), "待确认", "pending", "无图标"});
    for (int i = 0; i < 10; ++i) tab.rows.push_back({"Hostile " + std::to_string(i), "敌对", "hostile", "红色"});
    ASSERT_NO_FATAL_FAILURE(settled("22 可见"));
    EXPECT_FALSE(host->verticalScrollBar()->isVisible())
        << "with a result the page is " << host->widget()->height() << " px high in " << host->viewport()->height();
    EXPECT_EQ(places(), before);
}

TEST(Spring, CriticallyDampedSlideReachesTargetWithoutOvershoot) {
    // Critical damping with stiffness 625 and mass 1 needs 2 * sqrt(625 * 1) = 50, the second
    // argument.
    Spring spring(625.0, 50.0, 1.0, 0.001);
    spring.set_value(168);
    spring.set_target(76);
    double last = 168;
    int steps = 0;
    // The limit of 600 steps keeps a spring that never settles from hanging the test; the check on
    // steps then fails.
    while (spring.step(1.0 / 60.0) && steps < 600) {
        EXPECT_LE(spring.value(), last + 1e-9);
        EXPECT_GE(spring.value(), 76 - 1e-6);
        last = spring.value();
        ++steps;
    }
    // Exact equality holds only because the spring lands on its target when it comes to rest,
    // instead of stopping close to it.
    EXPECT_EQ(spring.value(), 76);
    EXPECT_LT(steps, 60);  // settles well within a second
    // Retargeting mid-slide continues from where it is.
    spring.set_value(168);
    spring.set_target(76);
    spring.step(0.05);
    const double middle = spring.value();
    spring.set_target(168);
    spring.step(1.0 / 60.0);
    // One frame moves the value a little, so it is compared within 10 rather than exactly.
    EXPECT_NEAR(spring.value(), middle, 10);
}

TEST_F(Shell, RequiredUpdateShowsNewerReleasesNewestFirstAndInstallQuits) {
    AppState::instance().set_updater(std::make_unique<updater::Updater>(updates::ReleaseHistory{}, false));
    ToolsWindow* window = open_tools_window(true);
    EXPECT_FALSE(window->showing_update_screen());
    updater::RequiredUpdate required{"1.10.0", {}};
    // Given out of order on purpose. Compared as numbers 1.10.0 is newer than 1.2.0, while a
    // comparison as text would swap them; 1.0.0 and 0.9.0 are not newer than the running version
    // and must be left out.
    for (const char* version : {"1.2.0", "1.0.0", "1.1.0", "1.10.0", "0.9.0"}) {
        required.releases.push_back(
            {*SemVer::parse(version), {2026, 12, 12}, {std::string("change ") + version}, true});
    }
    auto* updater = AppState::instance().updater();
    updater->required_update = required;
    updater->notify();
    ASSERT_TRUE(window->showing_update_screen());
    QStringList headings;
    // Looks for as many blocks as releases were given, so one that should have been filtered out
    // would appear in headings.
    for (int i = 0; i < 5; ++i) {
        auto* block = window->findChild<QWidget*>(QString("required-update-release-%1").arg(i));
        if (block == nullptr) break;
        headings << block->findChildren<QLabel*>().at(0)->text();
    }
    EXPECT_EQ(headings, (QStringList{"v1.10.0", "v1.2.0", "v1.1.0"}));
    window->findChild<QPushButton*>("required-install")->click();
    // The fixture's quit handler only counts, so the test goes on after the install button asks to
    // quit.
    EXPECT_EQ(quits_, 1);
}

}  // namespace tavrik::ui::test
