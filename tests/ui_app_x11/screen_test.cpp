// The main window on a screen of the size and scale the command line names: it opens
// centred at its default size or as large as the screen's free area, never beyond it, its
// sidebar whole on the screen, and maximised it covers exactly that area.
#include "screen_test.h"

#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include "x11_fixture.h"

namespace tavrik::ui::test {
namespace {

std::string text_of(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

class Screen : public X11AppFixture {
protected:
    // The free area of the screen in device pixels, as the window manager gives it.
    QRect work_area() {
        const auto area = x_->property_values(x_->root(), x_->atom("_NET_WORKAREA"));
        if (area.size() < 4) return {};
        return QRect(int(area[0]), int(area[1]), int(area[2]), int(area[3]));
    }
    QRect on_server(QWidget* window) { return tavrik::test::root_geometry(x_->get(), xcb_window_t(window->winId())); }
};

TEST_F(Screen, TheWindowStaysOnTheScreenAndMaximisedCoversItsFreeArea) {
    const TestedScreen& tested = tested_screen();
    SCOPED_TRACE(std::to_string(tested.width) + "x" + std::to_string(tested.height) + " at " +
                 std::to_string(tested.scale));
    ToolsWindow* window = open_main_window();
    const QScreen* screen = window->screen();
    ASSERT_NE(screen, nullptr);
    ASSERT_DOUBLE_EQ(screen->devicePixelRatio(), tested.scale) << "the screen's scale";
    const QRect free = work_area();
    ASSERT_EQ(free, QRect(0, 0, tested.width, tested.height)) << "openbox's work area: the whole screen";
    const QRect area = screen->availableGeometry();

    // Opened centred at 1240 x 800, or as large as the free area where that is smaller.
    const QSize size = QSize(1240, 800).boundedTo(area.size());
    const QRect opened(area.topLeft() + QPoint((area.width() - size.width()) / 2, (area.height() - size.height()) / 2),
                       size);
    EXPECT_EQ(window->geometry(), opened) << text_of(window->geometry()) << ", not " << text_of(opened);
    const QSize minimum = QSize(900, 620).boundedTo(area.size());
    EXPECT_EQ(window->minimumSize(), minimum)
        << text_of(QRect(QPoint(), window->minimumSize())) << ", not " << text_of(QRect(QPoint(), minimum));
    const QRect shown = on_server(window);
    EXPECT_TRUE(free.contains(shown)) << text_of(shown) << " beyond the screen's " << text_of(free);

    // The sidebar's bottom items are on the screen; a page taller than the window scrolls.
    for (const char* item : {"tool-nav-4", "tool-nav-5"}) {
        auto* button = shown_child<QPushButton>(window, item);
        ASSERT_NE(button, nullptr) << item;
        const QRect place(button->mapToGlobal(QPoint(0, 0)), button->size());
        EXPECT_TRUE(area.contains(place)) << item << " at " << text_of(place) << ", free " << text_of(area);
    }
    auto* page = shown_child<QScrollArea>(window, "tool-page-0");
    ASSERT_NE(page, nullptr);
    const bool scrolls = window->height() < 800;
    EXPECT_TRUE(tavrik::test::wait_until([&] { return page->verticalScrollBar()->isVisible() == scrolls; }))
        << "the local-warning page " << (scrolls ? "scrolls not" : "scrolls") << " in a window of " << window->height()
        << " px";
    EXPECT_TRUE(QRect(QPoint(), window->size()).contains(QRect(page->mapTo(window, QPoint(0, 0)), page->size())));

    // The title bar's button (pointer input would need the scale's arithmetic).
    auto* maximize = shown_child<QPushButton>(window, "title-maximize");
    ASSERT_NE(maximize, nullptr);
    maximize->click();
    ASSERT_TRUE(tavrik::test::wait_until([&] { return maximised(window) && window->isMaximized(); }))
        << "awaited the window maximised by its button";
    QRect maximised_on_server;
    EXPECT_TRUE(tavrik::test::wait_until([&] {
        maximised_on_server = on_server(window);
        return maximised_on_server == free;
    })) << "maximised to "
        << text_of(maximised_on_server) << ", the free area is " << text_of(free);
    wait_for_placement(window);
    EXPECT_EQ(window->geometry(), area) << text_of(window->geometry()) << " in the free area " << text_of(area);
}

}  // namespace
}  // namespace tavrik::ui::test
