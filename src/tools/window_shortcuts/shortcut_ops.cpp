/*
 * Works on a Preferences record held by the caller: reads and sets one target's binding, resolves
 * a client's options, reorders the cycle after a drag and builds the table of hotkeys to register.
 * The functions keep no state between calls, and only set_shortcut_binding and move_client_before
 * change the record. A hotkey text is stored as given; it is parsed when collect_used_hotkeys runs
 * it through parse_hotkey and hotkey_identity, where the first invalid or repeated one ends the
 * collection with an error instead of a partial table.
 */
#include "tools/window_shortcuts/shortcut_ops.h"

#include <algorithm>
#include <cmath>

#include "tools/window_shortcuts/hotkey_text.h"

namespace tavrik::tools::window_shortcuts {

namespace {

// A string literal of the key: quotation mark and backslash escaped, control
// characters as escape sequences.
std::string literal(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        // The unsigned copy keeps bytes from 0x80 up out of the control range where char is
        // signed, so UTF-8 text passes through unchanged.
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (u < 0x20 || u == 0x7F) {
                    static constexpr char kHex[] = "0123456789abcdef";
                    out += "\\u{";
                    if (u >= 0x10) out += kHex[u >> 4];
                    out += kHex[u & 0xF];
                    out += '}';
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

}  // namespace

std::string target_text(const ShortcutTarget& target) {
    switch (target.kind) {
        case ShortcutTarget::Kind::Cycle:
            return "Cycle";
        case ShortcutTarget::Kind::Previews:
            return "Previews";
        case ShortcutTarget::Kind::Client:
            return "Client(" + literal(target.client_key) + ")";
    }
    return {};
}

std::string binding_of(const Preferences& preferences, const ShortcutTarget& target) {
    switch (target.kind) {
        case ShortcutTarget::Kind::Cycle:
            return preferences.next;
        case ShortcutTarget::Kind::Previews:
            return preferences.previews;
        case ShortcutTarget::Kind::Client: {
            const auto found = preferences.clients.find(target.client_key);
            return found == preferences.clients.end() ? std::string() : found->second;
        }
    }
    return {};
}

void set_shortcut_binding(Preferences& preferences, const ShortcutTarget& target, std::string text) {
    switch (target.kind) {
        case ShortcutTarget::Kind::Cycle:
            preferences.next = std::move(text);
            break;
        case ShortcutTarget::Kind::Previews:
            preferences.previews = std::move(text);
            break;
        case ShortcutTarget::Kind::Client:
            // Creates the entry when the client has none. An empty text leaves an entry holding
            // "", which collect_used_hotkeys skips.
            preferences.clients[target.client_key] = std::move(text);
            break;
    }
}

void move_client_before(Preferences& preferences, const std::vector<std::string>& listed, const std::string& dragged,
                        const std::string& target) {
    auto& order = preferences.order;
    // A key not yet in the order gets order.size(), past every known position, so the stable sort
    // puts new clients last and keeps their listed sequence.
    auto position = [&order](const std::string& key) {
        const auto found = std::find(order.begin(), order.end(), key);
        return found == order.end() ? order.size() : std::size_t(found - order.begin());
    };
    // Two listed clients may share a key; the key counts once.
    std::vector<std::string> sorted;
    for (const std::string& key : listed) {
        if (std::find(sorted.begin(), sorted.end(), key) == sorted.end()) sorted.push_back(key);
    }
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](const std::string& a, const std::string& b) { return position(a) < position(b); });
    if (dragged == target) return;
    const auto from = std::find(sorted.begin(), sorted.end(), dragged);
    const auto to = std::find(sorted.begin(), sorted.end(), target);
    if (from == sorted.end() || to == sorted.end()) return;
    // Taken before the erase, which invalidates `to` and moves later keys down by one. The dragged
    // key ends at the target's old index: from A, B, C, dropping A on C gives B, C, A, while
    // dropping C on A gives C, A, B.
    const std::size_t to_index = std::size_t(to - sorted.begin());
    std::string moving = *from;
    sorted.erase(from);
    sorted.insert(sorted.begin() + std::ptrdiff_t(std::min(to_index, sorted.size())), std::move(moving));

    // Entries of listed clients take the new sequence in their places; the others stay.
    // Surplus entries of a key listed once but held more than once are dropped.
    std::vector<std::string> rebuilt;
    // With order X, A, B and the listed keys A, B, D, dropping B on A makes `sorted` B, A, D. X
    // keeps its place, the entries of A and B become B and A, and D, having no entry yet, is
    // appended by the loop below.
    std::size_t next = 0;
    for (const std::string& entry : order) {
        if (std::find(listed.begin(), listed.end(), entry) == listed.end()) {
            rebuilt.push_back(entry);
        } else if (next < sorted.size()) {
            rebuilt.push_back(sorted[next++]);
        }
    }
    for (; next < sorted.size(); ++next) rebuilt.push_back(sorted[next]);
    order = std::move(rebuilt);
}

Result<HotkeyTable> collect_used_hotkeys(const Preferences& preferences) {
    HotkeyTable table;
    auto add = [&table](const std::string& text, ShortcutTarget target) -> Result<> {
        if (text.empty()) return {};
        auto hotkey = parse_hotkey(text);
        // The parser's reason stays out of what the user is shown.
        if (!hotkey) return fail(hotkey.error().message());
        const std::uint32_t id = hotkey_identity(*hotkey);
        // Compared by identity, so two spellings of one combination collide. The check must come
        // before emplace, which would keep the first binding and ignore the second without an
        // error.
        if (table.contains(id)) return fail(std::string(kDuplicateHotkey) + text);
        table.emplace(id, UsedHotkey{std::move(*hotkey), std::move(target)});
        return {};
    };
    for (const auto& [key, text] : preferences.clients) {
        // Skipped before its text is parsed: an invalid text of such a client raises no error, and
        // its combination stays free for another target.
        if (!options_of(preferences, key).switchable) continue;
        if (auto added = add(text, {ShortcutTarget::Kind::Client, key}); !added) return fail(added.error());
    }
    // Added after the clients, so when a client holds the same combination the error carries this
    // text, not the client's.
    if (auto added = add(preferences.next, {ShortcutTarget::Kind::Cycle, {}}); !added) return fail(added.error());
    if (auto added = add(preferences.previews, {ShortcutTarget::Kind::Previews, {}}); !added) {
        return fail(added.error());
    }
    return table;
}

// The bounds are inclusive. The position only has to be finite, so negative coordinates pass.
bool layout_in_range(const PreviewLayout& l) {
    return std::isfinite(l.x) && std::isfinite(l.y) && std::isfinite(l.width) && std::isfinite(l.height) &&
           l.width >= 180 && l.width <= 960 && l.height >= 60 && l.height <= 720;
}

ClientOptions options_of(const Preferences& preferences, const std::string& key) {
    const auto found = preferences.options.find(key);
    return found == preferences.options.end() ? ClientOptions{} : found->second;
}

bool effective_drag(const Preferences& preferences, const std::string& key) {
    const auto found = preferences.options.find(key);
    // Tests whether the option is set, not its value: a client's own false wins over a record-wide
    // true.
    if (found != preferences.options.end() && found->second.allow_drag) return *found->second.allow_drag;
    return preferences.allow_drag;
}

// "EVE - EVE - Ann" gives "Ann"; a key that is nothing but the prefix gives an empty string.
std::string strip_title_prefix(std::string_view key) {
    while (key.starts_with(kTitlePrefix)) key.remove_prefix(kTitlePrefix.size());
    return std::string(key);
}

// The note is looked up under the full key, prefix included; only the shown name is stripped. Key
// "EVE - Ann" with the note "scout" gives "Ann · scout".
std::string client_display_name(const std::map<std::string, std::string>& notes, const std::string& key) {
    std::string name = strip_title_prefix(key);
    const auto note = notes.find(key);
    if (note != notes.end() && !note->second.empty()) return name + " · " + note->second;
    return name;
}

}  // namespace tavrik::tools::window_shortcuts
