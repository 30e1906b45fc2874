/*
 * Opens an X connection, picks its screen and wraps the common requests so that replies and errors
 * are freed. Connection::open is the only way to get a Connection, whose destructor disconnects.
 * Atoms are cached behind a mutex, and property_values builds on the chunked read in property. The
 * two functions at the end turn raw property bytes into UTF-8.
 */
#include "platform/x11/connection.h"

#include <QString>

#include <cstdlib>
#include <cstring>

namespace tavrik::platform::x11 {

Result<std::unique_ptr<Connection>> Connection::open(const char* display) {
    int screen_number = 0;
    xcb_connection_t* connection = xcb_connect(display, &screen_number);
    // xcb_connect returns an object even on failure, and that object still has to be released with
    // xcb_disconnect.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        const char* name = display ? display : std::getenv("DISPLAY");
        return fail(std::string("无法连接 X 显示服务器 ") + (name ? name : "(未设置 DISPLAY)"));
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // The screen number comes from the display name: ":0.1" steps once to the second screen. A
    // number past the last screen leaves rem at 0, which is rejected below.
    for (int i = 0; i < screen_number && it.rem > 0; ++i) xcb_screen_next(&it);
    if (it.rem == 0) {
        xcb_disconnect(connection);
        return fail("X 显示服务器没有可用的屏幕");
    }
    return std::unique_ptr<Connection>(new Connection(connection, it.data));
}

Connection::Connection(xcb_connection_t* connection, xcb_screen_t* screen)
    : connection_(connection), screen_(screen) {}

Connection::~Connection() {
    xcb_disconnect(connection_);
}

xcb_atom_t Connection::atom(std::string_view name) {
    // Held across the round trip too, so two threads asking for the same new name do not both send
    // it.
    std::lock_guard lock(atoms_mutex_);
    std::string key(name);
    if (auto it = atoms_.find(key); it != atoms_.end()) return it->second;
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, std::uint16_t(key.size()), key.data()), nullptr));
    const xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
    // A failed request is not cached, so the next call with this name asks the server again.
    if (atom != XCB_NONE) atoms_.emplace(std::move(key), atom);
    return atom;
}

std::optional<Connection::Property> Connection::property(xcb_window_t window, xcb_atom_t name) {
    if (name == XCB_NONE) return std::nullopt;
    Property result;
    // Counted in 32-bit units, as the protocol wants, not in bytes. One round asks for 16384
    // units, which is 64 KiB, and 64 rounds bound the read at 4 MiB.
    std::uint32_t offset = 0;
    // Read in chunks so that long properties come back whole.
    for (int round = 0; round < 64; ++round) {
        xcb_generic_error_t* error = nullptr;
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, offset, 16384),
            &error));
        std::free(error);
        // No type means the property does not exist. If it is deleted between two rounds, the
        // chunks read so far are dropped.
        if (!reply || reply->type == XCB_NONE) return std::nullopt;
        result.type = reply->type;
        result.format = reply->format;
        const int length = xcb_get_property_value_length(reply.get());
        result.bytes.append(static_cast<const char*>(xcb_get_property_value(reply.get())), std::size_t(length));
        if (reply->bytes_after == 0) return result;
        // The division is exact: while more bytes remain, a chunk is full, and 65536 / 4 moves the
        // offset by 16384.
        offset += std::uint32_t(length) / 4;
    }
    return result;
}

std::vector<std::uint32_t> Connection::property_values(xcb_window_t window, xcb_atom_t name) {
    auto prop = property(window, name);
    // xcb delivers format 32 as four bytes per value, so the byte count divided by 4 is the number
    // of values. Other formats give an empty list.
    if (!prop || prop->format != 32 || prop->bytes.size() < 4) return {};
    std::vector<std::uint32_t> values(prop->bytes.size() / 4);
    std::memcpy(values.data(), prop->bytes.data(), values.size() * 4);
    return values;
}

// Polling does not block, so this returns as soon as the queue is empty. The caller owns each
// event and must free it.
void Connection::drain() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) std::free(event);
}

// The cookie must come from a _checked request; the error of an unchecked one goes to the event
// queue instead.
std::uint8_t Connection::check(xcb_void_cookie_t cookie) {
    xcb_generic_error_t* error = xcb_request_check(connection_, cookie);
    if (!error) return 0;
    const std::uint8_t code = error->error_code;
    std::free(error);
    return code;
}

std::string lossy_utf8(std::string_view bytes) {
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size())).toStdString();
}

std::string latin1_to_utf8(std::string_view bytes) {
    return QString::fromLatin1(bytes.data(), qsizetype(bytes.size())).toStdString();
}

}  // namespace tavrik::platform::x11
