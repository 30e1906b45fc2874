#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/error.h"
#include "platform/audio.h"
#include "platform/hotkeys.h"
#include "platform/preview_windows.h"
#include "platform/process_list.h"
#include "platform/thumbnails.h"
#include "platform/window_system.h"

// The platform facilities of this build (the X11 layer on Linux).
namespace tavrik::platform {

// The process-wide window system; it connects to the display on first use.
std::shared_ptr<tools::clients::WindowSystem> window_system();

// The process-wide sound output; its thread starts with the first sound. Take it
// first on the UI thread at start-up (it sets the media backend in the environment),
// and shut it down at quit, before the application object goes.
std::shared_ptr<AudioOutput> audio_output();

// A thumbnail host on its own display connection, driven by the UI thread's
// event loop (create and use it on the UI thread).
Result<std::unique_ptr<ThumbnailHost>> create_thumbnail_host();

// A hotkey facility on its own display connection; its events are read on the
// UI thread's event loop (create and use it on the UI thread).
Result<std::unique_ptr<HotkeyFacility>> create_hotkey_facility();

// The machine's process list (from /proc); safe to use from any thread.
std::shared_ptr<ProcessList> process_list();
// The lower-case name of the key that a key code gives without Shift or any other
// modifier ("a", "1", "f1", "right", "escape", "-"), on the UI toolkit's display
// connection; nullopt where that is unknown (no X11, a key without a name here).
std::optional<std::string> unshifted_key_name(std::uint32_t native_scan_code);

// The preview windows' part of the window system, on the UI toolkit's own display
// connection (create and use it on the UI thread, after the application exists).
Result<std::shared_ptr<PreviewWindowSystem>> create_preview_window_system();

}  // namespace tavrik::platform
