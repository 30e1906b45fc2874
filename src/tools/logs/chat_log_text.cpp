/*
 * Turns the raw bytes of one chat log into message records. The steps are meant to run in order:
 * guess the encoding, cut after the last line feed in that encoding, decode to UTF-8, then parse
 * line by line. The decoder guesses the encoding again from the bytes it receives, so it needs no
 * hint from the caller. While parsing, the current channel and listener are carried down the text,
 * and each message takes the values in force at its line, also for its identity key. Nothing is
 * kept between calls.
 */
#include "tools/logs/chat_log_text.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "tools/logs/text.h"

namespace tavrik::tools::logs {

namespace {

// Plain char may be signed, and 0xFF would then compare as -1. The index is not checked; callers
// test the size first.
unsigned char byte_at(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

bool starts_with_bytes(std::string_view s, unsigned char a, unsigned char b) {
    return s.size() >= 2 && byte_at(s, 0) == a && byte_at(s, 1) == b;
}

bool has_utf16_bom(std::string_view s) { return starts_with_bytes(s, 0xFF, 0xFE) || starts_with_bytes(s, 0xFE, 0xFF); }

// Writes one code point as one to four bytes. For example 0x9891 splits into 9, 0x22 and 0x11 and
// is written as E9 A2 91. Surrogates must already be joined, since they are not refused here.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

Result<std::string> decode_utf16(std::string_view bytes, bool big_endian) {
    // An odd length means half a code unit at the end. Bytes from cut_after_last_line have an even
    // length and pass.
    if (bytes.size() % 2 != 0) return fail(std::string(kUtf16Incomplete));
    // The mark is dropped in either byte order; the order used for decoding is the one the caller
    // chose.
    if (has_utf16_bom(bytes)) bytes.remove_prefix(2);
    // The index counts code units after the mark. Little-endian bytes 91 98 and big-endian bytes
    // 98 91 both give 0x9891.
    const auto unit = [&](std::size_t i) -> std::uint32_t {
        const std::uint32_t a = byte_at(bytes, 2 * i), b = byte_at(bytes, 2 * i + 1);
        return big_endian ? (a << 8 | b) : (b << 8 | a);
    };
    const std::size_t units = bytes.size() / 2;
    std::string out;
    // This is only a starting size: a unit can need up to three bytes, and the string grows when
    // it must.
    out.reserve(units + units / 2);
    for (std::size_t i = 0; i < units; ++i) {
        const std::uint32_t u = unit(i);
        if (u < 0xD800 || u > 0xDFFF) {
            append_utf8(out, u);
            continue;
        }
        const auto invalid = [&](std::string what) {
            return fail(Error(std::string(kUtf16Invalid)).caused_by(what + " at code unit " + std::to_string(i)));
        };
        if (u >= 0xDC00) return invalid("unpaired low surrogate");
        // This test has to come before the next unit is fetched, which would otherwise read past
        // the end.
        if (i + 1 >= units) return invalid("unpaired high surrogate");
        const std::uint32_t low = unit(i + 1);
        if (low < 0xDC00 || low > 0xDFFF) return invalid("unpaired high surrogate");
        // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        // Skips the low half just used; the loop's own step then moves on to the next character.
        ++i;
    }
    return out;
}

// Quotes and escapes the text, so that a quote or comma inside a field cannot be taken for the end
// of the field. Without this, two different messages could share one identity key.
void append_json_string(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                // The cast keeps UTF-8 bytes of 0x80 and above out of this branch where char is
                // signed; they are copied unchanged. A control byte such as 0x1B is written as a
                // backslash followed by u001b.
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += "\\u00";
                    out += kHex[(c >> 4) & 0x0F];
                    out += kHex[c & 0x0F];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads min_digits..max_digits digits at `pos`.
std::optional<int> read_number(std::string_view s, std::size_t& pos, std::size_t min_digits, std::size_t max_digits) {
    std::size_t n = 0;
    int value = 0;
    // The digit limit also bounds the value: callers ask for at most four digits, so 9999 is the
    // largest and int cannot overflow.
    while (pos + n < s.size() && n < max_digits && is_digit(s[pos + n])) {
        value = value * 10 + (s[pos + n] - '0');
        ++n;
    }
    // On failure the position stays where it was.
    if (n < min_digits) return std::nullopt;
    pos += n;
    return value;
}

bool read_char(std::string_view s, std::size_t& pos, char c) {
    if (pos >= s.size() || s[pos] != c) return false;
    ++pos;
    return true;
}

// Reads the time stamp from left to right with one shared position, and gives up at the first part
// that does not fit. Both date separators must be the given one, so "2024.01-02 03:04:05" is
// refused.
std::optional<LogTime> parse_with_separator(std::string_view s, char separator) {
    std::size_t pos = 0;
    const auto year = read_number(s, pos, 4, 4);
    if (!year || !read_char(s, pos, separator)) return std::nullopt;
    const auto month = read_number(s, pos, 1, 2);
    if (!month || !read_char(s, pos, separator)) return std::nullopt;
    const auto day = read_number(s, pos, 1, 2);
    if (!day) return std::nullopt;
    const std::size_t before_space = pos;
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
    // At least one blank must divide date and time; "2024.01.0203:04:05" stops here.
    if (pos == before_space) return std::nullopt;
    const auto hour = read_number(s, pos, 1, 2);
    if (!hour || !read_char(s, pos, ':')) return std::nullopt;
    const auto minute = read_number(s, pos, 1, 2);
    if (!minute || !read_char(s, pos, ':')) return std::nullopt;
    const auto second = read_number(s, pos, 1, 2);
    // Text left over after the seconds makes the whole stamp invalid.
    if (!second || pos != s.size()) return std::nullopt;
    using namespace std::chrono;
    const year_month_day date{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(*month)},
                              std::chrono::day{static_cast<unsigned>(*day)}};
    // The digits alone allow month 13 or 29 February 2023; ok() refuses such dates. A second of 60
    // is refused as well.
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
    // The date counts as midnight UTC: 2024.01.02 is day 19724, so 03:04:05 on it gives 19724 *
    // 86400 + 11045 = 1704164645.
    return sys_days{date} + hours{*hour} + minutes{*minute} + seconds{*second};
}

constexpr std::string_view kFullWidthColon = "\xEF\xBC\x9A";  // "："

constexpr std::array<std::string_view, 3> kChannelKeys = {"Channel Name", "频道名称", "频道名"};
constexpr std::array<std::string_view, 4> kListenerKeys = {"Listener", "收听者", "监听者", "侦听器"};

// Keys must match exactly, including the case of their letters.
bool one_of(std::string_view key, const auto& keys) { return std::find(keys.begin(), keys.end(), key) != keys.end(); }

}  // namespace

// Without a mark the guess rests on ASCII characters, whose UTF-16 form has one zero byte. The six
// characters "[ 2024" in little-endian form already put six zeros at odd offsets and reach the
// threshold, while a few stray zeros leave the text as UTF-8.
ChatLogEncoding detect_chat_log_encoding(std::string_view bytes) {
    if (starts_with_bytes(bytes, 0xFE, 0xFF)) return ChatLogEncoding::Utf16Be;
    if (starts_with_bytes(bytes, 0xFF, 0xFE)) return ChatLogEncoding::Utf16Le;
    const std::string_view sample = bytes.substr(0, std::min(bytes.size(), kEncodingSample));
    std::size_t odd_zeros = 0, even_zeros = 0;
    for (std::size_t i = 0; i < sample.size(); ++i) {
        if (sample[i] != '\0') continue;
        (i % 2 == 1 ? odd_zeros : even_zeros) += 1;
    }
    // Little-endian is tested first, so it wins when both counts reach the threshold.
    if (odd_zeros >= kZeroThreshold) return ChatLogEncoding::Utf16Le;
    if (bytes.empty()) return ChatLogEncoding::Utf8;
    if (even_zeros >= kZeroThreshold) return ChatLogEncoding::Utf16Be;
    return ChatLogEncoding::Utf8;
}

std::string_view cut_after_last_line(std::string_view bytes, ChatLogEncoding encoding) {
    if (encoding == ChatLogEncoding::Utf8) {
        // In UTF-8 the byte 0x0A never occurs inside a longer character, so a plain byte search is
        // enough.
        const std::size_t lf = bytes.rfind('\n');
        return lf == std::string_view::npos ? bytes.substr(0, 0) : bytes.substr(0, lf + 1);
    }
    // Starting after the mark keeps it out of the search and lets it survive when no line is
    // complete.
    const std::size_t b = has_utf16_bom(bytes) ? 2 : 0;
    const bool big_endian = encoding == ChatLogEncoding::Utf16Be;
    const std::size_t units = (bytes.size() - b) / 2;
    // Walks back over whole code units, because half of another character can also be 0x0A:
    // little-endian 0A 01 is U+010A, not a line feed. An odd byte at the end is outside the count
    // and gets cut off.
    for (std::size_t k = units; k-- > 0;) {
        const std::size_t at = b + 2 * k;
        const unsigned char first = byte_at(bytes, at), second = byte_at(bytes, at + 1);
        const bool line_feed = big_endian ? (first == 0x00 && second == 0x0A) : (first == 0x0A && second == 0x00);
        if (line_feed) return bytes.substr(0, at + 2);
    }
    return bytes.substr(0, b);
}

// Decodes all or nothing: one bad sequence fails the whole log, and no partial text is returned.
Result<std::string> decode_chat_log(std::string_view bytes) {
    switch (detect_chat_log_encoding(bytes)) {
        case ChatLogEncoding::Utf16Le:
            return decode_utf16(bytes, false);
        case ChatLogEncoding::Utf16Be:
            return decode_utf16(bytes, true);
        case ChatLogEncoding::Utf8:
            break;
    }
    // The mark goes before the check, so the byte position in the error counts from after it.
    if (bytes.size() >= 3 && byte_at(bytes, 0) == 0xEF && byte_at(bytes, 1) == 0xBB && byte_at(bytes, 2) == 0xBF) {
        bytes.remove_prefix(3);
    }
    if (const std::size_t valid = valid_utf8_prefix(bytes); valid != bytes.size()) {
        return fail(
            Error(std::string(kNotUtf8OrUtf16)).caused_by("invalid utf-8 sequence at byte " + std::to_string(valid)));
    }
    return std::string(bytes);
}

std::string chat_message_identity(LogTime time, std::string_view channel, std::string_view listener,
                                  std::string_view sender, std::string_view text) {
    std::string id;
    // The 32 covers the brackets, commas, quotes and seconds; escapes may still make the string
    // grow.
    id.reserve(32 + channel.size() + listener.size() + sender.size() + text.size());
    id += '[';
    id += std::to_string(time.time_since_epoch().count());
    // The order of the parts is fixed, since a different order would change the keys. A finished
    // key looks like [1704164645,"Local","A","B","hi"].
    for (const std::string_view part : {channel, listener, sender, text}) {
        id += ',';
        append_json_string(id, part);
    }
    id += ']';
    return id;
}

std::optional<LogTime> parse_log_time(std::string_view text) {
    // At most one separator can fit, as it must follow the four-digit year, so the order of trying
    // does not matter.
    for (const char separator : {'.', '-', '/'}) {
        if (auto time = parse_with_separator(text, separator)) return time;
    }
    return std::nullopt;
}

std::vector<ChatMessage> parse_chat_log(std::string_view text, std::string_view channel_name) {
    std::vector<ChatMessage> messages;
    std::string channel(channel_name);
    std::string listener;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        // A carriage return before the line feed is white space, so trimming drops it too.
        const std::string_view line = trim(text.substr(start, end - start));
        // For a last line without a line feed this goes past the end of the text, which stops the
        // loop.
        start = end + 1;
        if (line.empty()) continue;

        // Header line: "key: value" or "key：value", split at the first colon of either kind.
        const std::size_t colon = line.find(':');
        const std::size_t wide = line.find(kFullWidthColon);
        if (colon != std::string_view::npos || wide != std::string_view::npos) {
            // The earlier colon splits the line, so "Listener：A:B" has the value "A:B". The wide
            // colon takes three bytes, hence the separate width.
            const bool ascii_first =
                wide == std::string_view::npos || (colon != std::string_view::npos && colon < wide);
            const std::size_t at = ascii_first ? colon : wide;
            const std::size_t width = ascii_first ? 1 : kFullWidthColon.size();
            const std::string_view key = trim(line.substr(0, at));
            const std::string_view value = trim(line.substr(at + width));
            // A message line gets here too, split inside its time stamp, but its key then starts
            // with "[" and matches no header. A repeated header replaces the value for the
            // messages below it.
            if (one_of(key, kChannelKeys)) {
                channel = value;
            } else if (one_of(key, kListenerKeys)) {
                listener = value;
            }
        }

        // Message line: "[ time ] sender > text".
        if (line.front() != '[') continue;
        const std::size_t close = line.find(']', 1);
        if (close == std::string_view::npos) continue;
        // The first arrow after the bracket ends the sender; later ones belong to the text, so "A
        // > B > C" is sender A saying "B > C".
        const std::size_t arrow = line.find('>', close + 1);
        if (arrow == std::string_view::npos) continue;
        const std::string_view sender = trim(line.substr(close + 1, arrow - close - 1));
        const std::string_view body = trim(line.substr(arrow + 1));
        if (sender.empty() || body.empty()) continue;
        // For "[]" the length is zero, and the empty time stamp is refused like any other
        // unreadable one.
        const auto time = parse_log_time(trim(line.substr(1, close - 1)));
        if (!time) continue;
        ChatMessage message;
        // The key is built from the same trimmed values that are stored, so a line read again gets
        // the same key.
        message.id = chat_message_identity(*time, channel, listener, sender, body);
        message.channel = channel;
        message.listener = listener;
        message.sender = sender;
        message.text = body;
        message.time = *time;
        messages.push_back(std::move(message));
    }
    return messages;
}

}  // namespace tavrik::tools::logs
