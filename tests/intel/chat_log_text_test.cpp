/*
 * Runs literal byte strings and lines through the steps that turn a chat log into messages:
 * detecting the encoding, decoding, cutting off an unfinished last line, reading times, building a
 * message identity and parsing lines. Most tests loop over a table whose first field names the
 * case in the failure output. The steps are tested apart, except that the cut takes its encoding
 * from the detection and the parser's ids are compared with the identity function.
 */
#include "tools/logs/chat_log_text.h"

#include <gtest/gtest.h>

#include "chat_log_files.h"

namespace tavrik::tools::logs {
namespace {

using namespace std::chrono;
using test::utf16_bytes;

// Takes ints because a value such as 0xFE in braces would be a narrowing error for char. Appending
// one char at a time also keeps zero bytes, which a string literal without a length would end at.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out += static_cast<char>(v);
    return out;
}

TEST(ChatLogEncoding, DetectionFollowsMarksThenZeroBytes) {
    struct Case {
        const char* what;
        std::string bytes;
        ChatLogEncoding expected;
    };
    // The second argument asks for big-endian and the third for a mark. ASCII text then has one
    // zero byte per character: at odd offsets in little-endian (le6 has six, at 1 to 11), at even
    // offsets in big-endian.
    const std::string le6 = utf16_bytes("abcdef", false, false);
    const std::string le5 = utf16_bytes("abcde", false, false);
    const std::string be6 = utf16_bytes("abcdef", true, false);
    // Without a mark, six zeros on one side decide and five do not. In the mixed case le5 is 10
    // bytes long, so the appended pairs start at an even offset and their zeros count for
    // big-endian; the explicit length 12 keeps that literal from ending at its first zero.
    const Case cases[] = {
        {"empty", "", ChatLogEncoding::Utf8},
        {"one byte of a mark", bytes({0xFE}), ChatLogEncoding::Utf8},
        {"big-endian mark wins over odd zeros", bytes({0xFE, 0xFF}) + le6, ChatLogEncoding::Utf16Be},
        {"little-endian mark", bytes({0xFF, 0xFE}) + "a", ChatLogEncoding::Utf16Le},
        {"six odd zeros", le6, ChatLogEncoding::Utf16Le},
        {"five odd zeros", le5, ChatLogEncoding::Utf8},
        {"five odd zeros, six even zeros", le5 + std::string("\0x\0y\0z\0w\0v\0u", 12), ChatLogEncoding::Utf16Be},
        {"six even zeros", be6, ChatLogEncoding::Utf16Be},
        {"zeros past the first 200 bytes", std::string(200, 'x') + le6, ChatLogEncoding::Utf8},
        {"plain text", "[ 2024.01.02 03:04:05 ] a > b\n", ChatLogEncoding::Utf8},
    };
    for (const Case& c : cases) EXPECT_EQ(detect_chat_log_encoding(c.bytes), c.expected) << c.what;
}

TEST(ChatLogDecoding, IsStrictAndDropsMarks) {
    struct Case {
        const char* what;
        std::string bytes;
        std::optional<std::string> text;  // nothing: fails
        std::string_view error = {};
    };
    // The bad UTF-8 rows each break another rule: 0x28 is no continuation byte, C0 AF is a
    // two-byte form of "/", ED A0 80 would be U+D800, E4 B8 lacks its third byte, and F4 90 80 80
    // would be U+110000. The UTF-16 rows put D800 before a plain "A" and DC00 after one.
    const Case cases[] = {
        {"utf-8 mark dropped", bytes({0xEF, 0xBB, 0xBF}) + "频道", "频道"},
        {"utf-16le with mark", utf16_bytes("Jita 有红\n"), "Jita 有红\n"},
        {"utf-16be with mark", utf16_bytes("Jita 有红\n", true), "Jita 有红\n"},
        {"utf-16 surrogate pair", utf16_bytes("a😀b"), "a😀b"},
        {"bad continuation byte", "ab" + bytes({0xC3, 0x28}), std::nullopt, kNotUtf8OrUtf16},
        {"overlong slash", bytes({0xC0, 0xAF}), std::nullopt, kNotUtf8OrUtf16},
        {"encoded surrogate", bytes({0xED, 0xA0, 0x80}), std::nullopt, kNotUtf8OrUtf16},
        {"cut character", "x" + bytes({0xE4, 0xB8}), std::nullopt, kNotUtf8OrUtf16},
        {"beyond U+10FFFF", bytes({0xF4, 0x90, 0x80, 0x80}), std::nullopt, kNotUtf8OrUtf16},
        {"odd utf-16 length", utf16_bytes("abc") + "x", std::nullopt, kUtf16Incomplete},
        {"unpaired high surrogate", bytes({0xFF, 0xFE, 0x00, 0xD8, 0x41, 0x00}), std::nullopt, kUtf16Invalid},
        {"lone low surrogate at the end", bytes({0xFF, 0xFE, 0x41, 0x00, 0x00, 0xDC}), std::nullopt, kUtf16Invalid},
    };
    for (const Case& c : cases) {
        auto decoded = decode_chat_log(c.bytes);
        if (c.text) {
            // ASSERT rather than EXPECT, since reading the text of a failed result on the next
            // line would be undefined.
            ASSERT_TRUE(decoded) << c.what << ": " << decoded.error().full_text();
            EXPECT_EQ(*decoded, *c.text) << c.what;
        } else {
            ASSERT_FALSE(decoded) << c.what;
            EXPECT_EQ(decoded.error().message(), c.error) << c.what;
            // The invalid-text errors say where (a cause); the odd length is a message alone.
            EXPECT_EQ(decoded.error().causes().empty(), c.error == kUtf16Incomplete) << c.what;
        }
    }
}

TEST(ChatLogCut, KeepsCompleteLinesOnly) {
    struct Case {
        const char* what;
        std::string bytes;
        std::size_t kept;
    };
    // Two bytes each for the mark, "a" and the line feed make the 6 that are kept; the 4 bytes of
    // "bc" are the unfinished line.
    const std::string le = utf16_bytes("a\nbc");
    // In the case without mark or line feed, "abc" alone has only three zeros at odd offsets. The
    // eight zero bytes add four more, so detection chooses little-endian and the UTF-16 branch of
    // the cut is reached.
    const Case cases[] = {
        {"utf-8 up to the last line feed", "a\nb\nc", 4},
        {"utf-8 without line feed", "abc", 0},
        {"utf-16 up to the line feed unit", le, 6},
        {"utf-16 without line feed keeps the mark", utf16_bytes("abc"), 2},
        {"utf-16 without mark or line feed", utf16_bytes("abc", false, false) + std::string(8, '\0'), 0},
        {"utf-16 odd trailing byte is not looked at", utf16_bytes("a\n") + "\x0A", 6},
        // U+4E0A is stored 0A 4E: a 0x0A byte that is no line feed.
        {"utf-16 line-feed byte inside another unit", utf16_bytes("上"), 2},
        {"utf-16be line feed", utf16_bytes("a\nb", true), 6},
    };
    for (const Case& c : cases) {
        // The encoding comes from the detection and not from the table, so a change in its
        // thresholds can show up here as a wrong length.
        EXPECT_EQ(cut_after_last_line(c.bytes, detect_chat_log_encoding(c.bytes)).size(), c.kept) << c.what;
    }
}

TEST(ChatLogTime, ReadsThreeFormsOfRealTimes) {
    const auto expected = sys_days{2024y / 1 / 2} + 3h + 4min + 5s;
    // One separator must be used throughout the date, but month, day and time parts may have a
    // single digit, and several blanks may stand between date and time.
    for (const char* text : {"2024.01.02 03:04:05", "2024-01-02 03:04:05", "2024/01/02 03:04:05", "2024.1.2 3:4:5",
                             "2024.01.02   03:04:05"}) {
        EXPECT_EQ(parse_log_time(text), expected) << text;
    }
    EXPECT_EQ(parse_log_time("2024.02.29 00:00:00"), sys_days{2024y / 2 / 29});
    // The rejected texts cover a missing time, mixed separators, a day, month, hour or second out
    // of range, trailing text, a two-digit year, a "T" in place of the blank and a three-digit
    // month.
    for (const char* text : {"2024.01.02", "2024.01-02 03:04:05", "2023.02.29 00:00:00", "2024.13.01 00:00:00",
                             "2024.01.02 24:00:00", "2024.01.02 03:04:60", "2024.01.02 03:04:05 x", "24.01.02 03:04:05",
                             "2024.01.02T03:04:05", "2024.001.02 03:04:05"}) {
        EXPECT_FALSE(parse_log_time(text)) << text;
    }
}

TEST(ChatMessageIdentity, IsCompactJsonWithTheGivenEscapes) {
    // Seconds since 1970 for 2024-01-02 03:04:05 UTC, the moment the other tests use.
    const auto t = sys_seconds{1704164645s};
    EXPECT_EQ(chat_message_identity(t, "Intel", "我", "A \"q\" \\", "x/é\t\x01\x1f\b\f\n\r\x7f"),
              "[1704164645,\"Intel\",\"我\",\"A \\\"q\\\" \\\\\",\"x/é\\t\\u0001\\u001f\\b\\f\\n\\r\x7f\"]");
    EXPECT_EQ(chat_message_identity(sys_seconds{-5s}, "", "", "s", "t"), "[-5,\"\",\"\",\"s\",\"t\"]");
}

TEST(ChatLogParser, ReadsMessageLinesAndSkipsTheRest) {
    struct Case {
        const char* line;
        std::optional<std::pair<std::string, std::string>> message;  // sender, text
    };
    // The first ">" ends the sender, so "Scout > a > b" keeps "a > b" as text. The wide blank
    // U+3000 and the no-break space U+00A0 are trimmed like ordinary blanks. An empty sender or
    // text, or a date such as February 30, drops the line.
    const Case cases[] = {
        {"[ 2024.01.02 03:04:05 ] Scout > hi", {{"Scout", "hi"}}},
        {"[2024-01-02 03:04:05]Scout>hi", {{"Scout", "hi"}}},
        {"[2024/01/02 03:04:05] Scout > a > b", {{"Scout", "a > b"}}},
        {"\u3000[ 2024.01.02 03:04:05 ]\u00a0New Guy\u3000>\u3000Jita +1\u3000", {{"New Guy", "Jita +1"}}},
        {"[ 2024.01.02 ] Scout > hi", std::nullopt},
        {"[ 2024.01.02 03:04:05 ] Scout >", std::nullopt},
        {"[ 2024.01.02 03:04:05 ]  > hi", std::nullopt},
        {"[ 2024.01.02 03:04:05  Scout > hi", std::nullopt},
        {"[ 2024.01.02 03:04:05 ] Scout hi", std::nullopt},
        {"[ 2024.02.30 03:04:05 ] Scout > hi", std::nullopt},
        {" x [ 2024.01.02 03:04:05 ] Scout > hi", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto messages = parse_chat_log(c.line, "Intel");
        if (!c.message) {
            EXPECT_TRUE(messages.empty()) << c.line;
            continue;
        }
        // Stops before messages[0] is read, which would be out of range if the line had been
        // skipped.
        ASSERT_EQ(messages.size(), 1u) << c.line;
        EXPECT_EQ(messages[0].sender, c.message->first) << c.line;
        EXPECT_EQ(messages[0].text, c.message->second) << c.line;
        EXPECT_EQ(messages[0].time, sys_days{2024y / 1 / 2} + 3h + 4min + 5s) << c.line;
    }
}

TEST(ChatLogParser, HeadersSetChannelAndListenerForTheLinesBelow) {
    // Mixes CRLF and LF endings, and ASCII and full-width colons. The lower-case "channel name:"
    // is not taken as a header, so C's message still has the channel set two lines earlier.
    const std::string text =
        "[ 2024.01.02 03:04:01 ] A > before\r\n"
        "  Channel Name:    Corp\r\n"
        "  Listener:        Pilot One\r\n"
        "[ 2024.01.02 03:04:02 ] B > first line\r\n"
        "second line of B's message\r\n"
        "频道名称：军团\n"
        "收听者： 飞行员\n"
        "channel name: ignored\n"
        "[ 2024.01.02 03:04:03 ] C > after\n"
        "[ 2024.01.02 03:04:04 ] D > last without line feed";
    // The second argument is the channel for lines above the first header, as m[0] shows; the
    // listener is empty until a header names one.
    const auto m = parse_chat_log(text, "Intel_20240102_030405_1");
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(m[0].channel, "Intel_20240102_030405_1");
    EXPECT_EQ(m[0].listener, "");
    EXPECT_EQ(m[1].channel, "Corp");
    EXPECT_EQ(m[1].listener, "Pilot One");
    // A line without a time is not joined to the message above it, so B's second line is lost.
    EXPECT_EQ(m[1].text, "first line");
    EXPECT_EQ(m[2].channel, "军团");
    EXPECT_EQ(m[2].listener, "飞行员");
    EXPECT_EQ(m[3].text, "last without line feed");
    // The id is built from the channel and listener of the headers in force, not from the fallback
    // name.
    EXPECT_EQ(m[2].id, chat_message_identity(m[2].time, "军团", "飞行员", "C", "after"));
}

}  // namespace
}  // namespace tavrik::tools::logs
