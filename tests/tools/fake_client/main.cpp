// A stand-in game client for display tests and measurements.
//
//   exefile.exe [--title TEXT] [--size WxH] [--fps N] [--phase N]
//
// Opens a window titled TEXT (default "EVE - Fake") that draws the pattern of
// pattern.h and, with --fps, advances its phase and redraws that many times a
// second. Prints "ready <window id>" once the window is shown (under a window
// manager: once it has mapped the window and settled the focus it gives it), then
// obeys one command per line on standard input and answers each with "ok <window id>"
// once the X server and the window manager have done it (or "error <reason>"):
//
//   title TEXT        retitle (the rest of the line, spaces included)
//   title-hex HEX     retitle with raw bytes, for titles that are not UTF-8
//   minimize          ask the window manager to iconify the window
//   restore           map the window again
//   hide              withdraw the window
//   resize W H        resize the window
//   recreate          destroy the window and open a new one with the same title
//   duplicate         open a second window with the same title (the first stays current)
//   phase N           show phase N
//   fps N             redraw N times a second (0: only when exposed)
//   pid N             claim process id N in _NET_WM_PID
//   frames            answer "ok <window id> <frames drawn so far>"
//   picture FILE X Y  draw a binary PPM (P6, maxval 255) at X Y over the pattern, on
//                     every redraw from now on
//   exit              close and end
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "../../x11/window_manager_state.h"
#include "pattern.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Client {
    xcb_connection_t* x = nullptr;
    xcb_screen_t* screen = nullptr;
    xcb_window_t window = XCB_NONE;
    xcb_gcontext_t gc = XCB_NONE;
    std::string title = "EVE - Fake";
    std::uint16_t width = 800;
    std::uint16_t height = 600;
    std::uint32_t phase = 0;
    int fps = 0;
    std::uint64_t frames = 0;
    std::uint32_t pid = std::uint32_t(::getpid());
    // Why the last command could not finish, for its answer.
    std::string failure;
    bool mapped = false;
    // The picture drawn over the pattern: 32-bit pixels (B, G, R, 0) and its place.
    std::vector<std::uint32_t> picture;
    int picture_width = 0;
    int picture_height = 0;
    int picture_x = 0;
    int picture_y = 0;

    xcb_atom_t atom(const char* name) {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, std::uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t result = reply ? reply->atom : XCB_NONE;
        std::free(reply);
        return result;
    }

    void sync() { std::free(xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr)); }

    void set_title() {
        xcb_change_property(x, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
                            std::uint32_t(title.size()), title.data());
        xcb_change_property(x, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            std::uint32_t(title.size()), title.data());
    }

    void set_pid() {
        xcb_change_property(x, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    }

    // Opens the window; returns once the window manager has mapped it and settled the focus.
    bool create() {
        window = xcb_generate_id(x);
        // No background, so the server never clears what was drawn.
        const std::uint32_t values[] = {XCB_BACK_PIXMAP_NONE,
                                        XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        xcb_create_window(x, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, width, height, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXMAP | XCB_CW_EVENT_MASK,
                          values);
        set_title();
        set_pid();
        const char wm_class[] = "exefile.exe\0Wine";
        xcb_change_property(x, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof(wm_class),
                            wm_class);
        const xcb_atom_t delete_window = atom("WM_DELETE_WINDOW");
        xcb_change_property(x, XCB_PROP_MODE_REPLACE, window, atom("WM_PROTOCOLS"), XCB_ATOM_ATOM, 32, 1,
                            &delete_window);
        // Ask for the size as given, at the top-left corner.
        std::uint32_t hints[18] = {};
        hints[0] = 1 | 2 | 4 | 8;  // USPosition, USSize, PPosition, PSize
        hints[3] = width;
        hints[4] = height;
        xcb_change_property(x, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18,
                            hints);
        xcb_map_window(x, window);
        xcb_flush(x);
        mapped = false;
        if (!handle_until([&] { return mapped; })) {
            failure = "window " + std::to_string(window) + " was not mapped in 20 s";
            return false;
        }
        draw();
        sync();
        return settle(tavrik::test::wm::mapped_and_settled, "map and focus");
    }

    // Handles events until the window manager has done what `done` describes with the
    // window; on timeout, `failure` says what was awaited and what was seen.
    bool settle(const std::function<bool(const tavrik::test::wm::WindowState&)>& done, const char* awaited) {
        tavrik::test::wm::WindowState seen;
        if (tavrik::test::wm::wait_for(x, window, done, std::chrono::seconds(20), seen, [&] {
                drain();
                pollfd fd{xcb_get_file_descriptor(x), POLLIN, 0};
                ::poll(&fd, 1, 5);
            })) {
            return true;
        }
        failure = std::string("the window manager did not ") + awaited + " window " + std::to_string(window) +
                  " in 20 s: " + seen.describe();
        return false;
    }

    // Handles events until `done()` holds or 20 seconds pass; whether it held.
    bool handle_until(const std::function<bool()>& done) {
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (Clock::now() >= deadline) return false;
            xcb_generic_event_t* event = xcb_poll_for_event(x);
            if (!event) {
                if (xcb_connection_has_error(x)) std::exit(1);
                pollfd fd{xcb_get_file_descriptor(x), POLLIN, 0};
                ::poll(&fd, 1, 20);
                continue;
            }
            handle(event);
            std::free(event);
        }
        return true;
    }

    void draw() {
        ++frames;
        for (int q = 0; q < 4; ++q) {
            const auto c = tavrik::test::pattern_colour(q, phase);
            const std::uint32_t pixel = (std::uint32_t(c.r) << 16) | (std::uint32_t(c.g) << 8) | c.b;
            xcb_change_gc(x, gc, XCB_GC_FOREGROUND, &pixel);
            const std::int16_t half_w = std::int16_t(width / 2);
            const std::int16_t half_h = std::int16_t(height / 2);
            xcb_rectangle_t rect{std::int16_t((q & 1) ? half_w : 0), std::int16_t((q & 2) ? half_h : 0),
                                 std::uint16_t((q & 1) ? width - half_w : half_w),
                                 std::uint16_t((q & 2) ? height - half_h : half_h)};
            xcb_poly_fill_rectangle(x, window, gc, 1, &rect);
        }
        draw_picture();
        xcb_flush(x);
    }

    // Sends the picture in strips, each well below the request size limit.
    void draw_picture() {
        if (picture.empty()) return;
        const int strip = std::max(1, 65536 / std::max(1, picture_width));
        for (int top = 0; top < picture_height; top += strip) {
            const int rows = std::min(strip, picture_height - top);
            xcb_put_image(x, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc, std::uint16_t(picture_width), std::uint16_t(rows),
                          std::int16_t(picture_x), std::int16_t(picture_y + top), 0, screen->root_depth,
                          std::uint32_t(picture_width) * std::uint32_t(rows) * 4,
                          reinterpret_cast<const std::uint8_t*>(picture.data() + std::size_t(top) * picture_width));
        }
    }

    bool load_picture(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::string magic;
        int width = 0, height = 0, maxval = 0;
        in >> magic >> width >> height >> maxval;
        in.get();
        if (!in || magic != "P6" || maxval != 255 || width <= 0 || height <= 0 || width > 8192 || height > 8192) {
            return false;
        }
        std::vector<std::uint8_t> rgb(std::size_t(width) * height * 3);
        if (!in.read(reinterpret_cast<char*>(rgb.data()), std::streamsize(rgb.size()))) return false;
        picture.resize(std::size_t(width) * height);
        for (std::size_t i = 0; i < picture.size(); ++i) {
            picture[i] = (std::uint32_t(rgb[i * 3]) << 16) | (std::uint32_t(rgb[i * 3 + 1]) << 8) | rgb[i * 3 + 2];
        }
        picture_width = width;
        picture_height = height;
        return true;
    }

    void handle(xcb_generic_event_t* event) {
        switch (event->response_type & 0x7F) {
            case XCB_EXPOSE: {
                auto* expose = reinterpret_cast<xcb_expose_event_t*>(event);
                if (expose->window == window && expose->count == 0) draw();
                break;
            }
            case XCB_MAP_NOTIFY: {
                if (reinterpret_cast<xcb_map_notify_event_t*>(event)->window == window) mapped = true;
                break;
            }
            case XCB_CONFIGURE_NOTIFY: {
                auto* configure = reinterpret_cast<xcb_configure_notify_event_t*>(event);
                if (configure->window == window && (configure->width != width || configure->height != height)) {
                    width = configure->width;
                    height = configure->height;
                    draw();
                }
                break;
            }
            case XCB_CLIENT_MESSAGE: {
                auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
                if (message->data.data32[0] == atom("WM_DELETE_WINDOW")) std::exit(0);
                break;
            }
            default:
                break;
        }
    }

    void drain() {
        while (xcb_generic_event_t* event = xcb_poll_for_event(x)) {
            handle(event);
            std::free(event);
        }
    }

    void reply(const std::string& text) { std::cout << text << std::endl; }

    void command(const std::string& line) {
        std::istringstream in(line);
        std::string verb;
        in >> verb;
        bool done = true;
        if (verb == "title") {
            title = line.size() > 6 ? line.substr(6) : std::string();
            set_title();
        } else if (verb == "title-hex") {
            std::string hex;
            in >> hex;
            title.clear();
            for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
                title.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
            }
            set_title();
        } else if (verb == "minimize") {
            xcb_client_message_event_t message{};
            message.response_type = XCB_CLIENT_MESSAGE;
            message.format = 32;
            message.window = window;
            message.type = atom("WM_CHANGE_STATE");
            message.data.data32[0] = 3;  // IconicState
            xcb_send_event(x, 0, screen->root,
                           XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                           reinterpret_cast<const char*>(&message));
            xcb_flush(x);
            done = settle(tavrik::test::wm::minimised_and_settled, "minimise and unfocus");
        } else if (verb == "restore") {
            xcb_map_window(x, window);
            xcb_flush(x);
            done = settle(tavrik::test::wm::mapped_and_settled, "map and focus");
        } else if (verb == "hide") {
            xcb_unmap_window(x, window);
            // A withdrawal as the window manager expects it: a synthetic unmap on the root.
            xcb_unmap_notify_event_t unmap{};
            unmap.response_type = XCB_UNMAP_NOTIFY;
            unmap.event = screen->root;
            unmap.window = window;
            xcb_send_event(x, 0, screen->root,
                           XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                           reinterpret_cast<const char*>(&unmap));
            xcb_flush(x);
            done = settle(tavrik::test::wm::withdrawn, "withdraw");
        } else if (verb == "resize") {
            std::uint32_t size[2] = {};
            in >> size[0] >> size[1];
            xcb_configure_window(x, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
            xcb_flush(x);
            done = handle_until([&] { return width == size[0] && height == size[1]; });
            if (!done) {
                failure = "window " + std::to_string(window) + " was not resized to " + std::to_string(size[0]) + "x" +
                          std::to_string(size[1]) + " in 20 s: it is " + std::to_string(width) + "x" +
                          std::to_string(height);
            }
        } else if (verb == "recreate") {
            xcb_destroy_window(x, window);
            done = create();
        } else if (verb == "duplicate") {
            const xcb_window_t first = window;
            done = create();
            window = first;
        } else if (verb == "phase") {
            in >> phase;
            draw();
        } else if (verb == "fps") {
            in >> fps;
        } else if (verb == "pid") {
            in >> pid;
            set_pid();
        } else if (verb == "picture") {
            std::string path;
            in >> path >> picture_x >> picture_y;
            if (!load_picture(path)) {
                reply("error cannot read picture " + path);
                return;
            }
            draw();
        } else if (verb == "frames") {
            reply("ok " + std::to_string(window) + " " + std::to_string(frames));
            return;
        } else if (verb == "exit") {
            xcb_destroy_window(x, window);
            sync();
            reply("ok " + std::to_string(window));
            std::exit(0);
        } else {
            reply("error unknown command " + verb);
            return;
        }
        xcb_flush(x);
        sync();
        drain();
        reply(done ? "ok " + std::to_string(window) : "error " + failure);
    }
};

}  // namespace

int main(int argc, char** argv) {
    Client client;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const std::string value = argv[i + 1];
        if (flag == "--title") {
            client.title = value;
        } else if (flag == "--size") {
            client.width = std::uint16_t(std::stoi(value));
            client.height = std::uint16_t(std::stoi(value.substr(value.find('x') + 1)));
        } else if (flag == "--fps") {
            client.fps = std::stoi(value);
        } else if (flag == "--phase") {
            client.phase = std::uint32_t(std::stoul(value));
        }
    }
    int screen_number = 0;
    client.x = xcb_connect(nullptr, &screen_number);
    if (xcb_connection_has_error(client.x)) {
        std::cerr << "fake client: cannot connect to the display\n";
        return 1;
    }
    auto roots = xcb_setup_roots_iterator(xcb_get_setup(client.x));
    for (int i = 0; i < screen_number; ++i) xcb_screen_next(&roots);
    client.screen = roots.data;
    client.gc = xcb_generate_id(client.x);
    xcb_create_gc(client.x, client.gc, client.screen->root, 0, nullptr);
    if (!client.create()) {
        client.reply("error " + client.failure);
        return 1;
    }
    client.reply("ready " + std::to_string(client.window));

    std::string pending;
    auto next_frame = Clock::now();
    for (;;) {
        int timeout = -1;
        if (client.fps > 0) {
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_frame - Clock::now()).count();
            timeout = int(wait < 0 ? 0 : wait);
        }
        pollfd fds[2] = {{xcb_get_file_descriptor(client.x), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        ::poll(fds, 2, timeout);
        if (xcb_connection_has_error(client.x)) return 1;
        client.drain();
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            char buffer[4096];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof(buffer));
            if (n <= 0) return 0;  // the test that drives us has gone
            pending.append(buffer, std::size_t(n));
            for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                client.command(line);
            }
        }
        if (client.fps > 0 && Clock::now() >= next_frame) {
            ++client.phase;
            client.draw();
            next_frame += std::chrono::microseconds(1'000'000 / client.fps);
            if (next_frame < Clock::now()) next_frame = Clock::now();
        }
    }
}
