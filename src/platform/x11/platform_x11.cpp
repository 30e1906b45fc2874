#include "platform/platform.h"
#include "platform/x11/proc_process_list.h"
#include "platform/x11/x11_hotkeys.h"
#include "platform/x11/x11_thumbnails.h"
#include "platform/x11/x11_window_system.h"

namespace tavrik::platform {

std::shared_ptr<tools::clients::WindowSystem> window_system() {
    static const auto system = std::make_shared<x11::X11WindowSystem>();
    return system;
}

Result<std::unique_ptr<ThumbnailHost>> create_thumbnail_host() {
    auto host = x11::X11ThumbnailHost::create({});
    if (!host) return fail(host.error());
    return std::unique_ptr<ThumbnailHost>(std::move(*host));
}

Result<std::unique_ptr<HotkeyFacility>> create_hotkey_facility() {
    auto facility = x11::X11HotkeyFacility::create();
    if (!facility) return fail(facility.error());
    return std::unique_ptr<HotkeyFacility>(std::move(*facility));
}

std::shared_ptr<ProcessList> process_list() {
    static const auto list = std::make_shared<x11::ProcProcessList>();
    return list;
}

}  // namespace tavrik::platform
