/*
 * Runs a private X server with openbox for the whole test program and gives each test a Toolbox
 * wired to it. start_display must succeed before a test runs; the server and its configuration
 * folder then live in two file-level pointers until stop_display. Within a test, the fake clients
 * and the shortcuts file are set up around make, which builds the Toolbox on the fixture's window
 * and thread pool. Input goes out as XTest events on the test's own connection, and results are
 * read back both from the X server and from the Toolbox. Openbox, the X server and Qt learn of a
 * change at different moments, so the helpers that wait poll a condition with wait_until.
 */
#include "x11_fixture.h"

#include <xcb/xcb_image.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QVBoxLayout>
#include <QWindow>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/platform.h"
#include "platform/x11/x11_window_system.h"
#include "ui/kit/toast.h"
#include "ui/toolbox/jobs.h"
#include "ui/toolbox/services.h"
#include "ui/toolbox/tool_page.h"

namespace tavrik::test {

namespace {

std::unique_ptr<XServer> server;
std::unique_ptr<TempDir> config_dir;

// A file that cannot be opened gives an empty string here, not an error.
std::string default_openbox_config() {
    std::ifstream in("/etc/xdg/openbox/rc.xml");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Dereferences config_dir, so it may be called only after start_display has created the folder.
std::filesystem::path config_path() { return config_dir->path() / "rc.xml"; }

}  // namespace

bool start_display() {
    config_dir = std::make_unique<TempDir>();
    // openbox as installed: it grabs Ctrl+Alt+Left/Right for its desktops.
    write_text(config_path(), default_openbox_config());
    // The configuration is written before this call because openbox reads it as it starts.
    auto started = XServer::start({.window_manager = true, .openbox_config = config_path().string()});
    if (!started) {
        std::fprintf(stderr, "cannot start the X server: %s\n", started.error().full_text().c_str());
        return false;
    }
    server = std::move(*started);
    return true;
}

void stop_display() {
    // The server goes before the folder, so the configuration it was started with outlives it.
    server.reset();
    config_dir.reset();
}

void MultiboxX11Test::SetUp() {
    // Points the program at this test's own folder; write_shortcuts and saved_file use the same
    // dir / "data" path.
    data_env = std::make_unique<ScopedEnv>("TAVRIK_DATA_DIR", (dir / "data").string());
    auto c = platform::x11::Connection::open();
    // A fatal failure in SetUp keeps the test body from running, so tests may use x without
    // checking it.
    ASSERT_TRUE(c) << c.error().full_text();
    x = std::move(*c);
    window = std::make_unique<QWidget>();
    window->resize(900, 600);
    ui::toast_host_of(window.get());
}

void MultiboxX11Test::TearDown() {
    // The Toolbox holds pointers to the pool and the window, so it goes first; jobs still running
    // are then waited for before the window and the clients disappear.
    toolbox.reset();
    pool.waitForDone();
    window.reset();
    clients.clear();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

FakeClient& MultiboxX11Test::start_client(const std::string& title, int width, int height) {
    auto client = FakeClient::start({.title = title, .width = width, .height = height, .fps = 0});
    EXPECT_TRUE(client) << client.error().full_text();
    // A function that returns a reference cannot use ASSERT_TRUE, so the exception ends the test
    // instead.
    if (!client) throw std::runtime_error("fake client");
    clients.push_back(std::move(*client));
    // Openbox has focused the client; the program may not yet have taken in that it lost the focus.
    wait_for_settled_focus();
    // The vector holds pointers, so this reference stays valid when later clients make it grow.
    return *clients.back();
}

ui::toolbox::Toolbox& MultiboxX11Test::make(bool shown) {
    ui::toolbox::ToolboxServices s;
    // The clock is owned elsewhere, hence the deleter that does nothing.
    s.clock = std::shared_ptr<const Clock>(&system_clock(), [](const Clock*) {});
    s.window_system = std::make_shared<platform::x11::X11WindowSystem>();
    s.job_pool = &pool;
    // An hour between ticks keeps periodic work out of a test; wait_for_clients asks for the
    // refreshes itself.
    s.tick_period = std::chrono::hours(1);
    s.create_hotkey_facility = &platform::create_hotkey_facility;
    s.create_thumbnail_host = &platform::create_thumbnail_host;
    s.create_preview_window_system = &platform::create_preview_window_system;
    if (shown) window->show();
    toolbox = ui::toolbox::Toolbox::create(window.get(), s);
    return *toolbox;
}

void MultiboxX11Test::write_shortcuts(const ws::Preferences& p) {
    ASSERT_TRUE(ws::save_window_shortcuts(p, dir / "data" / "multibox-shortcuts.json"));
}

ws::Preferences MultiboxX11Test::saved_file() {
    return ws::load_window_shortcuts(dir / "data" / "multibox-shortcuts.json").value();
}

void MultiboxX11Test::wait_for_clients(std::size_t n) {
    ASSERT_TRUE(wait_until([&] {
        // Each poll asks again, as a client's window may turn up after an earlier refresh, but
        // never while one is still running.
        if (!toolbox->multibox.refresh_in_flight) ui::toolbox::refresh_client_list(*toolbox);
        return toolbox->multibox.clients.size() == n;
    })) << "the Toolbox lists "
        << toolbox->multibox.clients.size() << " clients, not " << n;
    // The poll that saw the right count may itself have just started another refresh, which must
    // not change the list under the test.
    ASSERT_TRUE(wait_until([&] { return !toolbox->multibox.refresh_in_flight; }))
        << "the Toolbox's refresh of the client list did not end";
}

void MultiboxX11Test::show_page() {
    auto* layout = new QVBoxLayout(window.get());
    layout->addWidget(new ui::toolbox::ToolboxView(*toolbox, window.get()));
    ui::toolbox::sync_toolbox_page(*toolbox, ui::ToolPage::Multibox, ui::toolbox::PageSync::Open);
    window->show();
    window->activateWindow();
    EXPECT_TRUE(wait_until([&] { return window->isActiveWindow(); })) << "the main window active";
    pump_events(100);
}

void MultiboxX11Test::key(std::initializer_list<std::uint32_t> modifiers, std::uint32_t keysym) {
    xcb_connection_t* c = x->get();
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(c);
    // XTest takes keycodes, not keysyms. The first key that carries the keysym is used, and 0
    // stands for none.
    auto code = [&](std::uint32_t sym) {
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, sym);
        const xcb_keycode_t k = codes ? codes[0] : 0;
        std::free(codes);
        return k;
    };
    for (const auto m : modifiers) xcb_test_fake_input(c, XCB_KEY_PRESS, code(m), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(c, XCB_KEY_PRESS, code(keysym), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(c, XCB_KEY_RELEASE, code(keysym), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    // A modifier left down would stay held in the server, which the later tests share.
    for (const auto m : modifiers)
        xcb_test_fake_input(c, XCB_KEY_RELEASE, code(m), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(c);
    xcb_key_symbols_free(symbols);
}

void MultiboxX11Test::pointer(int kind, QPoint p) {
    const auto handled = pointer_event_handled(x->get(), kind, p);
    // A fatal failure leaves only this helper: click, for one, would still send its next event.
    ASSERT_TRUE(handled) << handled.error().full_text();
}

void MultiboxX11Test::pointer_to(QPoint p) {
    xcb_test_fake_input(x->get(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, x->root(), std::int16_t(p.x()),
                        std::int16_t(p.y()), 0);
    xcb_flush(x->get());
}

void MultiboxX11Test::button(bool press) {
    // Carries no position: the left button acts wherever the pointer is, so pointer_to comes
    // first.
    xcb_test_fake_input(x->get(), press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0,
                        0);
    xcb_flush(x->get());
}

void MultiboxX11Test::click(QPoint p) {
    for (const int kind : {int(QEvent::MouseMove), int(QEvent::MouseButtonPress), int(QEvent::MouseButtonRelease)}) {
        pointer(kind, p);
    }
}

std::optional<xcb_window_t> MultiboxX11Test::active_window() {
    const auto values = x->property_values(x->root(), x->atom("_NET_ACTIVE_WINDOW"));
    // A missing property and an explicit none both mean that no window is active.
    if (values.empty() || values[0] == XCB_NONE) return std::nullopt;
    return values[0];
}

void MultiboxX11Test::wait_for_settled_focus() {
    xcb_window_t focus = XCB_NONE;
    QWindow* ours = nullptr;
    ASSERT_TRUE(wait_until([&] {
        auto* reply = xcb_get_input_focus_reply(x->get(), xcb_get_input_focus(x->get()), nullptr);
        focus = reply != nullptr ? reply->focus : XCB_NONE;
        std::free(reply);
        ours = nullptr;
        for (QWindow* w : QGuiApplication::allWindows()) {
            // winId() would create a native window for a QWindow that has none yet, so handle() is
            // checked first.
            if (w->handle() != nullptr && xcb_window_t(w->winId()) == focus) ours = w;
        }
        // When another program's window has the focus, ours stays null and Qt must report no focus
        // window either.
        return QGuiApplication::focusWindow() == ours;
    })) << "the program's focus window to follow the X server's focus on " << focus << " ("
        << (ours != nullptr ? "ours" : "not ours") << "); the program has "
        << (QGuiApplication::focusWindow() != nullptr ? QGuiApplication::focusWindow()->winId() : 0);
}

QImage MultiboxX11Test::screen(QRect area) {
    xcb_connection_t* c = x->get();
    auto* reply = xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, x->root(), std::int16_t(area.x()), std::int16_t(area.y()),
                      std::uint16_t(area.width()), std::uint16_t(area.height()), ~0u),
        nullptr);
    // The server refuses an area that reaches beyond the screen, and the caller then gets a null
    // image.
    if (!reply) return {};
    // This image only borrows the reply's buffer, at four bytes a pixel (1440 a row for a width of
    // 360), so it is copied before the reply is freed.
    const QImage image(xcb_get_image_data(reply), area.width(), area.height(), area.width() * 4, QImage::Format_RGB32);
    QImage copy = image.copy();
    std::free(reply);
    return copy;
}

QWidget* MultiboxX11Test::preview_of(xcb_window_t client) {
    QWidget* found = nullptr;
    const bool shown = wait_until([&] {
        const auto& windows = toolbox->multibox.preview_windows;
        const auto entry = windows.find(client);
        // An entry may be present while its widget is already gone; both cases count as not found
        // yet.
        found = entry == windows.end() ? nullptr : entry->second.data();
        return found != nullptr && found->isVisible();
    });
    EXPECT_TRUE(shown) << "no visible preview of client " << client << " in 20 s";
    if (!shown) return nullptr;
    // Qt calls a widget visible before the window manager has mapped it, and input sent in between
    // would miss it.
    const auto mapped = wait_until_mapped(xcb_window_t(found->winId()));
    EXPECT_TRUE(mapped) << mapped.error().full_text();
    return mapped ? found : nullptr;
}

QRect MultiboxX11Test::on_screen(QWidget* window) { return root_geometry(x->get(), xcb_window_t(window->winId())); }

}  // namespace tavrik::test
