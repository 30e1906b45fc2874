#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "tools/logs/chat_message.h"

// The text of one chat log: guessing its encoding, decoding it strictly (a bad byte is an
// error, never a replacement character), keeping only its complete lines, and reading its
// header and message lines into `ChatMessage` records. Pure functions, safe on any bytes.
namespace tavrik::tools::logs {

// Bytes of the encoding sample and the number of zero bytes that mark UTF-16.
inline constexpr std::size_t kEncodingSample = 200;
inline constexpr std::size_t kZeroThreshold = 6;

// Decoder errors.
inline constexpr std::string_view kNotUtf8OrUtf16 = "聊天日志不是 UTF-8 / UTF-16";
inline constexpr std::string_view kUtf16Incomplete = "聊天日志 UTF-16 数据不完整";
inline constexpr std::string_view kUtf16Invalid = "聊天日志 UTF-16 编码无效";

// Guesses the encoding: a byte-order mark, else zero bytes at odd (UTF-16LE) or even
// (UTF-16BE) offsets among the first 200 bytes, else UTF-8.
ChatLogEncoding detect_chat_log_encoding(std::string_view bytes);

// The bytes up to and including the last complete line in the given encoding, so that a
// line the game is still writing is read later. A UTF-16 byte-order mark is always kept;
// the result of a UTF-16 cut has an even length.
std::string_view cut_after_last_line(std::string_view bytes, ChatLogEncoding encoding);

// Decodes the bytes (detecting their encoding) into UTF-8 text, dropping a byte-order mark.
Result<std::string> decode_chat_log(std::string_view bytes);

// The identity key: [unix seconds,"channel","listener","sender","text"], compact JSON.
std::string chat_message_identity(LogTime time, std::string_view channel, std::string_view listener,
                                  std::string_view sender, std::string_view text);

// Reads a log's time stamp in one of the forms "2024.01.02 03:04:05", "2024-01-02 03:04:05"
// or "2024/01/02 03:04:05" (the whole text must read; fields of one or two digits, a year of
// four); nothing when it does not read or names no real date and time.
std::optional<LogTime> parse_log_time(std::string_view text);

// Reads the decoded text's lines: header lines set the channel ("Channel Name", "频道名称",
// "频道名") and the listener ("Listener", "收听者", "监听者", "侦听器"); lines of the form
// "[ time ] sender > text" become messages; every other line is skipped. `channel` names the
// messages above the first channel-name header. Never fails.
std::vector<ChatMessage> parse_chat_log(std::string_view text, std::string_view channel);

}  // namespace tavrik::tools::logs
