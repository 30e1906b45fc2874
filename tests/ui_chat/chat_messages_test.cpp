/*
 * Checks the functions that turn raw chat messages into what is shown, without a window or a
 * service. A message's identity leaves out who heard it, which lets a line logged by two
 * characters be shown once. The lists of characters and channels are derived from the same
 * messages, and a selected character narrows both the lines and the channels.
 */
#include "ui/translation/chat_messages.h"

#include <gtest/gtest.h>

namespace tavrik::ui::toolbox_chat {
namespace {

using namespace std::chrono;

// Unlike the identity, this id contains the listener, so the expected lists tell which of two
// equal lines was kept.
ChatMessage message(std::string listener, std::string channel, std::string sender, std::string text, long long t) {
    ChatMessage m;
    m.channel = std::move(channel);
    m.listener = std::move(listener);
    m.sender = std::move(sender);
    m.text = std::move(text);
    m.time = sys_seconds(seconds(t));
    m.id = m.listener + "/" + std::to_string(t) + "/" + m.text;
    return m;
}

std::vector<std::string> ids(const std::vector<const ChatMessage*>& shown) {
    std::vector<std::string> out;
    for (const auto* m : shown) out.push_back(m->id);
    return out;
}

TEST(ChatMessageIdentity, IsCompactJsonOfTimeChannelSenderAndText) {
    auto m = message("Alt One", "Local", "Pilot \"X\"", "a\\b\n\x01 中文 é", 1700000000);
    EXPECT_EQ(chat_message_identity(m), "[1700000000,\"Local\",\"Pilot \\\"X\\\"\",\"a\\\\b\\n\\u0001 中文 é\"]");
    // A time before the epoch keeps its sign.
    auto early = message("x", "c", "s", "t", -5);
    EXPECT_EQ(chat_message_identity(early), "[-5,\"c\",\"s\",\"t\"]");
    // The listener is not part of it.
    EXPECT_EQ(chat_message_identity(message("Alt Two", "Local", "Pilot \"X\"", "a\\b\n\x01 中文 é", 1700000000)),
              chat_message_identity(m));
}

TEST(VisibleChatMessages, ShowsALineHeardByTwoCharactersOnceUnlessOneIsSelected) {
    const std::vector<ChatMessage> messages = {
        message("Alt One", "Intel", "Scout", "red in ABC-1", 100),
        message("Alt Two", "Intel", "Scout", "red in ABC-1", 100),  // the same line, second log
        message("Alt Two", "Intel", "Scout", "red in ABC-1", 101),  // a second later: another line
        message("Alt One", "Local", "Scout", "red in ABC-1", 102),  // other channel
        message("Alt One", "Intel", "Other", "red in ABC-1", 103),  // other sender
    };
    // Newest first, and five messages give four lines: the two at 100 are equal but for the
    // listener, and the one later in the input, Alt Two's, stays.
    EXPECT_EQ(ids(visible_chat_messages(messages, std::nullopt, std::nullopt)),
              (std::vector<std::string>{"Alt One/103/red in ABC-1", "Alt One/102/red in ABC-1",
                                        "Alt Two/101/red in ABC-1", "Alt Two/100/red in ABC-1"}));
    // Alt One's line at 100 is back. The character has to be filtered before duplicates are
    // dropped, or this line would already have lost to Alt Two's.
    EXPECT_EQ(
        ids(visible_chat_messages(messages, std::string("Alt One"), std::nullopt)),
        (std::vector<std::string>{"Alt One/103/red in ABC-1", "Alt One/102/red in ABC-1", "Alt One/100/red in ABC-1"}));
    EXPECT_EQ(ids(visible_chat_messages(messages, std::string("Alt Two"), std::string("Intel"))),
              (std::vector<std::string>{"Alt Two/101/red in ABC-1", "Alt Two/100/red in ABC-1"}));
    EXPECT_EQ(ids(visible_chat_messages(messages, std::nullopt, std::string("Local"))),
              (std::vector<std::string>{"Alt One/102/red in ABC-1"}));
    EXPECT_TRUE(visible_chat_messages(messages, std::string("Nobody"), std::nullopt).empty());
}

TEST(VisibleChatMessages, DuplicateKeyDoesNotRunFieldsTogether) {
    // Channel and sender joined without a separator would read "abc" in both messages, and one of
    // them would be lost as a duplicate.
    const std::vector<ChatMessage> messages = {
        message("A", "ab", "c", "t", 1),
        message("B", "a", "bc", "t", 1),
    };
    EXPECT_EQ(visible_chat_messages(messages, std::nullopt, std::nullopt).size(), 2u);
}

TEST(ChatLists, CharactersAndTheirChannelsInByteOrder) {
    const std::vector<ChatMessage> messages = {
        message("b", "Local", "s", "t", 1),    message("", "Corp", "s", "t", 2),   message("a", "Zeta", "s", "t", 3),
        message("B", "Alliance", "s", "t", 4), message("a", "Local", "s", "t", 5), message("b", "Local", "s", "t", 6),
    };
    // Upper case comes before lower case in byte order (B is 0x42, a is 0x61). The empty listener
    // is left out and the repeated "b" appears once.
    EXPECT_EQ(chat_characters(messages), (std::vector<std::string>{"B", "a", "b"}));
    // With no character selected the channel of the message without a listener, "Corp", is listed
    // as well.
    EXPECT_EQ(chat_channels(messages, std::nullopt), (std::vector<std::string>{"Alliance", "Corp", "Local", "Zeta"}));
    EXPECT_EQ(chat_channels(messages, std::string("a")), (std::vector<std::string>{"Local", "Zeta"}));
}

}  // namespace
}  // namespace tavrik::ui::toolbox_chat
