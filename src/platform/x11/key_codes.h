#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The X keysym of each key code name the hotkeys accept (W3C UI Events code values).
namespace tavrik::platform::x11 {

std::optional<std::uint32_t> keysym_for_code(std::string_view code);

}  // namespace tavrik::platform::x11
