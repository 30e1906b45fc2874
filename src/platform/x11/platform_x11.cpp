/*
 * Supplies the Linux implementations behind the platform interfaces, so callers need not name an
 * X11 or /proc class. window_system and process_list share one instance for the whole process,
 * while the create functions call the class's own create each time and pass its error on.
 * unshifted_key_name stands apart: it looks a scan code up in the toolkit's key map.
 */
#include "platform/platform.h"
#include "platform/x11/proc_process_list.h"

#include <xcb/xcb_keysyms.h>

#include <QGuiApplication>

#include "platform/x11/key_codes.h"
#include "platform/x11/x11_hotkeys.h"
#include "platform/x11/x11_preview_windows.h"
#include "platform/x11/x11_thumbnails.h"
#include "platform/x11/x11_window_system.h"

namespace tavrik::platform {

std::shared_ptr<tools::clients::WindowSystem> window_system() {
    // Built on the first call; the language makes this initialisation thread-safe.
    static const auto system = std::make_shared<x11::X11WindowSystem>();
    return system;
}

Result<std::unique_ptr<ThumbnailHost>> create_thumbnail_host() {
    auto host = x11::X11ThumbnailHost::create({});
    if (!host) return fail(host.error());
    // The pointer to the concrete class is moved into one of the interface type, so ownership
    // passes to the caller.
    return std::unique_ptr<ThumbnailHost>(std::move(*host));
}

Result<std::unique_ptr<HotkeyFacility>> create_hotkey_facility() {
    auto facility = x11::X11HotkeyFacility::create();
    if (!facility) return fail(facility.error());
    return std::unique_ptr<HotkeyFacility>(std::move(*facility));
}

std::shared_ptr<ProcessList> process_list() {
    static const auto list = std::make_shared<x11::ProcProcessList>();
    return list;
}

std::optional<std::string> unshifted_key_name(std::uint32_t native_scan_code) {
    // Null when the toolkit does not run on X11, for example on Wayland.
    auto* app = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    // These checks must stay ahead of the static below, which would otherwise be initialised from
    // a missing connection. X key codes have 8 bits, so without the upper limit 294 would be cut
    // to 38 and name another key.
    if (app == nullptr || app->connection() == nullptr || native_scan_code == 0 || native_scan_code > 255) {
        return std::nullopt;
    }
    // The key map of the toolkit's connection, read once.
    static xcb_key_symbols_t* const symbols = xcb_key_symbols_alloc(app->connection());
    if (symbols == nullptr) return std::nullopt;
    // Column 0 is the level without modifiers: a key with "1" and "!" gives "1".
    const xcb_keysym_t keysym = xcb_key_symbols_get_keysym(symbols, xcb_keycode_t(native_scan_code), 0);
    if (keysym == XCB_NO_SYMBOL) return std::nullopt;
    return x11::key_name_for_keysym(keysym);
}

Result<std::shared_ptr<PreviewWindowSystem>> create_preview_window_system() {
    auto system = x11::X11PreviewWindowSystem::create();
    if (!system) return fail(system.error());
    return std::shared_ptr<PreviewWindowSystem>(std::move(*system));
}

}  // namespace tavrik::platform
