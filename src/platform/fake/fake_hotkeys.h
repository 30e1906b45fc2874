#pragma once

#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/hotkeys.h"

// Hotkeys without a display, for tests and the demo mode: registrations are
// kept in memory, combinations can be marked as held by another program, and
// key presses are played in by hand.
namespace tavrik::platform::fake {

class FakeHotkeyFacility final : public HotkeyFacility {
public:
    Result<> register_hotkey(std::uint32_t id, const Hotkey& hotkey) override;
    Result<> unregister_hotkey(std::uint32_t id) override;
    std::optional<HotkeyEvent> take_event() override;

    // Another program holds the combination: registering it fails.
    void hold_elsewhere(const Hotkey& hotkey);
    // The keyboard has no key with this code: registering it fails as for an unknown key.
    void lack_key(std::string code) { lacking_.insert(std::move(code)); }
    // Unregistering this id fails (the registration stays).
    void refuse_unregister(std::uint32_t id);
    // The user presses or lets go of a combination; a press while it is held
    // and keys that are not registered deliver nothing, as on a real desktop.
    void press(const Hotkey& hotkey);
    void release(const Hotkey& hotkey);
    // An event as it is, for testing what the receiver does with odd sequences.
    void push_event(HotkeyEvent event);

    const std::map<std::uint32_t, Hotkey>& registered() const { return registered_; }
    // Every successful register and unregister, in order: "+<id>" and "-<id>".
    const std::vector<std::string>& calls() const { return calls_; }

private:
    std::optional<std::uint32_t> id_of(const Hotkey& hotkey) const;

    std::map<std::uint32_t, Hotkey> registered_;
    std::vector<Hotkey> held_elsewhere_;
    std::set<std::string> lacking_;
    std::set<std::uint32_t> refuse_unregister_;
    std::set<std::uint32_t> held_;
    std::deque<HotkeyEvent> queue_;
    std::vector<std::string> calls_;
};

}  // namespace tavrik::platform::fake
