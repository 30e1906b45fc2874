/*
 * Turns global key combinations into a queue of press and release events over an X connection of
 * its own. Creation reads the keyboard map to learn which bits the modifiers set, and those masks
 * then shape both the grabs and the reading of events. Registering resolves a key to a keycode and
 * grabs it on the root window; later key events are matched against the stored grabs by keycode
 * and modifiers. The set of held ids links a press to its release and drops repeats. Events are
 * read when the socket has data and again before one is taken.
 */
#include "platform/x11/x11_hotkeys.h"

// The XKB header names a field "explicit", a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <algorithm>

#include "platform/x11/key_codes.h"

namespace tavrik::platform::x11 {

namespace {

constexpr std::uint32_t kNumLockKeysym = 0xff7f;
constexpr std::uint32_t kAltLeftKeysym = 0xffe9;
constexpr std::uint32_t kAltRightKeysym = 0xffea;
constexpr std::uint32_t kMetaLeftKeysym = 0xffe7;
constexpr std::uint32_t kSuperLeftKeysym = 0xffeb;
constexpr std::uint32_t kSuperRightKeysym = 0xffec;

}  // namespace

Result<std::unique_ptr<X11HotkeyFacility>> X11HotkeyFacility::create() {
    auto connection = Connection::open();
    if (!connection) return fail(connection.error());
    std::unique_ptr<X11HotkeyFacility> facility(new X11HotkeyFacility(std::move(*connection)));
    xcb_connection_t* x = facility->connection_->get();

    facility->symbols_ = xcb_key_symbols_alloc(x);
    if (!facility->symbols_) return fail("无法读取键盘映射");

    // Which modifier bits NumLock, Alt and Super set on this keyboard map.
    Reply<xcb_get_modifier_mapping_reply_t> mapping(
        xcb_get_modifier_mapping_reply(x, xcb_get_modifier_mapping(x), nullptr));
    if (mapping) {
        facility->num_lock_mask_ = facility->modifier_of(*mapping, {kNumLockKeysym});
        facility->alt_mask_ = facility->modifier_of(*mapping, {kAltLeftKeysym, kAltRightKeysym, kMetaLeftKeysym});
        facility->super_mask_ = facility->modifier_of(*mapping, {kSuperLeftKeysym, kSuperRightKeysym});
    }
    // A failed mapping request, or an Alt key bound to no modifier, leaves 0 here. A zero mask
    // would drop Alt from the combination and grab the key without it.
    if (facility->alt_mask_ == 0) facility->alt_mask_ = XCB_MOD_MASK_1;
    // If Super shared NumLock's bit, process_events would strip it with the lock bits and the grab
    // could never match.
    if (facility->super_mask_ == 0 || facility->super_mask_ == facility->num_lock_mask_) {
        facility->super_mask_ = XCB_MOD_MASK_4;
    }

    // Held keys send no repeated release and press pairs to this connection.
    Reply<xcb_xkb_use_extension_reply_t> xkb(xcb_xkb_use_extension_reply(x, xcb_xkb_use_extension(x, 1, 0), nullptr));
    // Without this flag a held key arrives as release and press pairs, which held_ cannot tell
    // from real ones.
    if (xkb && xkb->supported) {
        Reply<xcb_xkb_per_client_flags_reply_t> flags(xcb_xkb_per_client_flags_reply(
            x,
            xcb_xkb_per_client_flags(x, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT,
                                     XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0, 0, 0),
            nullptr));
        facility->detectable_auto_repeat_ =
            flags && (flags->value & XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT) != 0;
    }
    return facility;
}

X11HotkeyFacility::X11HotkeyFacility(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {
    notifier_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(connection_->get()), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { process_events(); });
}

X11HotkeyFacility::~X11HotkeyFacility() {
    // Goes first, so no event callback runs while the grabs are taken down. The symbol table is
    // freed in the body because it depends on the connection, which closes later as a member.
    notifier_.reset();
    for (const auto& [id, grab] : grabs_) ungrab(grab);
    xcb_flush(connection_->get());
    if (symbols_) xcb_key_symbols_free(symbols_);
}

// Searches the map as eight rows of keycodes_per_modifier entries, Shift first. With four entries
// per row, a match at index 13 lies in row 3, so the result is 1 << 3 = 8, the Mod1 bit. A keysym
// found in no row lets the next one be tried. The keycode list is owned here and freed on both
// ways out.
std::uint16_t X11HotkeyFacility::modifier_of(const xcb_get_modifier_mapping_reply_t& mapping,
                                             std::initializer_list<std::uint32_t> keysyms) const {
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(&mapping);
    const int per = mapping.keycodes_per_modifier;
    for (const std::uint32_t keysym : keysyms) {
        xcb_keycode_t* keycodes = xcb_key_symbols_get_keycode(symbols_, keysym);
        if (!keycodes) continue;
        for (int modifier = 0; modifier < 8; ++modifier) {
            for (int i = 0; i < per; ++i) {
                for (const xcb_keycode_t* k = keycodes; *k != XCB_NO_SYMBOL; ++k) {
                    if (codes[modifier * per + i] == *k) {
                        std::free(keycodes);
                        return std::uint16_t(1u << modifier);
                    }
                }
            }
        }
        std::free(keycodes);
    }
    return 0;
}

std::uint16_t X11HotkeyFacility::x_modifiers(std::uint8_t modifiers) const {
    std::uint16_t mask = 0;
    if (modifiers & kShift) mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers & kControl) mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & kAlt) mask |= alt_mask_;
    if (modifiers & kSuper) mask |= super_mask_;
    return mask;
}

// X matches a grab on the exact modifier state, locks included, so a single grab would stop
// working once CapsLock is on. With NumLock on bit 16 the variants are 0, 2, 16 and 18; without a
// NumLock bit two are enough.
std::vector<std::uint16_t> X11HotkeyFacility::lock_variants() const {
    std::vector<std::uint16_t> variants = {0, XCB_MOD_MASK_LOCK};
    if (num_lock_mask_ != 0) {
        variants.push_back(num_lock_mask_);
        variants.push_back(std::uint16_t(num_lock_mask_ | XCB_MOD_MASK_LOCK));
    }
    return variants;
}

// Walks the same variants as registration, so the masks must not change while grabs exist. The
// caller flushes.
void X11HotkeyFacility::ungrab(const Grab& grab) {
    for (const std::uint16_t variant : lock_variants()) {
        xcb_ungrab_key(connection_->get(), grab.keycode, connection_->root(), std::uint16_t(grab.modifiers | variant));
    }
}

Result<> X11HotkeyFacility::register_hotkey(std::uint32_t id, const Hotkey& hotkey) {
    const std::string text = hotkey_text(hotkey);
    const auto keysym = keysym_for_code(hotkey.code);
    const auto unknown = [&hotkey] {
        return fail(Error("Unknown VKCode for " + hotkey.code).with_cause(ErrorCause::UnknownKey));
    };
    if (!keysym) return unknown();
    xcb_keycode_t* keycodes = xcb_key_symbols_get_keycode(symbols_, *keysym);
    const xcb_keycode_t keycode = keycodes ? keycodes[0] : XCB_NO_SYMBOL;
    std::free(keycodes);
    if (keycode == XCB_NO_SYMBOL) return unknown();

    const Grab grab{hotkey, keycode, x_modifiers(hotkey.modifiers)};
    if (grabs_.contains(id)) return fail("HotKey already registered: " + text);
    // The server would not refuse this, since a client may grab its own combination again. One of
    // the two ids would then get no presses, as process_events stops at the first match.
    for (const auto& [other_id, other] : grabs_) {
        if (other.keycode == grab.keycode && other.modifiers == grab.modifiers) {
            return fail("HotKey already registered: " + text);
        }
    }

    // Every lock state, all or nothing: a combination that another program holds
    // in any of them leaves none of ours behind.
    xcb_connection_t* x = connection_->get();
    // The requests all go out before an answer is awaited, so up to four grabs cost about one
    // round trip.
    std::vector<std::pair<std::uint16_t, xcb_void_cookie_t>> cookies;
    for (const std::uint16_t variant : lock_variants()) {
        const std::uint16_t modifiers = std::uint16_t(grab.modifiers | variant);
        cookies.emplace_back(modifiers, xcb_grab_key_checked(x, 1, connection_->root(), modifiers, keycode,
                                                             XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    }
    std::vector<std::uint16_t> granted;
    bool refused = false;
    for (const auto& [modifiers, cookie] : cookies) {
        if (connection_->check(cookie) == 0) {
            granted.push_back(modifiers);
        } else {
            refused = true;
        }
    }
    if (refused) {
        for (const std::uint16_t modifiers : granted) xcb_ungrab_key(x, keycode, connection_->root(), modifiers);
        xcb_flush(x);
        return fail(Error("HotKey already registered: " + text).with_cause(ErrorCause::HotkeyTaken));
    }
    grabs_.emplace(id, grab);
    return {};
}

Result<> X11HotkeyFacility::unregister_hotkey(std::uint32_t id) {
    auto it = grabs_.find(id);
    if (it == grabs_.end()) return fail("Failed to unregister hotkey: id " + std::to_string(id));
    ungrab(it->second);
    xcb_flush(connection_->get());
    // Forgetting the hold lets the id be pressed anew if it is registered again. No release event
    // is queued for a key still down.
    held_.erase(id);
    grabs_.erase(it);
    if (connection_->broken()) return fail("Failed to unregister hotkey: " + hotkey_text(it->second.hotkey));
    return {};
}

std::optional<HotkeyEvent> X11HotkeyFacility::take_event() {
    // A round trip, such as the one in register_hotkey, can move events into the library's own
    // queue without waking the notifier, so they are looked for here too.
    process_events();
    if (queue_.empty()) return std::nullopt;
    HotkeyEvent event = queue_.front();
    queue_.pop_front();
    return event;
}

void X11HotkeyFacility::process_events() {
    const std::size_t queued = queue_.size();
    const std::uint16_t lock_mask = std::uint16_t(XCB_MOD_MASK_LOCK | num_lock_mask_);
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_->get())) {
        // The top bit marks an event sent by another client and is not part of the type.
        const std::uint8_t type = event->response_type & 0x7F;
        if (type == XCB_KEY_PRESS) {
            const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event);
            const std::uint16_t used =
                std::uint16_t(XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | alt_mask_ | super_mask_);
            // For Ctrl+Alt with both locks on, a state of 4 + 8 + 2 + 16 = 30 becomes 12, the
            // value stored in the grab when Alt is Mod1. Mouse button bits fall away too.
            const std::uint16_t modifiers = std::uint16_t(press->state & used & ~lock_mask);
            for (const auto& [id, grab] : grabs_) {
                if (grab.keycode != press->detail || grab.modifiers != modifiers) continue;
                // A key held down acts once.
                if (held_.insert(id).second) queue_.push_back({id, true});
                break;
            }
        } else if (type == XCB_KEY_RELEASE) {
            // The modifiers may be let go first: the key alone ends the hold.
            const auto* release = reinterpret_cast<const xcb_key_release_event_t*>(event);
            // No break here: ids that share the key under different modifiers may be held
            // together, and one release ends them all.
            for (const auto& [id, grab] : grabs_) {
                if (grab.keycode == release->detail && held_.erase(id) > 0) queue_.push_back({id, false});
            }
        }
        std::free(event);
    }
    // One notice per batch, and none when reading added nothing.
    if (queue_.size() > queued) notify_events_waiting();
}

}  // namespace tavrik::platform::x11
