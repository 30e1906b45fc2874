#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// The six simulated game clients of demo mode.
namespace tavrik::ui::client_preview_demo {

struct DemoClient {
    std::string_view name;  // the character
    std::string_view ship;
    std::string_view system;
    std::string_view activity;
    std::uint32_t accent;  // 0xRRGGBB
};

inline constexpr std::array<DemoClient, 6> kDemoClients = {{
    {"Doriel Aegis", "Paladin", "Amarr", "战斗中", 0xD4A85B},
    {"Doriel Nexus", "Charon", "Jita", "停靠中", 0x70A9CA},
    {"Doriel Nova 501", "Hulk", "Vylade", "采矿中", 0x79B7A8},
    {"Doriel Nova 502", "Hulk", "Vylade", "采矿中", 0x9CBAA0},
    {"Doriel Nova 601", "Orca", "Vylade", "舰队增效", 0x83A7D1},
    {"Doriel Nova 602", "Helios", "Dodixie", "跃迁中", 0xA4A0CE},
}};

// "EVE - <name>": the demo client's key in the window-shortcut settings.
inline std::string demo_key(std::size_t index) { return "EVE - " + std::string(kDemoClients[index].name); }

}  // namespace tavrik::ui::client_preview_demo
