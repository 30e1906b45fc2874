#include "tools/local_warning/stored_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <system_error>

#include "core/files.h"
#include "core/log.h"

namespace tavrik::tools::local_warning {

namespace {

// Moves `from` to `to` unless `to` exists: 0, or the errno (EEXIST when taken).
int move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the flag: a second name that cannot replace, then the first goes.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    if (::unlink(from.c_str()) != 0) {
        const int code = errno;
        ::unlink(to.c_str());
        return code;
    }
    return 0;
}

}  // namespace

StoredText read_stored_file(const std::filesystem::path& path) {
    // Through the links a user may keep at the file's place; a link to nothing is no file.
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (status.type() == std::filesystem::file_type::not_found) return {};
    auto bytes = files::read_file_through_links(path, 16u << 20);
    if (!bytes) return {StoredText::State::Unreadable, {}};
    return {StoredText::State::Read, std::move(*bytes)};
}

std::optional<std::filesystem::path> keep_aside(const std::filesystem::path& path, std::string_view reason,
                                                const Clock& clock) {
    // The file moves, not a link to it: the links stay and the next save gives them a new file.
    const auto followed = files::follow_links(path);
    if (!followed) {
        log::warn(kLogTarget, "could not keep broken settings file aside",
                  {{"path", path.string()}, {"error", followed.error().full_text()}, {"reason", std::string(reason)}});
        return std::nullopt;
    }
    const std::filesystem::path& file = *followed;
    const std::time_t seconds = std::chrono::system_clock::to_time_t(clock.now());
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, ".bad-%Y%m%d-%H%M%S", &utc);
    // An earlier copy set aside within the same second keeps its name: this one takes
    // the first free "-2", "-3", … after the stamp.
    std::filesystem::path aside;
    int code = EEXIST;
    for (int n = 1; n <= kMaxAsideCopies && code == EEXIST; ++n) {
        aside = file;
        aside += stamp;
        if (n > 1) aside += "-" + std::to_string(n);
        code = move_no_replace(file, aside);
    }
    if (code != 0) {
        log::warn(kLogTarget, "could not keep broken settings file aside",
                  {{"path", file.string()}, {"error", errno_error(code).full_text()}, {"reason", std::string(reason)}});
        return std::nullopt;
    }
    log::warn(kLogTarget, "broken settings file kept aside, defaults in use",
              {{"path", file.string()}, {"kept", aside.string()}, {"reason", std::string(reason)}});
    return aside;
}

}  // namespace tavrik::tools::local_warning
