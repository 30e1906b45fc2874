/*
 * Brings the open preview windows into line with the settings, and can be called again after any
 * change. The branch for the current mode closes windows whose preview is off and opens those that
 * are missing, remembering each handle in its map. A last step then applies previews_hidden to
 * both maps, whatever the mode, and notifies the toolbox.
 */
#include "ui/multibox/open_previews.h"

#include <cmath>

#include "tools/window_shortcuts/shortcut_ops.h"
#include "ui/multibox/client_preview/client_preview.h"
#include "ui/multibox/client_preview_demo/demo_clients.h"
#include "ui/multibox/client_preview_demo/demo_preview.h"
#include "ui/multibox/shortcut_settings.h"
#include "ui/toolbox/helpers.h"

namespace tavrik::ui::toolbox_shortcuts {

namespace ws = tools::window_shortcuts;
namespace demo = client_preview_demo;

namespace {

// A missing or out-of-range layout gives nullopt, so a bad saved rectangle is not used to place a
// window.
std::optional<QRectF> valid_saved_layout(const Preferences& p, const std::string& key) {
    const auto found = p.layouts.find(key);
    if (found == p.layouts.end()) return std::nullopt;
    const PreviewLayout& l = found->second;
    if (!ws::layout_in_range(l)) return std::nullopt;
    return QRectF(l.x, l.y, l.width, l.height);
}

// A client without an options entry has no preview.
bool preview_wanted(const Preferences& p, const std::string& key) {
    const auto found = p.options.find(key);
    return found != p.options.end() && found->second.preview;
}

void close_window(const WindowHandle& window) {
    (void)remove_window(window);  // a window that is already gone is fine
}

void demo_branch(Toolbox& toolbox) {
    auto& m = toolbox.multibox;
    const Preferences& p = m.window_shortcuts;
    // Created once and then kept; a failure is passed over here and tried again on the next call.
    if (!m.preview_window_system && toolbox.services().create_preview_window_system) {
        if (auto created = toolbox.services().create_preview_window_system()) m.preview_window_system = *created;
    }
    for (std::size_t index = 0; index < demo::kDemoClients.size(); ++index) {
        const std::string key = demo::demo_key(index);
        const auto entry = m.demo_preview_windows.find(index);
        if (!preview_wanted(p, key)) {
            if (entry != m.demo_preview_windows.end()) {
                // The handle is copied and the entry erased before closing, so whatever the
                // closing sets off finds the map already up to date.
                const WindowHandle window = entry->second;
                m.demo_preview_windows.erase(entry);
                close_window(window);
            }
            continue;
        }
        // While previews are hidden, a client without an entry gets no window; a later call opens
        // it once they are shown.
        if (m.previews_hidden && entry == m.demo_preview_windows.end()) continue;
        // A window still open stays; a vanished one is opened again.
        if (entry != m.demo_preview_windows.end() && entry->second) continue;
        const QRectF initial = client_preview::rect_on_any_display(
            valid_saved_layout(p, key), demo::default_demo_rect(index), client_preview::display_bounds());
        m.demo_preview_windows[index] =
            demo::open_demo_preview(toolbox, index, initial, m.selected_demo == index, ws::effective_drag(p, key),
                                    ws::client_display_name(p.notes, key));
        toolbox.notify();
    }
}

void live_branch(Toolbox& toolbox, const std::vector<std::string>& keys) {
    auto& m = toolbox.multibox;
    const Preferences& p = m.window_shortcuts;
    // Stale: no listed client has the window's handle with its preview on.
    std::vector<std::uint32_t> stale;
    // Stale handles are collected first, because erasing inside this loop would invalidate its
    // iterator.
    for (const auto& [hwnd, window] : m.preview_windows) {
        const bool wanted = std::any_of(m.clients.begin(), m.clients.end(), [&](const ClientWindow& c) {
            return c.hwnd == hwnd && preview_wanted(p, tools::clients::client_key(c));
        });
        if (!wanted) stale.push_back(hwnd);
    }
    for (const std::uint32_t hwnd : stale) {
        const WindowHandle window = m.preview_windows.at(hwnd);
        m.preview_windows.erase(hwnd);
        close_window(window);
    }
    for (const std::string& key : keys) {
        if (!preview_wanted(p, key) || m.previews_hidden) continue;
        const ClientWindow* client = client_with_key(toolbox, key);
        if (client == nullptr) continue;
        // The map goes by window handle, not by client key, so a client whose key changes at login
        // keeps its open preview as long as the new key wants one.
        const auto entry = m.preview_windows.find(client->hwnd);
        if (entry != m.preview_windows.end() && entry->second) continue;
        const bool current = m.current_client && *m.current_client == client->hwnd;
        auto opened =
            client_preview::open_client_preview(toolbox, ClientWindow(*client), current, ws::effective_drag(p, key),
                                                ws::client_display_name(p.notes, key), valid_saved_layout(p, key));
        // One failure does not stop the others. No entry is stored, so the next call tries this
        // client again.
        if (!opened) {
            toolbox::report_toolbox_error(toolbox, opened.error());
            continue;
        }
        m.preview_windows[client->hwnd] = *opened;
    }
}

}  // namespace

void open_client_previews(Toolbox& toolbox) {
    auto& m = toolbox.multibox;
    const auto keys = listed_clients(toolbox);
    if (m.demo_mode) {
        demo_branch(toolbox);
    } else {
        live_branch(toolbox, keys);
    }
    // Visibility. A remembered window that has gone is reported once and forgotten.
    auto visibility = [&](auto& windows) {
        // The two maps differ in key type, a window handle in one and a demo index in the other,
        // so it is taken from the map passed in. Erasing waits until the loop is over.
        std::vector<typename std::decay_t<decltype(windows)>::key_type> gone;
        for (const auto& [key, window] : windows) {
            if (auto done = set_preview_window_visible(window, m.previews_hidden); !done) {
                toolbox::report_toolbox_error(toolbox, done.error());
                gone.push_back(key);
            }
        }
        for (const auto& key : gone) windows.erase(key);
    };
    visibility(m.preview_windows);
    visibility(m.demo_preview_windows);
    toolbox.notify();
}

}  // namespace tavrik::ui::toolbox_shortcuts
