/*
 * Checks that the set of open preview windows follows the client list, the preview options and the
 * hidden flag. OpenPreviewsTest works with clients of the fake desktop, DemoPreviewsTest with the
 * built-in demo clients, which are found by index and kept in a map of their own. A test changes
 * the settings in memory and then runs open_client_previews, or refreshes the client list, which
 * closes stale windows and opens missing ones. Windows leave the map at once but are deleted
 * later, so the tests watch them through QPointer.
 */
#include "ui/multibox/open_previews.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QToolButton>
#include <QtTest/QTest>

#include "fixture.h"
#include "ui/multibox/client_preview/client_preview.h"
#include "ui/multibox/client_preview_demo/demo_clients.h"
#include "ui/multibox/client_preview_demo/demo_preview.h"
#include "ui/multibox/client_preview_demo/demo_scene.h"
#include "ui/multibox/shortcut_settings.h"

namespace tavrik::ui::toolbox::test {

using client_preview::PreviewWindow;
using namespace toolbox_shortcuts;

class OpenPreviewsTest : public MultiboxTest {
protected:
    // Changes the settings in memory alone, creating the entry if there is none. No window opens
    // or closes until the next open().
    void want(const std::string& key, bool preview = true) {
        toolbox->multibox.window_shortcuts.options[key].preview = preview;
    }
    void open() {
        open_client_previews(*toolbox);
        settle();
    }
    std::size_t open_windows() {
        std::size_t n = 0;
        // Counts windows that still exist: an entry can stay in the map after its window was
        // deleted.
        for (const auto& [hwnd, window] : toolbox->multibox.preview_windows) n += window ? 1 : 0;
        return n;
    }
};

TEST_F(OpenPreviewsTest, OneWindowPerListedClientWhosePreviewIsOn) {
    add_client(11, "EVE - A");
    add_client(12, "EVE - B");
    add_client(13, "EVE - C");
    make();
    want("EVE - A");
    want("EVE - B", false);  // C has no entry
    open();
    EXPECT_EQ(open_windows(), 1u);
    ASSERT_TRUE(toolbox->multibox.preview_windows.contains(11));

    // Turned off: the stale pass closes it.
    QPointer<QWidget> a = toolbox->multibox.preview_windows.at(11);
    want("EVE - A", false);
    open();
    EXPECT_TRUE(toolbox->multibox.preview_windows.empty());
    EXPECT_TRUE(tavrik::test::wait_until([&] { return a.isNull(); }));

    // A client that leaves the list loses its preview; an empty list closes them all.
    want("EVE - A");
    want("EVE - B");
    open();
    EXPECT_EQ(open_windows(), 2u);
    desktop->remove_window(12);
    // The refresh is enough to close B's preview; open() is not called.
    refresh();
    EXPECT_EQ(open_windows(), 1u);
    // C has no preview but keeps the list from being empty, so it is removed together with A.
    desktop->remove_window(11);
    desktop->remove_window(13);
    refresh();
    EXPECT_TRUE(toolbox->multibox.preview_windows.empty());
}

TEST_F(OpenPreviewsTest, AWindowClosedElsewhereIsReopenedAndSharedKeysGetOneWindow) {
    // Two processes with the same title get the same key, so the one option set below speaks for
    // both windows.
    add_client(11, "EVE - Twin", 500);
    add_client(12, "EVE - Twin", 501);
    make();
    want("EVE - Twin");
    open();
    EXPECT_EQ(open_windows(), 1u);
    ASSERT_TRUE(toolbox->multibox.preview_windows.contains(11));  // the first listed
    QPointer<QWidget> first = toolbox->multibox.preview_windows.at(11);
    // Closes the window without going through the multibox, as a user could. The next pass has to
    // notice that its entry leads nowhere and open a new window for the same handle.
    first->close();
    EXPECT_TRUE(tavrik::test::wait_until([&] { return first.isNull(); }));
    open();
    EXPECT_EQ(open_windows(), 1u);
    EXPECT_TRUE(toolbox->multibox.preview_windows.at(11));
}

TEST_F(OpenPreviewsTest, SavedLayoutsOutsideTheAcceptedSizesAreIgnored) {
    add_client(11, "EVE - A");
    add_client(12, "EVE - B");
    add_client(13, "EVE - C");
    make();
    auto& layouts = toolbox->multibox.window_shortcuts.layouts;
    // 1000 x 562.5 has the 16:9 shape and less height than B's 720, so it is the width that is
    // refused: 960 is accepted, 1000 is not.
    layouts["EVE - A"] = {10, 10, 1000, 562.5f};
    layouts["EVE - B"] = {20, 20, 960, 720};
    layouts["EVE - C"] = {30, 30, 180, 60};
    for (const char* key : {"EVE - A", "EVE - B", "EVE - C"}) want(key);
    open();
    // The place used without a saved layout. A lands there, because its position is dropped along
    // with its size.
    const QRectF fallback = client_preview::initial_preview_rect(std::nullopt);
    EXPECT_EQ(toolbox->multibox.preview_windows.at(11)->pos(), fallback.topLeft().toPoint());
    // 960 x 720 and 180 x 60 are used (the size rule then fits them to the game's ratio).
    EXPECT_EQ(toolbox->multibox.preview_windows.at(12)->pos(), QPoint(20, 20));
    EXPECT_EQ(toolbox->multibox.preview_windows.at(13)->pos(), QPoint(30, 30));
}

TEST_F(OpenPreviewsTest, HiddenPreviewsOpenNothingNewButStaleOnesStillClose) {
    add_client(11, "EVE - A");
    add_client(12, "EVE - B");
    make();
    want("EVE - A");
    open();
    toolbox->multibox.previews_hidden = true;
    want("EVE - B");
    // While hidden, the pass hides A's window but keeps it, and creates none for B.
    open();
    EXPECT_EQ(open_windows(), 1u);
    EXPECT_FALSE(toolbox->multibox.preview_windows.at(11)->isVisible());
    desktop->remove_window(11);
    // B has its preview on and is still listed, yet closing A's window must not bring B's up while
    // previews are hidden.
    refresh();
    EXPECT_TRUE(toolbox->multibox.preview_windows.empty());
    toolbox->multibox.previews_hidden = false;
    open();
    EXPECT_EQ(open_windows(), 1u);
    EXPECT_TRUE(toolbox->multibox.preview_windows.at(12)->isVisible());
}

TEST_F(OpenPreviewsTest, AVanishedHiddenPreviewIsReportedOnceAndForgotten) {
    add_client(11, "EVE - A");
    make();
    want("EVE - A");
    open();
    toolbox->multibox.previews_hidden = true;
    open();
    QPointer<QWidget> window = toolbox->multibox.preview_windows.at(11);
    // Deletes the window behind the multibox's back, so the map keeps an entry without a window.
    // Previews are hidden, so the pass cannot just open a new one and has to report the loss.
    delete window.data();
    open();
    open();
    refresh();
    // Three passes ran and one toast came: the first pass also dropped the entry, which left the
    // others nothing to report.
    EXPECT_EQ(toasts_with("操作失败"), 1);  // "window not found" has no Chinese words of its own
    EXPECT_TRUE(toolbox->multibox.preview_windows.empty());
}

// Demo mode is switched on after make(), so the start itself opens no demo preview and each test
// decides what opens.
class DemoPreviewsTest : public MultiboxTest {
protected:
    void SetUp() override {
        make();
        toolbox->multibox.demo_mode = true;
    }
    void open() {
        open_client_previews(*toolbox);
        settle();
    }
    PreviewWindow* demo_window(std::size_t index) {
        // A lookup that may fail: an index without an open window gives null, which the tests can
        // assert on.
        const auto found = toolbox->multibox.demo_preview_windows.find(index);
        if (found == toolbox->multibox.demo_preview_windows.end()) return nullptr;
        return static_cast<PreviewWindow*>(found->second.data());
    }
};

TEST_F(MultiboxTest, DemoModeFromTheEnvironmentOpensTheSavedDemoPreviewsAtStart) {
    // Has to be set before make(), as the start is under test. The plain MultiboxTest is used for
    // the same reason: the demo fixture has already made its toolbox in SetUp.
    tavrik::test::ScopedEnv demo("TAVRIK_DEMO", "1");
    ws::Preferences p;
    p.options[client_preview_demo::demo_key(2)].preview = true;
    write_shortcuts(p);
    make();
    EXPECT_TRUE(toolbox->multibox.demo_mode);
    EXPECT_EQ(toolbox->multibox.demo_preview_windows.size(), 1u);
    EXPECT_TRUE(toolbox->multibox.demo_preview_windows.contains(2));
}

TEST_F(DemoPreviewsTest, OnlyDemoClientsWithPreviewsOpenAtTheirDefaultPlace) {
    open();
    EXPECT_TRUE(toolbox->multibox.demo_preview_windows.empty());
    toolbox->multibox.window_shortcuts.options["EVE - Doriel Nexus"].preview = true;
    open();
    ASSERT_EQ(toolbox->multibox.demo_preview_windows.size(), 1u);
    PreviewWindow* window = demo_window(1);
    ASSERT_NE(window, nullptr);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // The default place of index 1 is the centre of the screen shifted by 260 and -35. On an 800 x
    // 600 screen at the origin that is x = 240 + 260 = 500 and y = 210 - 35 = 175.
    EXPECT_EQ(window->geometry(), QRect(screen.x() + (screen.width() - 320) / 2 + 260,
                                        screen.y() + (screen.height() - 180) / 2 - 35, 320, 180));
    EXPECT_EQ(window->findChild<QWidget*>("demo-preview-select")->toolTip(), "选择模拟窗口 Doriel Nexus");
    // No thumbnail for a demo window.
    EXPECT_EQ(thumbnails, nullptr);
    // A client without an entry counts as one with its preview off, so clearing the options closes
    // the window.
    toolbox->multibox.window_shortcuts.options.clear();
    QPointer<QWidget> closing = window;
    open();
    EXPECT_TRUE(toolbox->multibox.demo_preview_windows.empty());
    EXPECT_TRUE(tavrik::test::wait_until([&] { return closing.isNull(); }));
}

TEST_F(DemoPreviewsTest, TheTitleBarCoversNoneOfTheScenesTexts) {
    namespace demo = client_preview_demo;
    // All six demo clients are opened, since each scene places its texts for itself.
    for (std::size_t i = 0; i < 6; ++i) toolbox->multibox.window_shortcuts.options[demo::demo_key(i)].preview = true;
    open();
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        PreviewWindow* window = demo_window(i);
        ASSERT_NE(window, nullptr);
        // At the smallest size too, where the texts at the top and bottom come closest.
        for (const QSize size : {window->size(), QSize(180, 101)}) {
            window->resize(size);
            settle();
            auto* card = window->findChild<demo::DemoClientCard*>();
            ASSERT_NE(card, nullptr);
            // What the card draws over its scene (texts, overview, status dots): the pixels
            // where it differs from the bare scene on the card's background.
            const QImage drawn = card->grab().toImage().convertToFormat(QImage::Format_RGB32);
            QImage scene(drawn.size(), QImage::Format_RGB32);
            scene.fill(QColor(0x0B, 0x12, 0x1C));
            {
                // The inner block ends the painter before the image's pixels are read.
                QPainter painter(&scene);
                demo::paint_demo_scene(painter, QRectF(scene.rect()), demo::kDemoClients[i], i);
            }
            const QWidget* title = window->title_bar();
            ASSERT_TRUE(title->isVisible());
            // The title bar's place is known in the window's coordinates and the pixels in the
            // card's, so the rectangle is moved over to the card's.
            const QRect covered(card->mapFrom(window, title->geometry().topLeft()), title->size());
            int text_pixels = 0;
            int under_title = 0;
            for (int y = 0; y < drawn.height(); ++y) {
                for (int x = 0; x < drawn.width(); ++x) {
                    // A pixel equal to the bare scene belongs to no text, even if the title bar
                    // covers it.
                    if (drawn.pixel(x, y) == scene.pixel(x, y)) continue;
                    ++text_pixels;
                    if (covered.contains(x, y)) ++under_title;
                }
            }
            // Keeps the next check honest: a card that drew nothing would have no pixel under the
            // title either.
            EXPECT_GT(text_pixels, 0) << "the card drew nothing over its scene";
            EXPECT_EQ(under_title, 0) << "pixels of the scene's texts under the title bar " << covered.y() << ".."
                                      << covered.bottom();
        }
    }
}

TEST_F(DemoPreviewsTest, AClickMakesItsDemoClientTheOneInFront) {
    for (std::size_t i = 0; i < 6; ++i)
        toolbox->multibox.window_shortcuts.options[client_preview_demo::demo_key(i)].preview = true;
    open();
    ASSERT_EQ(toolbox->multibox.demo_preview_windows.size(), 6u);
    // Looks the label up anew on each call, because the title changes with the demo client in
    // front.
    auto title = [&](std::size_t i) { return demo_window(i)->findChild<QLabel*>("floating-preview-name")->text(); };
    // Demo client 0 is selected from the start, and its title carries the prefix for the current
    // one.
    EXPECT_EQ(title(0), "当前 · Doriel Aegis");
    QTest::mouseClick(demo_window(3), Qt::LeftButton, {}, QPoint(150, 120));
    settle();
    EXPECT_EQ(toolbox->multibox.selected_demo, 3u);
    EXPECT_EQ(title(3), "当前 · Doriel Nova 502");
    EXPECT_EQ(title(0), "Doriel Aegis");
    EXPECT_TRUE(demo_window(3)->current());
    EXPECT_FALSE(demo_window(0)->current());

    // A press that became a move does not change the client in front.
    auto* demo_view = demo_window(2)->findChild<client_preview_demo::DemoPreview*>();
    *demo_window(2)->interaction().dragged = true;
    // A release sent with the dragged flag already set, as at the end of a move. It must not count
    // as a click, so client 3 stays in front.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(150, 120), demo_window(2)->mapToGlobal(QPointF(150, 120)),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(demo_window(2), &release);
    settle();
    EXPECT_EQ(toolbox->multibox.selected_demo, 3u);
    EXPECT_FALSE(demo_view->is_current());
}

TEST_F(DemoPreviewsTest, TheLockAndAMoveAreSavedUnderTheDemoKey) {
    auto s = services();
    // SetUp has already made a toolbox. It is destroyed before the second one is made with other
    // services.
    toolbox.reset();
    // With no interval to wait for, the move below is in the file as soon as the events have run.
    s.layout_save_interval = 0ms;
    make(std::move(s));
    // The flag belongs to the toolbox, so the new one needs it again.
    toolbox->multibox.demo_mode = true;
    const std::string key = client_preview_demo::demo_key(4);
    toolbox->multibox.window_shortcuts.options[key].preview = true;
    open();
    PreviewWindow* window = demo_window(4);
    ASSERT_NE(window, nullptr);
    window->lock_button()->click();
    settle();
    // The lock is saved as the client's own drag choice, under the demo key like any other
    // client's.
    EXPECT_EQ(saved_file().options.at(key).allow_drag, false);
    EXPECT_NE(window->findChild<QWidget*>("preview-locked"), nullptr);
    window->move(123, 45);
    settle();
    // The position is the one moved to, and the size is the default 320 x 180 of a demo preview.
    EXPECT_EQ(saved_file().layouts.at(key), (ws::PreviewLayout{123, 45, 320, 180}));
}

}  // namespace tavrik::ui::toolbox::test
