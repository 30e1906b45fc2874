/*
 * Gives tests a way to drive the mouse and the window manager and to wait until the effect shows.
 * Requests go out over xcb, and `sync` turns a request into a finished step by waiting for a reply
 * that comes after it. Waits then poll either the X server's state or the mouse events this
 * program has received, up to a time limit, and a timeout becomes an error telling what was
 * awaited. The pointer helpers are the building blocks: `pointer_event_handled` sends one input
 * and waits for it, while `drag_by_window_manager` repeats moves and compares window geometry
 * after each.
 */
#include "x11/window_manager.h"

#include <xcb/xtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QThread>
#include <memory>
#include <string>

#include "support/wait.h"

namespace tavrik::test {

namespace {

// The server handles a connection's requests in order, so the reply to this query shows that the
// earlier ones have been processed. The answer itself is not used, and a null reply is fine for
// `free`.
void sync(xcb_connection_t* x) { std::free(xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr)); }

std::string text(QPoint p) { return "(" + std::to_string(p.x()) + ", " + std::to_string(p.y()) + ")"; }

std::string text(QRect r) {
    return "(" + std::to_string(r.x()) + ", " + std::to_string(r.y()) + ", " + std::to_string(r.width()) + " x " +
           std::to_string(r.height()) + ")";
}

// Notes the mouse events this program handles, by kind and global place.
class MouseWatch final : public QObject {
public:
    // Needs an application object, which must outlive the watch because the destructor uses it
    // again.
    MouseWatch() { QCoreApplication::instance()->installEventFilter(this); }
    ~MouseWatch() override { QCoreApplication::instance()->removeEventFilter(this); }
    bool seen(int type, QPoint at) const {
        for (const auto& [t, p] : events_) {
            if (t == type && p == at) return true;
        }
        return false;
    }
    void clear() { events_.clear(); }

protected:
    // A filter on the application runs before the receiver gets the event. The base class returns
    // false, so the event goes on to its receiver. One physical move may be noted more than once
    // as Qt passes it between objects, which does no harm since `seen` asks for one match.
    bool eventFilter(QObject* object, QEvent* event) override {
        const auto type = event->type();
        if (type == QEvent::MouseMove || type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease) {
            events_.emplace_back(int(type), static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
        }
        return QObject::eventFilter(object, event);
    }

private:
    std::vector<std::pair<int, QPoint>> events_;
};

}  // namespace

// `awaited` is a verb phrase that must fit between "did not" and "window" in the error, as in "did
// not map and settle the focus of window 42 in 20000 ms".
Result<> wait_until_window(xcb_window_t window, bool (*done)(const wm::WindowState&), const char* awaited,
                           std::chrono::milliseconds timeout) {
    // xcb_connect returns an object even when it fails, so the error is asked for separately and
    // the connection is released on both paths.
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> x(xcb_connect(nullptr, nullptr), &xcb_disconnect);
    if (xcb_connection_has_error(x.get())) return fail("cannot connect to the display to watch the window manager");
    wm::WindowState seen;
    // Between readings Qt gets up to 5 ms for its events, as the window may belong to this program
    // and need them to make progress. The short sleep keeps the loop from spinning.
    const bool held = wm::wait_for(x.get(), window, done, timeout, seen, [] {
        if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    });
    if (held) return {};
    return fail(std::string("the window manager did not ") + awaited + " window " + std::to_string(window) + " in " +
                std::to_string(timeout.count()) + " ms: " + seen.describe());
}

Result<> wait_until_mapped(xcb_window_t window, std::chrono::milliseconds timeout) {
    return wait_until_window(window, &wm::mapped_and_settled, "map and settle the focus of", timeout);
}

QRect root_geometry(xcb_connection_t* x, xcb_window_t window) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
    auto* g = xcb_get_geometry_reply(x, xcb_get_geometry(x, window), nullptr);
    // Geometry is relative to the parent, which is a frame once a window manager has reparented
    // the window. Translating the window's own origin gives its place on the root instead.
    auto* t = xcb_translate_coordinates_reply(x, xcb_translate_coordinates(x, window, root, 0, 0), nullptr);
    QRect r;
    // If either reply is missing, the result stays a null rectangle of size 0 x 0.
    if (g && t) r = QRect(t->dst_x, t->dst_y, g->width, g->height);
    std::free(g);
    std::free(t);
    return r;
}

void close_by_window_manager(xcb_connection_t* x, xcb_window_t window) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = wm::atom(x, "_NET_CLOSE_WINDOW");
    message.data.data32[0] = XCB_CURRENT_TIME;
    message.data.data32[1] = 2;  // from a pager or the user
    // The message names the client window but is sent to the root, with the event masks a window
    // manager listens on there.
    xcb_send_event(x, 0, screen->root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
    // A round trip, so that a caller may close its connection at once: the X server drops the
    // requests it has not read yet from a connection that is already closed, and on a loaded
    // machine it often has not read them.
    sync(x);
}

Result<> window_manager_caught_up(std::chrono::milliseconds timeout) {
    // What Qt has queued on its own connection reaches the X server first.
    if (auto* qt = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr) {
        if (xcb_connection_t* c = qt->connection()) sync(c);
    }
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> x(xcb_connect(nullptr, nullptr), &xcb_disconnect);
    if (xcb_connection_has_error(x.get())) return fail("cannot connect to the display to reach the window manager");
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x.get())).data;
    const xcb_window_t probe = xcb_generate_id(x.get());
    // Without this mask the server would not report the property the window manager sets on the
    // probe as its answer.
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // The probe is not mapped: a request for frame extents can be answered before a window is
    // shown.
    xcb_create_window(x.get(), XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 10, 10, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    const xcb_atom_t extents = wm::atom(x.get(), "_NET_FRAME_EXTENTS");
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = probe;
    message.type = wm::atom(x.get(), "_NET_REQUEST_FRAME_EXTENTS");
    xcb_send_event(x.get(), 0, screen->root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(x.get());
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool answered = false;
    while (!answered && std::chrono::steady_clock::now() < deadline) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(x.get())) {
            // The top bit of the type marks events sent by another client, so it is masked off
            // before comparing.
            if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
                const auto* change = reinterpret_cast<xcb_property_notify_event_t*>(event);
                answered |= change->window == probe && change->atom == extents;
            }
            std::free(event);
        }
        if (!answered) {
            // Sleeps until data arrives, but at most 10 ms, so that the deadline is checked again.
            pollfd fd{xcb_get_file_descriptor(x.get()), POLLIN, 0};
            ::poll(&fd, 1, 10);
        }
    }
    xcb_destroy_window(x.get(), probe);
    xcb_flush(x.get());
    if (answered) return {};
    return fail("the window manager did not answer a request for frame extents in " + std::to_string(timeout.count()) +
                " ms");
}

QPoint pointer_position(xcb_connection_t* x) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
    auto* reply = xcb_query_pointer_reply(x, xcb_query_pointer(x, root), nullptr);
    // (-1, -1) stands for a failed query.
    const QPoint at = reply ? QPoint(reply->root_x, reply->root_y) : QPoint(-1, -1);
    std::free(reply);
    return at;
}

void move_pointer(xcb_connection_t* x, QPoint to) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
    // A detail of 0 makes the coordinates absolute on the root rather than relative to the
    // pointer.
    xcb_test_fake_input(x, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, std::int16_t(to.x()), std::int16_t(to.y()), 0);
    sync(x);
}

void press_button(xcb_connection_t* x, bool press) {
    xcb_test_fake_input(x, press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    sync(x);
}

// For a press or release, `at` is not sent to the server; it is just the place the event must
// report, so the pointer has to be there already.
Result<> pointer_event_handled(xcb_connection_t* x, int event_type, QPoint at, std::chrono::milliseconds timeout) {
    MouseWatch watch;
    if (event_type == QEvent::MouseMove) {
        // A move to where the pointer is makes no event: the caller's place is stale.
        if (pointer_position(x) == at) {
            return fail("the pointer is already at " + text(at) + ": a move there makes no event for the program");
        }
        move_pointer(x, at);
    } else {
        // Every type other than a move or a press is sent as a release.
        press_button(x, event_type == QEvent::MouseButtonPress);
    }
    const char* kind = event_type == QEvent::MouseMove          ? "a move"
                       : event_type == QEvent::MouseButtonPress ? "a press"
                                                                : "a release";
    if (wait_until([&] { return watch.seen(event_type, at); }, int(timeout.count()))) return {};
    return fail(std::string("the program did not handle ") + kind + " of the mouse at " + text(at) + " in " +
                std::to_string(timeout.count()) + " ms");
}

Result<WindowManagerDrag> drag_by_window_manager(xcb_connection_t* x, xcb_window_t window, QPoint from, QPoint step,
                                                 int follow_steps, std::chrono::milliseconds timeout) {
    MouseWatch watch;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    QPoint at = from;
    int followed = 0;
    int steps = 0;
    QRect geometry = root_geometry(x, window);
    while (followed < follow_steps) {
        // Checked between steps, so a step under way can run past the deadline by its own wait.
        // The button is released here too, so a failed drag does not leave it held down.
        if (std::chrono::steady_clock::now() >= deadline) {
            press_button(x, false);
            return fail("the window manager did not take over the drag of window " + std::to_string(window) + " in " +
                        std::to_string(timeout.count()) + " ms: " + std::to_string(steps) +
                        " steps, the window followed the last " + std::to_string(followed) + ", now at " +
                        text(geometry));
        }
        at += step;
        ++steps;
        // Cleared before the move is sent, so that the wait below judges this step alone.
        watch.clear();
        move_pointer(x, at);
        // A move neither side takes (it fell between the program's release of the
        // pointer and the window manager's grab) is followed by the next step.
        QRect now = geometry;
        // The result is ignored: after 500 ms without an effect the step counts as not followed.
        wait_until(
            [&] {
                now = root_geometry(x, window);
                return now != geometry || watch.seen(QEvent::MouseMove, at);
            },
            500);
        // One step without a change starts the count again, so 2 followed steps and a miss give 0.
        followed = now != geometry ? followed + 1 : 0;
        geometry = now;
    }
    press_button(x, false);
    // Goes back over the followed steps. From (100, 100) in steps of (10, 0), with steps 3 to 5
    // followed, the release is at (150, 100) and the takeover at (120, 100), after 5 steps.
    return WindowManagerDrag{at - step * follow_steps, at, steps};
}

}  // namespace tavrik::test
