/*
 * Finds the path of the program a process runs by reading its directory under the given proc root.
 * The kernel's executable link is tried first; when it names a Wine loader or cannot be read, the
 * first command-line argument stands in for it. Failures tell a process that is not there
 * (CannotOpen) from one that is there but gives no name (CannotRead).
 */
#include "platform/x11/process_image.h"

#include <array>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/error.h"

namespace tavrik::platform::x11 {

using tools::clients::ProcessImageError;

namespace {

std::string file_name_of(std::string_view path) {
    const auto cut = path.find_last_of('/');
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// The first NUL-terminated piece of /proc/<pid>/cmdline.
std::optional<std::string> first_argument(const std::filesystem::path& dir) {
    std::ifstream in(dir / "cmdline", std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes;
    char c = 0;
    while (bytes.size() < 32768 && in.get(c) && c != '\0') bytes.push_back(c);
    if (bytes.empty()) return std::nullopt;
    return bytes;
}

}  // namespace

bool is_wine_loader(std::string_view file_name) {
    static constexpr std::array<std::string_view, 6> kLoaders = {
        "wine", "wine64", "wine-preloader", "wine64-preloader", "wine-preloader64", "wineloader"};
    for (std::string_view loader : kLoaders) {
        if (file_name == loader) return true;
    }
    return false;
}

std::expected<std::string, ProcessImageError> process_image(std::uint32_t pid, const std::filesystem::path& proc_root) {
    const std::filesystem::path dir = proc_root / std::to_string(pid);
    std::error_code ec;
    // Pid 0 skips the disk check, leaves ec clear and is reported as ESRCH.
    if (pid == 0 || !std::filesystem::is_directory(dir, ec)) {
        const int code = ec ? ec.value() : ESRCH;
        return std::unexpected(ProcessImageError{ProcessImageError::Kind::CannotOpen, errno_error(code).full_text()});
    }

    std::filesystem::path exe = std::filesystem::read_symlink(dir / "exe", ec);
    if (!ec) {
        std::string path = exe.string();
        // A replaced or removed executable keeps its old path with this mark.
        constexpr std::string_view kDeleted = " (deleted)";
        // The mark must go before the loader check: "wine64 (deleted)" would match no loader name.
        if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
        if (!is_wine_loader(file_name_of(path))) return path;
    }
    // Empty when the link was read but named a loader; the last step then reports ENOENT.
    const std::error_code exe_error = ec;
    // Wine's loader, or a process whose executable link is closed to us.
    if (auto argument = first_argument(dir)) return *argument;
    // The process may have ended since the first check, which also leaves no argument to read.
    if (!std::filesystem::is_directory(dir)) {
        return std::unexpected(ProcessImageError{ProcessImageError::Kind::CannotOpen, errno_error(ESRCH).full_text()});
    }
    const int code = exe_error ? exe_error.value() : ENOENT;
    return std::unexpected(ProcessImageError{ProcessImageError::Kind::CannotRead, errno_error(code).full_text()});
}

}  // namespace tavrik::platform::x11
