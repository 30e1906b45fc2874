#pragma once

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <QSocketNotifier>

#include <deque>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "platform/hotkeys.h"
#include "platform/x11/connection.h"

// Global hotkeys on X11: each combination is grabbed on the root window for
// every NumLock and CapsLock state, held keys do not repeat (XKB detectable
// auto-repeat, and a press while held is dropped), and the presses and releases
// are read on the UI thread's event loop into a queue.
namespace tavrik::platform::x11 {

class X11HotkeyFacility final : public HotkeyFacility {
public:
    static Result<std::unique_ptr<X11HotkeyFacility>> create();
    ~X11HotkeyFacility() override;

    Result<> register_hotkey(std::uint32_t id, const Hotkey& hotkey) override;
    Result<> unregister_hotkey(std::uint32_t id) override;
    std::optional<HotkeyEvent> take_event() override;

    // Reads what the X server has sent (also run by the event loop).
    void process_events();
    bool detectable_auto_repeat() const { return detectable_auto_repeat_; }

private:
    struct Grab {
        Hotkey hotkey;
        xcb_keycode_t keycode = 0;
        std::uint16_t modifiers = 0;
    };
    explicit X11HotkeyFacility(std::unique_ptr<Connection> connection);
    std::vector<std::uint16_t> lock_variants() const;
    // The modifier bit that the first of the keysyms found on the keyboard sets; 0 when none.
    std::uint16_t modifier_of(const xcb_get_modifier_mapping_reply_t& mapping,
                              std::initializer_list<std::uint32_t> keysyms) const;
    std::uint16_t x_modifiers(std::uint8_t modifiers) const;
    void ungrab(const Grab& grab);

    std::unique_ptr<Connection> connection_;
    xcb_key_symbols_t* symbols_ = nullptr;
    std::uint16_t num_lock_mask_ = 0;
    std::uint16_t alt_mask_ = XCB_MOD_MASK_1;
    std::uint16_t super_mask_ = XCB_MOD_MASK_4;
    bool detectable_auto_repeat_ = false;
    std::map<std::uint32_t, Grab> grabs_;
    std::set<std::uint32_t> held_;
    std::deque<HotkeyEvent> queue_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace tavrik::platform::x11
