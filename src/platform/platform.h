#pragma once

#include <memory>

#include "core/error.h"
#include "platform/audio.h"
#include "platform/hotkeys.h"
#include "platform/thumbnails.h"
#include "tools/clients/window_system.h"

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

}  // namespace tavrik::platform
