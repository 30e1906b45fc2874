#pragma once

namespace tavrik {

// The version of this build; the health check of a new installation compares against it.
inline constexpr const char* kProgramVersion = "1.0.0";
// The product name: main window title, tray tooltip and part of the tray's show item.
inline constexpr const char* kProductName = "Vessik百宝箱";
inline constexpr const char* kProductNameEnglish = "Vessik Toolbox";

}  // namespace tavrik
