/*
 * Simulates global hotkeys in memory. Registrations map an id to a combination, and press and
 * release look the id up, track which ids are down and queue events for take_event. Each queued
 * event is followed by notify_events_waiting, so a receiver that reads at once finds it.
 */
#include "platform/fake/fake_hotkeys.h"

#include <algorithm>

namespace tavrik::platform::fake {

Result<> FakeHotkeyFacility::register_hotkey(std::uint32_t id, const Hotkey& hotkey) {
    if (!is_known_key_code(hotkey.code) || lacking_.contains(hotkey.code)) {
        return fail(Error("Unknown VKCode for " + hotkey.code).with_cause(ErrorCause::UnknownKey));
    }
    // Neither an id nor a combination may be registered twice, so id_of has at most one match.
    if (registered_.contains(id) || id_of(hotkey)) return fail("HotKey already registered: " + hotkey_text(hotkey));
    // Unlike the clash above, this one carries the HotkeyTaken cause, which lets callers tell the
    // two apart.
    if (std::ranges::find(held_elsewhere_, hotkey) != held_elsewhere_.end()) {
        return fail(Error("HotKey already registered: " + hotkey_text(hotkey)).with_cause(ErrorCause::HotkeyTaken));
    }
    registered_.emplace(id, hotkey);
    calls_.push_back("+" + std::to_string(id));
    return {};
}

Result<> FakeHotkeyFacility::unregister_hotkey(std::uint32_t id) {
    auto it = registered_.find(id);
    if (it == registered_.end()) return fail("Failed to unregister hotkey: id " + std::to_string(id));
    if (refuse_unregister_.contains(id)) return fail("Failed to unregister hotkey: " + hotkey_text(it->second));
    registered_.erase(it);
    // Without this, an id registered again would still count as down and its first press would be
    // swallowed. Events already queued for the id stay in the queue.
    held_.erase(id);
    calls_.push_back("-" + std::to_string(id));
    return {};
}

std::optional<HotkeyEvent> FakeHotkeyFacility::take_event() {
    if (queue_.empty()) return std::nullopt;
    HotkeyEvent event = queue_.front();
    queue_.pop_front();
    return event;
}

void FakeHotkeyFacility::hold_elsewhere(const Hotkey& hotkey) { held_elsewhere_.push_back(hotkey); }

void FakeHotkeyFacility::refuse_unregister(std::uint32_t id) { refuse_unregister_.insert(id); }

std::optional<std::uint32_t> FakeHotkeyFacility::id_of(const Hotkey& hotkey) const {
    for (const auto& [id, registered] : registered_) {
        if (registered == hotkey) return id;
    }
    return std::nullopt;
}

void FakeHotkeyFacility::press(const Hotkey& hotkey) {
    const auto id = id_of(hotkey);
    // insert reports whether the id was newly added, so a repeated press queues nothing until a
    // release.
    if (id && held_.insert(*id).second) {
        queue_.push_back({*id, true});
        notify_events_waiting();
    }
}

void FakeHotkeyFacility::release(const Hotkey& hotkey) {
    const auto id = id_of(hotkey);
    if (id && held_.erase(*id) > 0) {
        queue_.push_back({*id, false});
        notify_events_waiting();
    }
}

// Bypasses the registrations and held_, so the id may be unknown and a release may come without a
// press.
void FakeHotkeyFacility::push_event(HotkeyEvent event) {
    queue_.push_back(event);
    notify_events_waiting();
}

}  // namespace tavrik::platform::fake
