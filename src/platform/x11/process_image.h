#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "platform/window_system.h"

// The executable of a process, from /proc. Under Wine the kernel's executable is
// the loader, and the Windows program's path is the first argument of the
// command line; that path is used then.
namespace tavrik::platform::x11 {

std::expected<std::string, tools::clients::ProcessImageError> process_image(
    std::uint32_t pid, const std::filesystem::path& proc_root = "/proc");

// Whether an executable's file name is a Wine loader.
bool is_wine_loader(std::string_view file_name);

}  // namespace tavrik::platform::x11
