#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The X keysym of each key code name the hotkeys accept (W3C UI Events code values).
namespace tavrik::platform::x11 {

std::optional<std::uint32_t> keysym_for_code(std::string_view code);

// The lower-case name of an unshifted keysym ("a", "1", "f1", "right", "escape", "-").
std::optional<std::string> key_name_for_keysym(std::uint32_t keysym);

}  // namespace tavrik::platform::x11
