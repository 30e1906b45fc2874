#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

// The system-wide hotkey facility: registers key combinations by id and delivers
// one event per press and one per release of a registered combination (held keys
// do not repeat) into a queue that the UI thread drains without waiting.
namespace tavrik::platform {

enum HotkeyModifier : std::uint8_t {
    kShift = 1,
    kControl = 2,
    kAlt = 4,
    kSuper = 8,
};

// A key combination: modifiers and the key's code name as in the W3C UI Events
// KeyboardEvent code values ("KeyA", "Digit1", "F5", "ArrowRight", "Space",
// "Numpad1", "NumpadAdd", "AudioVolumeUp", "MediaPlayPause", ...).
struct Hotkey {
    std::uint8_t modifiers = 0;
    std::string code;

    bool operator==(const Hotkey&) const = default;
};

// The canonical text: "shift+", "control+", "alt+", "super+" as present, in that
// order, then the code, as in "control+alt+ArrowRight".
std::string hotkey_text(const Hotkey& hotkey);

// Whether the facility knows the key code.
bool is_known_key_code(std::string_view code);

struct HotkeyEvent {
    std::uint32_t id = 0;
    bool pressed = false;

    bool operator==(const HotkeyEvent&) const = default;
};

class HotkeyFacility {
public:
    virtual ~HotkeyFacility() = default;

    // Fails with "HotKey already registered: <hotkey>" when another program (or
    // this facility under another id) holds the combination (the cause HotkeyTaken
    // for another program), and with "Unknown VKCode for <code>" (UnknownKey) when
    // the key has no key code here. A failed
    // registration leaves nothing registered for that id.
    virtual Result<> register_hotkey(std::uint32_t id, const Hotkey& hotkey) = 0;
    // Fails with "Failed to unregister hotkey: <hotkey>" when the id is not registered.
    virtual Result<> unregister_hotkey(std::uint32_t id) = 0;
    // The oldest pending event, without waiting.
    virtual std::optional<HotkeyEvent> take_event() = 0;

    // Called on the UI thread whenever new events were queued, so that the receiver can
    // take them at once instead of at its next poll.
    void on_events_waiting(std::function<void()> callback) { events_waiting_ = std::move(callback); }

protected:
    void notify_events_waiting() {
        if (events_waiting_) events_waiting_();
    }

private:
    std::function<void()> events_waiting_;
};

}  // namespace tavrik::platform
