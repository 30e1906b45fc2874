// The real program on a private X server with openbox, in demo mode (six simulated clients,
// each with its preview window) and without a tray (openbox has no notification area).
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QProcess>
#include <QRect>
#include <QStringList>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/x11/connection.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "tools/window_shortcuts/shortcuts_file.h"
#include "x11/child_process.h"
#include "x11/window_manager.h"
#include "x11/x_server.h"

namespace {

using tavrik::platform::x11::Connection;
using tavrik::test::ChildProcess;
using tavrik::test::TempDir;
using tavrik::test::wait_until;
using tavrik::test::XServer;

constexpr const char* kMainTitle = "Vessik百宝箱";
constexpr std::size_t kDemoPreviews = 6;
constexpr const char* kDemoNames[] = {"Doriel Aegis",    "Doriel Nexus",    "Doriel Nova 501",
                                      "Doriel Nova 502", "Doriel Nova 601", "Doriel Nova 602"};

struct Window {
    xcb_window_t id = XCB_NONE;
    std::string title;
};

class AppX11 : public ::testing::Test {
protected:
    void SetUp() override {
        auto server = XServer::start({});
        ASSERT_TRUE(server) << server.error().full_text();
        server_ = std::move(*server);
        auto connection = Connection::open();
        ASSERT_TRUE(connection) << connection.error().full_text();
        x_ = std::move(*connection);
        // Every simulated client shows its preview.
        {
            tavrik::test::ScopedEnv data_env("TAVRIK_DATA_DIR", data_.path().string());
            auto shortcuts = tavrik::tools::window_shortcuts::default_window_shortcuts();
            for (const char* name : kDemoNames) shortcuts.options[std::string("EVE - ") + name].preview = true;
            auto saved = tavrik::tools::window_shortcuts::save_window_shortcuts(
                shortcuts, tavrik::tools::window_shortcuts::window_shortcuts_path());
            ASSERT_TRUE(saved) << saved.error().full_text();
        }
        auto program = ChildProcess::start({.argv = {TAVRIK_BINARY},
                                            .env = {{"QT_QPA_PLATFORM", "xcb"},
                                                    {"TAVRIK_DEMO", "1"},
                                                    {"TAVRIK_DATA_DIR", data_.path().string()},
                                                    {"NO_COLOR", "1"}}});
        ASSERT_TRUE(program) << program.error().full_text();
        program_.emplace(std::move(*program));
    }

    void TearDown() override {
        program_.reset();
        x_.reset();
        server_.reset();
    }

    // The program's windows that openbox manages now.
    std::vector<Window> windows() {
        std::vector<Window> found;
        for (const std::uint32_t id : x_->property_values(x_->root(), x_->atom("_NET_CLIENT_LIST"))) {
            const auto pid = x_->property_values(id, x_->atom("_NET_WM_PID"));
            if (pid.empty() || static_cast<pid_t>(pid[0]) != program_->pid()) continue;
            const auto name = x_->property(id, x_->atom("_NET_WM_NAME"));
            found.push_back({id, name ? name->bytes : std::string()});
        }
        return found;
    }
    std::string describe(const std::vector<Window>& list) {
        std::ostringstream text;
        text << list.size() << " windows:";
        for (const auto& w : list) text << " [" << w.id << " \"" << w.title << "\"]";
        return text.str();
    }
    std::optional<Window> main_window() {
        for (const auto& w : windows()) {
            if (w.title == kMainTitle) return w;
        }
        return std::nullopt;
    }
    std::vector<Window> previews() {
        std::vector<Window> list;
        for (const auto& w : windows()) {
            if (w.title != kMainTitle) list.push_back(w);
        }
        return list;
    }
    bool viewable(xcb_window_t id) {
        tavrik::platform::x11::Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(x_->get(), xcb_get_window_attributes(x_->get(), id), nullptr));
        return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    }
    // The window's rectangle on the screen (the program's windows have no frame).
    QRect geometry(xcb_window_t id) {
        tavrik::platform::x11::Reply<xcb_get_geometry_reply_t> g(
            xcb_get_geometry_reply(x_->get(), xcb_get_geometry(x_->get(), id), nullptr));
        tavrik::platform::x11::Reply<xcb_translate_coordinates_reply_t> at(xcb_translate_coordinates_reply(
            x_->get(), xcb_translate_coordinates(x_->get(), id, x_->root(), 0, 0), nullptr));
        if (!g || !at) return {};
        return QRect(at->dst_x, at->dst_y, g->width, g->height);
    }
    // Asks the window manager to close the window, as its close button or Alt+F4 does.
    void close_by_window_manager(xcb_window_t id) { tavrik::test::close_by_window_manager(x_->get(), id); }
    // A popup menu on the screen (only the program opens windows that are not managed).
    bool menu_shown() {
        tavrik::platform::x11::Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(x_->get(), xcb_query_tree(x_->get(), x_->root()), nullptr));
        if (!tree) return false;
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            tavrik::platform::x11::Reply<xcb_get_window_attributes_reply_t> attributes(
                xcb_get_window_attributes_reply(x_->get(), xcb_get_window_attributes(x_->get(), children[i]), nullptr));
            if (!attributes || !attributes->override_redirect || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
                continue;
            const QRect area = geometry(children[i]);
            if (area.width() > 20 && area.height() > 20) return true;
        }
        return false;
    }
    // Real input through XTest.
    static void xdotool(const QStringList& args) {
        ASSERT_EQ(QProcess::execute("xdotool", args), 0) << "xdotool " << args.join(' ').toStdString();
    }

    TempDir data_;
    std::unique_ptr<XServer> server_;
    std::unique_ptr<Connection> x_;
    std::optional<ChildProcess> program_;
};

TEST_F(AppX11, WithoutATrayTheProgramRunsWhileAnyWindowIsOpenAndEndsWithTheLastPreview) {
    ASSERT_TRUE(wait_until([&] { return main_window() && previews().size() == kDemoPreviews; }, 60000))
        << "awaited the main window and " << kDemoPreviews << " previews; saw " << describe(windows());

    // The window manager closes the main window: the previews keep the program running.
    close_by_window_manager(main_window()->id);
    ASSERT_TRUE(wait_until([&] { return !main_window(); }, 20000))
        << "awaited the main window's close; saw " << describe(windows());
    ASSERT_TRUE(program_->running()) << "the program ended with " << previews().size() << " previews open";

    // "关闭小窗" from each preview's own menu (its last item); the program ends with the last.
    // (A preview closed by the window manager comes back: its client still wants one.)
    while (!previews().empty()) {
        const std::vector<Window> before = previews();
        const Window target = before.front();
        ASSERT_TRUE(wait_until([&] { return viewable(target.id); }, 20000)) << "awaited the preview on screen";
        const QPoint centre = geometry(target.id).center();
        xdotool({"mousemove", QString::number(centre.x()), QString::number(centre.y()), "click", "3"});
        ASSERT_TRUE(wait_until([&] { return menu_shown(); }, 20000)) << "awaited the preview's menu";
        xdotool({"key", "Up", "Return"});
        if (before.size() == 1) break;
        ASSERT_TRUE(wait_until([&] { return previews().size() == before.size() - 1; }, 20000))
            << "awaited a preview's close; saw " << describe(windows());
        ASSERT_TRUE(program_->running()) << "the program ended with " << previews().size() << " previews open";
    }
    EXPECT_TRUE(wait_until([&] { return !program_->running(); }, 20000))
        << "awaited the end of the program after its last window closed; it still runs with " << describe(windows());
}

TEST_F(AppX11, TheMainWindowGrowsByDraggingItsLowerRightCorner) {
    ASSERT_TRUE(wait_until([&] { return main_window() && viewable(main_window()->id); }, 60000))
        << "awaited the main window; saw " << describe(windows());
    const xcb_window_t id = main_window()->id;
    QRect before;
    ASSERT_TRUE(wait_until(
        [&] {
            before = geometry(id);
            return before.width() >= 900 && before.height() >= 620;
        },
        20000))
        << "awaited the main window's size";
    const QPoint corner = before.bottomRight() - QPoint(1, 1);
    xdotool({"mousemove", QString::number(corner.x()), QString::number(corner.y()), "mousedown", "1"});
    // The window manager follows the pointer from where it was when it took the drag over,
    // which under load (or a sanitizer build) can be after many moves: the pointer goes on in
    // small steps, up to 600 x 400 px away (still on the screen), until the window has grown.
    QRect after;
    QPoint pointer = corner;
    const bool grown = wait_until(
        [&] {
            if (pointer.x() < corner.x() + 600) pointer += QPoint(6, 4);
            xdotool({"mousemove", QString::number(pointer.x()), QString::number(pointer.y())});
            after = geometry(id);
            return after.width() >= before.width() + 90 && after.height() >= before.height() + 60;
        },
        30000);
    xdotool({"mouseup", "1"});
    EXPECT_TRUE(grown) << "awaited a window at least 90 x 60 px larger than " << before.width() << " x "
                       << before.height() << " after the drag; saw " << after.width() << " x " << after.height();
    EXPECT_EQ(after.topLeft(), before.topLeft());
}

}  // namespace
