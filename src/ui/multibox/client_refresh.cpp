/*
 * Carries window-shortcut settings across a client-list refresh in two steps. migrate_client_keys
 * matches the incoming clients against the list the toolbox still holds and moves settings from
 * old keys to new ones, in memory only. settle_client_shortcuts then works on the new list: it
 * ends a recording that a key change spoiled, or fills in cycle places and hotkeys, and does the
 * commit. The bool from the first step has to reach the second, or migrated settings go
 * uncommitted when nothing else changed.
 */
#include "ui/multibox/client_refresh.h"

#include <algorithm>
#include <string>

#include "tools/window_shortcuts/hotkey_text.h"
#include "tools/window_shortcuts/shortcut_ops.h"
#include "ui/multibox/shortcut_settings.h"
#include "ui/toolbox/helpers.h"

namespace tavrik::ui::toolbox_shortcuts {

namespace ws = tools::window_shortcuts;
using tools::clients::client_key;

namespace {

// The key is the title itself: "EVE - " and a name, not the fallback of a client at
// character selection.
bool has_name(const ClientWindow& client) { return client_key(client) == client.title; }

}  // namespace

bool migrate_client_keys(Toolbox& toolbox, const std::vector<ClientWindow>& clients) {
    auto& m = toolbox.multibox;
    auto& p = m.window_shortcuts;
    bool changed = false;
    for (const auto& client : clients) {
        // Handle and process id must both match, because the system can reuse a window handle for
        // another process.
        const auto old = std::find_if(m.clients.begin(), m.clients.end(), [&](const ClientWindow& c) {
            return c.hwnd == client.hwnd && c.pid == client.pid;
        });
        if (old == m.clients.end()) continue;
        const std::string from = client_key(*old);
        const std::string to = client_key(client);
        if (from == to) continue;
        changed = true;
        // The layout is copied, so the old key keeps its own, and a layout the new key already has
        // wins.
        if (p.layouts.contains(from) && !p.layouts.contains(to)) p.layouts[to] = p.layouts.at(from);
        if (const auto options = p.options.find(from); options != p.options.end()) {
            const ws::ClientOptions before = options->second;
            const auto existing = p.options.find(to);
            // Only preview and drag follow the window; the other options of an already known
            // character stay as they were.
            ws::ClientOptions moved = existing == p.options.end() ? before : existing->second;
            moved.preview = before.preview;
            moved.allow_drag = before.allow_drag;
            p.options[to] = moved;
        }
        // A named old key is a real character, which keeps its hotkey, options and cycle place for
        // later.
        if (has_name(*old)) continue;
        // A client at character selection hands its hotkey and cycle place to its character.
        if (const auto binding = p.clients.find(from); binding != p.clients.end()) {
            std::string text = binding->second;
            p.clients.erase(binding);
            p.clients.try_emplace(to, std::move(text));
        }
        p.options.erase(from);
        // Renaming in place must not list a character twice: with order [F, A, B], F becoming C
        // gives [C, A, B], but F becoming A gives [A, B].
        if (std::find(p.order.begin(), p.order.end(), to) == p.order.end()) {
            std::replace(p.order.begin(), p.order.end(), from, to);
        } else {
            std::erase(p.order, from);
        }
    }
    return changed;
}

void settle_client_shortcuts(Toolbox& toolbox, bool keys_changed) {
    auto& m = toolbox.multibox;
    auto& p = m.window_shortcuts;
    if (m.recording_shortcut) {
        if (!keys_changed) return;
        m.recording_shortcut.reset();
        toolbox::queue_toolbox_notification(toolbox, ToastKind::Info,
                                            QStringLiteral("游戏窗口已更新，已取消快捷键录制"));
        commit_shortcut_settings(toolbox, CommitSource::Refresh);
        return;
    }
    bool changed = keys_changed;
    const auto keys = listed_clients(toolbox);
    for (std::size_t position = 0; position < keys.size(); ++position) {
        const std::string& key = keys[position];
        if (std::find(p.order.begin(), p.order.end(), key) == p.order.end()) {
            p.order.push_back(key);
            changed = true;
        }
        if (p.clients.contains(key)) continue;
        // A client at character selection gets no entry: its empty text would pass to the
        // character at login and keep the character from its default.
        const ClientWindow* client = client_with_key(toolbox, key);
        if (client == nullptr || !has_name(*client)) continue;
        // The third listed client (position 2) is offered Ctrl+Alt+3. From the tenth on the text
        // is empty but still stored, so the client counts as settled and gets no default later.
        std::string candidate = position < 9 ? "Ctrl+Alt+" + std::to_string(position + 1) : std::string();
        if (!candidate.empty()) {
            // Collected afresh for each client, since an earlier turn of this loop may just have
            // bound a hotkey.
            if (const auto used = ws::collect_used_hotkeys(p)) {
                const auto id = ws::hotkey_identity(ws::parse_hotkey(candidate).value());
                if (used->contains(id)) candidate.clear();
            }
        }
        p.clients[key] = std::move(candidate);
        changed = true;
    }
    if (changed) commit_shortcut_settings(toolbox, CommitSource::Refresh);
}

}  // namespace tavrik::ui::toolbox_shortcuts
