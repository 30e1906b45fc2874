#pragma once

#include <cstdint>

namespace tavrik::ui {

// The pages of the main window. The values are stored and compared; the sidebar
// shows them in another order.
enum class ToolPage : int {
    LocalWarning = 0,
    Multibox = 1,
    ChatTranslation = 2,
    SettingsSync = 3,
    Settings = 4,
    About = 5,
    ChannelIntel = 6,
};

// The tabs of the settings page.
enum class SettingsTab : std::uint8_t { SoftwareUpdate = 0, ChatTranslation = 1, ChannelIntel = 2 };

}  // namespace tavrik::ui
