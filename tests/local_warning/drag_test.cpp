// Drawing regions with the real mouse: the page view in a window under Xvfb with
// openbox, driven by xdotool.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QVBoxLayout>
#include <cmath>

#include "page_fixture.h"
#include "ui/local_warning/local_warning.h"
#include "x11/child_process.h"
#include "x11/window_manager.h"
#include "x11/x_server.h"

namespace tavrik::ui::local_warning {
namespace {

using test::PageFixture;

bool xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto child = test::ChildProcess::start({.argv = argv});
    if (!child) return false;
    // xdotool has ended, so the X server has taken its input; the program handles it
    // in order, and the test waits for what it leads to.
    return test::wait_until([&] { return !child->running(); });
}

QByteArray png_of_size(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(30, 40, 50));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

struct Screen {
    int x, y;
};

// The page view in a window of its own, showing a 400 x 200 frame, mapped by the window manager.
struct ShownPage {
    PageFixture f;
    QWidget window;
    OcrPageView* view = nullptr;
    QWidget* canvas = nullptr;

    void show() {
        f.start();
        window.resize(1200, 800);
        view = new OcrPageView(*f.page, {}, &window);
        (new QVBoxLayout(&window))->addWidget(view);
        f.tab().frame = lw::FrameImage{png_of_size(400, 200), 400, 200};
        f.page->notify();
        window.show();
        ASSERT_TRUE(test::wait_until([&] { return window.isVisible() && f.tab().canvas_bounds.width > 0; }))
            << "the page shows no frame";
        const auto mapped = test::wait_until_mapped(xcb_window_t(window.winId()));
        ASSERT_TRUE(mapped) << mapped.error().full_text();
        // The window manager may have placed the window before Qt has heard where: places on
        // the screen are read once Qt's geometry is the X server's.
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        ASSERT_NE(x11, nullptr);
        QRect placed;
        ASSERT_TRUE(test::wait_until([&] {
            placed = test::root_geometry(x11->connection(), xcb_window_t(window.winId()));
            return window.geometry() == placed;
        })) << "Qt has the window at (" << window.geometry().x() << ", " << window.geometry().y()
            << "), the X server at (" << placed.x() << ", " << placed.y() << ")";
        canvas = view->findChild<QWidget*>("ocr-real-frame");
        ASSERT_NE(canvas, nullptr);
    }
};

// Presses `button` at `from`, moves through the middle to `to` and lets go there.
void drag(const char* button, Screen from, Screen to) {
    ASSERT_TRUE(xdotool({"mousemove", std::to_string(from.x), std::to_string(from.y)}));
    ASSERT_TRUE(xdotool({"mousedown", button}));
    ASSERT_TRUE(xdotool({"mousemove", std::to_string((from.x + to.x) / 2), std::to_string((from.y + to.y) / 2)}));
    ASSERT_TRUE(xdotool({"mousemove", std::to_string(to.x), std::to_string(to.y)}));
    ASSERT_TRUE(xdotool({"mouseup", button}));
}

TEST(RegionDrag, TheMouseDrawsTheRegionThatIsSaved) {
    ShownPage page;
    ASSERT_NO_FATAL_FAILURE(page.show());
    PageFixture& f = page.f;
    QWidget* canvas = page.canvas;
    const lw::RectF bounds = f.tab().canvas_bounds;
    ASSERT_EQ(bounds.width, float(canvas->width()));
    const lw::CanvasPlacement placement = lw::canvas_placement(bounds, {400, 200}, 1.0f, {});
    ASSERT_GT(placement.scale, 1.0f) << canvas->width() << " x " << canvas->height() << " in " << page.window.width();
    auto on_screen = [&](float fx, float fy) {
        const QPoint global = canvas->mapToGlobal(QPoint(int(std::lround(placement.origin.x + fx * placement.scale)),
                                                         int(std::lround(placement.origin.y + fy * placement.scale))));
        return Screen{global.x(), global.y()};
    };

    drag("1", on_screen(50, 40), on_screen(250, 140));
    std::vector<lw::SavedTab> saved;
    ASSERT_TRUE(test::wait_until([&] {
        saved = lw::load_tabs(f.dir.path());
        return saved.size() == 1 && saved[0].roi;
    })) << "no region was saved";
    const lw::Region roi = *saved[0].roi;
    EXPECT_NEAR(roi.x, 50, 1);
    EXPECT_NEAR(roi.y, 40, 1);
    EXPECT_NEAR(roi.width, 200, 1);
    EXPECT_NEAR(roi.height, 100, 1);
    EXPECT_EQ(f.tab().status, std::nullopt);

    // 19 x 40 frame pixels are refused and the region stays.
    drag("1", on_screen(100.2f, 100.2f), on_screen(119.2f, 140.2f));
    auto* status = page.view->findChild<QLabel*>("ocr-status");
    ASSERT_TRUE(test::wait_until([&] { return status->text() == "识别区域太小，请包含图标和人员姓名"; }))
        << "the page says " << status->text().toStdString();
    EXPECT_EQ(f.tab().status, "识别区域太小，请包含图标和人员姓名");
    EXPECT_EQ(lw::load_tabs(f.dir.path())[0].roi, roi);
}

TEST(RegionDrag, TheMiddleButtonPansThePicture) {
    // Openbox keeps Alt + drag for moving windows: the middle button is the way that reaches us.
    ShownPage page;
    ASSERT_NO_FATAL_FAILURE(page.show());
    PageFixture& f = page.f;
    const QPoint centre = page.canvas->mapToGlobal(page.canvas->rect().center());
    const QPoint window_at = page.window.geometry().topLeft();
    drag("2", {centre.x(), centre.y()}, {centre.x() + 60, centre.y() - 30});
    ASSERT_TRUE(test::wait_until([&] { return f.tab().pan.x != 0.0f && !f.tab().pan_anchor; }))
        << "a finished pan, seen " << f.tab().pan.x << ", " << f.tab().pan.y;
    EXPECT_NEAR(f.tab().pan.x, 60.0f, 1.0f);
    EXPECT_NEAR(f.tab().pan.y, -30.0f, 1.0f);
    EXPECT_FALSE(f.tab().roi.has_value());  // the pan drew no region
    EXPECT_EQ(page.window.geometry().topLeft(), window_at);
    auto* zoom = page.view->findChild<QLabel*>("ocr-zoom-text");
    const QString hint = "100% · 滚轮缩放 · 中键拖动，或 Alt+拖动 · 右键复位";
    EXPECT_TRUE(test::wait_until([&] { return zoom->text() == hint; }))
        << "the hint reads " << zoom->text().toStdString();
}

}  // namespace
}  // namespace tavrik::ui::local_warning

int main(int argc, char** argv) {
    auto server = tavrik::test::XServer::start({.window_manager = true, .width = 1600, .height = 1000});
    if (!server) {
        std::fprintf(stderr, "%s\n", server.error().full_text().c_str());
        return 1;
    }
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
