#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.h"

// One connection to the X server with the helpers every part of the Linux layer
// uses: cached atoms, property reads and reply handling that never lets an X
// error pile up unread.
namespace tavrik::platform::x11 {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

class Connection final {
public:
    // Connects to $DISPLAY (or the given display name).
    static Result<std::unique_ptr<Connection>> open(const char* display = nullptr);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    xcb_connection_t* get() const { return connection_; }
    xcb_window_t root() const { return screen_->root; }
    xcb_screen_t* screen() const { return screen_; }
    bool broken() const { return xcb_connection_has_error(connection_) != 0; }

    // The atom of a name, interned once.
    xcb_atom_t atom(std::string_view name);

    // A whole property; nullopt when absent or on any error.
    struct Property {
        xcb_atom_t type = XCB_NONE;
        std::uint8_t format = 0;
        std::string bytes;
    };
    std::optional<Property> property(xcb_window_t window, xcb_atom_t name);
    // A property of 32-bit values (WINDOW, ATOM, CARDINAL lists).
    std::vector<std::uint32_t> property_values(xcb_window_t window, xcb_atom_t name);

    // Discards queued events and errors (for connections that do not listen).
    void drain();
    // Sends a request and waits for its error; returns the error code or 0.
    std::uint8_t check(xcb_void_cookie_t cookie);

private:
    Connection(xcb_connection_t* connection, xcb_screen_t* screen);

    xcb_connection_t* connection_;
    xcb_screen_t* screen_;
    std::mutex atoms_mutex_;
    std::unordered_map<std::string, xcb_atom_t> atoms_;
};

// Valid UTF-8 from bytes that should be UTF-8 (invalid sequences become U+FFFD).
std::string lossy_utf8(std::string_view bytes);
// UTF-8 from Latin-1 bytes.
std::string latin1_to_utf8(std::string_view bytes);

}  // namespace tavrik::platform::x11
