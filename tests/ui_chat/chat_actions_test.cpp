// The Toolbox's chat translation actions: the cache, the pending limit, revisions, the
// model-list fetch and the poll's chat part.

#include <QClipboard>
#include <QGuiApplication>

#include "chat_fixture.h"
#include "ui/translation/settings_dialog.h"

namespace tavrik::ui::toolbox_chat::test {
namespace {

// The key under which the cache holds a message's translation. state_of() in the fixture builds
// the same one, so a click and the look at its result meet at one entry.
std::string key_of(const ChatMessage& m) { return chat_message_identity(m); }

// Follows one message from pending to done and another from failed to done, and counts the
// requests to show which clicks started a job.
TEST_F(ChatTest, PendingAndDoneMessagesIgnoreClicksAndAFailedOneRetries) {
    Toolbox& t = make_online();
    const auto m = message("A", "Local", "S", "hello", 100);
    // Held before the click, so the job cannot end early and the second click surely meets a
    // pending entry. The release has to come before settle_chat(), which waits for the pool and
    // would block on a held job.
    fake->hold("hello");
    translate_message(t, key_of(m), m.text);
    ASSERT_NE(state_of(t, m), nullptr);
    EXPECT_TRUE(std::holds_alternative<TranslationPending>(*state_of(t, m)));
    translate_message(t, key_of(m), m.text);  // pending: nothing
    fake->release("hello");
    settle_chat();
    ASSERT_TRUE(std::holds_alternative<TranslationDone>(*state_of(t, m)));
    EXPECT_EQ(std::get<TranslationDone>(*state_of(t, m)).text, "译:hello");
    translate_message(t, key_of(m), m.text);  // done: nothing
    settle_chat();
    // Three clicks, one request: neither the pending nor the finished message was sent again.
    EXPECT_EQ(fake->online.size(), 1u);
    EXPECT_TRUE(toasts().empty());

    const auto bad = message("A", "Local", "S", "broken", 101);
    // The error carries a cause, and the state below holds the outer message alone.
    fake->answers.emplace("broken", fail(Error("无法连接翻译服务，请检查地址及网络").caused_by("hidden")));
    translate_message(t, key_of(bad), bad.text);
    settle_chat();
    ASSERT_TRUE(std::holds_alternative<TranslationFailed>(*state_of(t, bad)));
    EXPECT_EQ(std::get<TranslationFailed>(*state_of(t, bad)).message, "无法连接翻译服务，请检查地址及网络");
    // Without an entry of its own the text gets the default answer again, so the retry can
    // succeed.
    fake->answers.erase("broken");
    translate_message(t, key_of(bad), bad.text);  // a retry
    settle_chat();
    EXPECT_TRUE(std::holds_alternative<TranslationDone>(*state_of(t, bad)));
    // One request for "hello" and two for "broken", the failed one and its retry.
    EXPECT_EQ(fake->online.size(), 3u);
}

// The fifth click is refused while four jobs are held, and accepted once one of them has ended.
TEST_F(ChatTest, AtMostFourTranslationsArePending) {
    Toolbox& t = make_online();
    std::vector<ChatMessage> messages;
    for (int i = 0; i < 5; ++i) {
        messages.push_back(message("A", "Local", "S", "m" + std::to_string(i), 100 + i));
        fake->hold(messages.back().text);
    }
    for (const auto& m : messages) translate_message(t, key_of(m), m.text);
    // The refused message is not queued: it gets no entry at all, so it can be clicked again
    // later.
    EXPECT_EQ(state_of(t, messages[4]), nullptr);
    // settle_chat() would wait for the four held jobs and never return, so only settle() will do
    // here.
    settle();
    EXPECT_EQ(toast_texts(), std::vector<std::string>{"已有 4 条消息正在翻译"});

    fake->release("m0");
    // Events are processed inside the wait because the result reaches the cache through the event
    // loop. Waiting for the whole pool is no option while three other jobs are held.
    ASSERT_TRUE(tavrik::test::wait_until([&] {
        QCoreApplication::processEvents();
        return std::holds_alternative<TranslationDone>(*state_of(t, messages[0]));
    }));
    // Three are pending now, so this one is the fourth and fits the limit.
    translate_message(t, key_of(messages[4]), messages[4].text);
    ASSERT_NE(state_of(t, messages[4]), nullptr);
    EXPECT_TRUE(std::holds_alternative<TranslationPending>(*state_of(t, messages[4])));
}

TEST_F(ChatTest, OnlineNeedsItsSettingsAndOfflineNeedsNone) {
    Toolbox& t = make_online();
    // Blanks alone count as an empty model name.
    t.input(InputName::Model).set_text("  ");
    const auto m = message("A", "Local", "S", "hello", 100);
    translate_message(t, key_of(m), m.text);
    settle();
    EXPECT_EQ(state_of(t, m), nullptr);
    EXPECT_EQ(toast_texts(), std::vector<std::string>{"请先填写翻译服务地址、模型和目标语言"});
    EXPECT_EQ(toasts()[0].kind, ToastKind::Info);
    EXPECT_NE(window.findChild<TranslationSettingsDialog*>(), nullptr);

    // Two of the inputs are emptied and the model name is still blank, so a translation can only
    // come from the offline path, which asks for none of them.
    t.input(InputName::Endpoint).clear();
    t.input(InputName::Language).clear();
    model->enabled = true;
    translate_message(t, key_of(m), m.text);
    settle_chat();
    EXPECT_EQ(fake->offline, std::vector<std::string>{"hello"});
    EXPECT_TRUE(fake->online.empty());
    EXPECT_TRUE(std::holds_alternative<TranslationDone>(*state_of(t, m)));
}

// Endpoint, key and model all get surrounding blanks, and only the key loses them on its way to
// the service.
TEST_F(ChatTest, SendsTheKeyTrimmedAndTheOtherInputsAsTyped) {
    Toolbox& t = make_online();
    t.input(InputName::Endpoint).set_text(" https://api.example.com/v1 ");
    t.input(InputName::Key).set_text("  sk-1  ");
    t.input(InputName::Model).set_text(" m ");
    const auto m = message("A", "Local", "S", "hello", 100);
    translate_message(t, key_of(m), m.text);
    settle_chat();
    ASSERT_EQ(fake->online.size(), 1u);
    EXPECT_EQ(fake->online[0].endpoint, " https://api.example.com/v1 ");
    EXPECT_EQ(fake->online[0].key, "sk-1");
    EXPECT_EQ(fake->online[0].model, " m ");
    EXPECT_EQ(fake->online[0].language, "简体中文");
    EXPECT_EQ(fake->online[0].text, "hello");
}

// Results are tied to the language and mode they were asked for. A change raises the revision and
// empties the cache, and a job begun before it must not write into the new one.
TEST_F(ChatTest, ALanguageOrModeChangeDropsRunningResultsAndEmptiesTheCache) {
    Toolbox& t = make_online();
    const auto a = message("A", "Local", "S", "one", 100);
    const auto b = message("A", "Local", "S", "two", 101);
    fake->hold("one");
    fake->hold("two");
    translate_message(t, key_of(a), a.text);
    translate_message(t, key_of(b), b.text);
    // Read after both clicks, so that the difference below counts only what sync_target_language()
    // does.
    const auto revision = t.chat.translation_revision;

    t.input(InputName::Language).set_text("English");
    sync_target_language(t);
    EXPECT_TRUE(t.chat.translations.empty());
    EXPECT_EQ(t.chat.translation_revision, revision + 1);
    // The two jobs are not cancelled; they run to their end and deliver. Their answers belong to
    // the old revision, so no entry may appear.
    fake->release_all();
    settle_chat();
    EXPECT_TRUE(t.chat.translations.empty());  // both results dropped

    translate_message(t, key_of(a), a.text);  // can be translated again, into English
    settle_chat();
    EXPECT_TRUE(std::holds_alternative<TranslationDone>(*state_of(t, a)));
    // The list still holds the two requests made before the change, hence the last one.
    EXPECT_EQ(fake->online.back().language, "English");

    t.input(InputName::Language).set_text("  English ");  // surrounding blanks: no change
    sync_target_language(t);
    EXPECT_NE(state_of(t, a), nullptr);
    t.input(InputName::Language).set_text("english");  // letter case: a change
    sync_target_language(t);
    EXPECT_EQ(state_of(t, a), nullptr);

    translate_message(t, key_of(a), a.text);
    settle_chat();
    // Nothing is synchronised by hand this time: translate_message() has to notice the changed
    // mode itself, before it starts its own job.
    model->enabled = true;  // the offline switch: the next click resets as well
    translate_message(t, key_of(b), b.text);
    EXPECT_EQ(state_of(t, a), nullptr);
    EXPECT_TRUE(t.chat.translation_offline);
}

// Goes through a success, an answer that comes too late and a failure. The list from the first
// fetch has to survive the other two.
TEST_F(ChatTest, ModelListFetchReportsAndIgnoresAStaleAnswer) {
    Toolbox& t = make_online();
    t.input(InputName::Key).set_text(" sk-2 ");
    fetch_model_list(t);
    EXPECT_TRUE(t.chat.model_list_in_flight);
    fetch_model_list(t);  // one at a time
    settle_chat();
    settle();
    EXPECT_FALSE(t.chat.model_list_in_flight);
    ASSERT_EQ(fake->model_lists.size(), 1u);
    // The key goes out here with its blanks, unlike in a translation request, where it is trimmed.
    EXPECT_EQ(fake->model_lists[0], (std::pair<std::string, std::string>{"https://api.example.com/v1", " sk-2 "}));
    EXPECT_EQ(t.chat.remote_models, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(t.chat.remote_models_endpoint, "https://api.example.com/v1");
    EXPECT_EQ(toast_texts(), std::vector<std::string>{"已获取 3 个模型"});

    // The address changes while a fetch runs: no toast, the old list stays.
    fake->models = std::vector<std::string>{"x"};
    // A model-list call is held by its endpoint. The job keeps the old address while the input
    // below changes, and that difference makes its answer stale.
    fake->hold("https://api.example.com/v1");
    fetch_model_list(t);
    t.input(InputName::Endpoint).set_text("https://other.example.com");
    fake->release_all();
    settle_chat();
    settle();
    EXPECT_FALSE(t.chat.model_list_in_flight);
    EXPECT_EQ(t.chat.remote_models, (std::vector<std::string>{"a", "b", "c"}));
    // Still the one toast of the first fetch.
    EXPECT_EQ(toasts().size(), 1u);

    log::ScopedCapture logs;
    fake->models = fail(Error("获取模型失败（HTTP 401）"));
    fetch_model_list(t);
    settle_chat();
    settle();
    EXPECT_EQ(toast_texts().back(), "获取模型失败（HTTP 401）");
    EXPECT_EQ(toasts().back().kind, ToastKind::Error);
    EXPECT_TRUE(logs.contains(log::Level::Error, "toolbox operation failed"));
    // A failed fetch does not empty the list.
    EXPECT_EQ(t.chat.remote_models, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(ChatTest, CopyPutsTheTranslationOnTheClipboard) {
    // make() is enough, since copying asks no service.
    Toolbox& t = make();
    copy_translation(t, "你好");
    settle();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("你好"));
    EXPECT_EQ(toast_texts(), std::vector<std::string>{"译文已复制"});
    EXPECT_EQ(toasts()[0].kind, ToastKind::Success);
}

// Each poll replaces the message list. Finished translations of messages no longer in it go, and
// so do filters that match nothing any more.
TEST_F(ChatTest, APollForgetsWhatIsGoneButKeepsPendingTranslations) {
    Toolbox& t = make_online();
    const auto kept = message("A", "Intel", "S", "kept", 100);
    const auto gone = message("B", "Corp", "S", "gone", 101);
    const auto running = message("B", "Corp", "S", "running", 102);
    apply_chat_messages(t, {kept, gone, running});
    translate_message(t, key_of(kept), kept.text);
    translate_message(t, key_of(gone), gone.text);
    settle_chat();
    // Only held after the first two have finished, as settle_chat() would otherwise wait for it
    // without end.
    fake->hold("running");
    translate_message(t, key_of(running), running.text);
    t.chat.chat_character_filter = "B";
    t.chat.chat_channel_filter = "Corp";

    apply_chat_messages(t, {kept});
    EXPECT_FALSE(t.chat.chat_character_filter);
    EXPECT_FALSE(t.chat.chat_channel_filter);
    EXPECT_NE(state_of(t, kept), nullptr);
    EXPECT_EQ(state_of(t, gone), nullptr);
    // Its message is gone from the poll as well, but its job still runs.
    EXPECT_NE(state_of(t, running), nullptr);  // pending entries stay
    EXPECT_EQ(t.chat.chat_messages.size(), 1u);

    // A channel the selected character no longer has goes; the character stays.
    t.chat.chat_character_filter = "A";
    // "Corp" is in the new poll, but only for character B. With A selected it has nothing to show,
    // so only the channel filter is cleared.
    t.chat.chat_channel_filter = "Corp";
    apply_chat_messages(t, {kept, gone});
    EXPECT_EQ(t.chat.chat_character_filter, "A");
    EXPECT_FALSE(t.chat.chat_channel_filter);
}

}  // namespace
}  // namespace tavrik::ui::toolbox_chat::test
