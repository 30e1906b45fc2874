#include "tools/local_warning/stored_file.h"

#include <chrono>
#include <ctime>
#include <system_error>

#include "core/files.h"
#include "core/log.h"

namespace tavrik::tools::local_warning {

StoredText read_stored_file(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (status.type() == std::filesystem::file_type::not_found) return {};
    auto bytes = files::read_file(path, 16u << 20);
    if (!bytes) return {StoredText::State::Unreadable, {}};
    return {StoredText::State::Read, std::move(*bytes)};
}

std::optional<std::filesystem::path> keep_aside(const std::filesystem::path& path, std::string_view reason,
                                                const Clock& clock) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(clock.now());
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, ".bad-%Y%m%d-%H%M%S", &utc);
    std::filesystem::path aside = path;
    aside += stamp;
    std::error_code ec;
    std::filesystem::rename(path, aside, ec);
    if (ec) {
        log::warn(kLogTarget, "could not keep broken settings file aside",
                  {{"path", path.string()}, {"error", ec.message()}, {"reason", std::string(reason)}});
        return std::nullopt;
    }
    log::warn(kLogTarget, "broken settings file kept aside, defaults in use",
              {{"path", path.string()}, {"kept", aside.string()}, {"reason", std::string(reason)}});
    return aside;
}

}  // namespace tavrik::tools::local_warning
