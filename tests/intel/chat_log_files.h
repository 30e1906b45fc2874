#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Chat-log files written the way the game writes them: UTF-16LE with a byte-order mark and
// CRLF line ends, a header naming the channel and the listener, then message lines.
namespace tavrik::test {

// The start of the logs the tests write: 2024-01-02 03:04:05 UTC.
inline constexpr std::int64_t kT0 = 1704164645;

// UTF-8 to UTF-16 code units (the test texts are valid UTF-8).
inline std::u16string to_utf16(std::string_view s) {
    std::u16string out;
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::uint32_t cp;
        std::size_t len;
        if (b < 0x80) {
            cp = b;
            len = 1;
        } else if (b < 0xE0) {
            cp = b & 0x1F;
            len = 2;
        } else if (b < 0xF0) {
            cp = b & 0x0F;
            len = 3;
        } else {
            cp = b & 0x07;
            len = 4;
        }
        for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        i += len;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

// The bytes of a text in UTF-16, little- or big-endian, with or without a byte-order mark.
inline std::string utf16_bytes(std::string_view text, bool big_endian = false, bool bom = true) {
    std::string out;
    if (bom) out += big_endian ? std::string("\xFE\xFF", 2) : std::string("\xFF\xFE", 2);
    for (const char16_t u : to_utf16(text)) {
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        out += big_endian ? hi : lo;
        out += big_endian ? lo : hi;
    }
    return out;
}

// A log's text as the game writes it (CRLF line ends), header first.
inline std::string game_log_text(std::string_view channel, std::string_view listener,
                                 const std::vector<std::string>& lines) {
    std::string text =
        "\r\n\r\n---------------------------------------------------------------\r\n\r\n"
        "  Channel ID:      -12345\r\n";
    text += "  Channel Name:    " + std::string(channel) + "\r\n";
    text += "  Listener:        " + std::string(listener) + "\r\n";
    text +=
        "  Session started: 2024.01.02 "
        "03:00:00\r\n---------------------------------------------------------------\r\n\r\n";
    for (const auto& line : lines) text += line + "\r\n";
    return text;
}

// "[ 2024.01.02 03:04:05 ] sender > text" for a Unix time.
inline std::string log_line(std::int64_t unix_seconds, std::string_view sender, std::string_view text) {
    using namespace std::chrono;
    const sys_seconds t{seconds{unix_seconds}};
    const auto day = floor<days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss hms{t - day};
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d.%02u.%02u %02lld:%02lld:%02lld", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<long long>(hms.hours().count()), static_cast<long long>(hms.minutes().count()),
                  static_cast<long long>(hms.seconds().count()));
    return "[ " + std::string(stamp) + " ] " + std::string(sender) + " > " + std::string(text);
}

inline void write_bytes(const std::filesystem::path& path, std::string_view bytes, bool append = false) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Sets a file's last-write time (seconds since the epoch), without following a link.
inline void set_mtime(const std::filesystem::path& path, std::int64_t unix_seconds, long nanoseconds = 0) {
    const struct timespec times[2] = {{unix_seconds, nanoseconds}, {unix_seconds, nanoseconds}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        throw std::runtime_error("utimensat failed on " + path.string());
    }
}

// Writes a game-like UTF-16LE log and sets its time.
inline void write_game_log(const std::filesystem::path& path, std::string_view channel, std::string_view listener,
                           const std::vector<std::string>& lines, std::int64_t mtime) {
    write_bytes(path, utf16_bytes(game_log_text(channel, listener, lines)));
    set_mtime(path, mtime);
}

}  // namespace tavrik::test
