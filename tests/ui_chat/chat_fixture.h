/*
 * Runs the chat translation code against a service inside the process, whose timing and answers
 * the test decides. A call first records its request, then waits on a worker thread while its text
 * or endpoint is held, and then answers. Results come back through the Qt event loop, so a test
 * has to release what it holds, let the pool finish and process events before it looks at the
 * state. The teardown keeps the same order.
 */
#pragma once

// A Toolbox (the toolbox tests' fixture) with chat services the test controls: every
// translation or model list can be held until released, and each call is recorded.

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "toolbox/fixture.h"
#include "ui/kit/app_state.h"
#include "ui/translation/chat_actions.h"
#include "ui/translation/chat_messages.h"
#include "ui/translation/offline.h"
#include "ui/translation/translation_jobs.h"

// Readable QStrings in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QStringList& list, std::ostream* out) { *out << list.join(", ").toStdString(); }

namespace tavrik::ui::toolbox_chat::test {

using namespace std::chrono_literals;
using toolbox::InputName;
using toolbox::Toolbox;
using tools::logs::ChatMessage;

// What the fake service was asked, and what it answers.
struct FakeService {
    // Guards the fields below between the test's thread and the pool's. Tests that set answers or
    // models, or read the records, without taking it rely on no job using those fields at that
    // moment.
    std::mutex mutex;
    std::condition_variable cv;
    std::set<std::string> held;                          // texts (or endpoints) whose call waits
    std::map<std::string, Result<std::string>> answers;  // by text; default "译:" + text
    std::vector<tools::chat_api::OnlineTranslationRequest> online;
    std::vector<std::string> offline;
    std::vector<std::pair<std::string, std::string>> model_lists;  // (endpoint, key)
    Result<std::vector<std::string>> models = std::vector<std::string>{"a", "b", "c"};

    void wait_while_held(const std::string& what) {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return !held.contains(what); });
    }
    void hold(const std::string& what) {
        std::lock_guard lock(mutex);
        held.insert(what);
    }
    void release(const std::string& what) {
        std::lock_guard lock(mutex);
        held.erase(what);
        // Calls for different texts may wait on the one condition, so all are woken and each
        // checks its own text again. Waking just one could pick a call that is still held.
        cv.notify_all();
    }
    void release_all() {
        std::lock_guard lock(mutex);
        held.clear();
        cv.notify_all();
    }
    Result<std::string> answer(const std::string& text) {
        std::lock_guard lock(mutex);
        auto it = answers.find(text);
        return it == answers.end() ? Result<std::string>("译:" + text) : it->second;
    }

    // The three functions keep a plain pointer to this object, so it has to outlive every job that
    // may still call them.
    ChatServices services() {
        ChatServices s;
        s.translate_online = [this](tools::chat_api::OnlineTranslationRequest r) {
            {
                // The lock ends with the block, before wait_while_held() takes the same mutex
                // again; holding on to it would deadlock. As the request is recorded first, a held
                // call is already counted.
                std::lock_guard lock(mutex);
                online.push_back(r);
            }
            wait_while_held(r.text);
            return answer(r.text);
        };
        s.translate_offline = [this](const std::string& text) {
            {
                std::lock_guard lock(mutex);
                offline.push_back(text);
            }
            wait_while_held(text);
            return answer(text);
        };
        s.list_models = [this](const std::string& endpoint, const std::string& key) {
            {
                std::lock_guard lock(mutex);
                model_lists.emplace_back(endpoint, key);
            }
            wait_while_held(endpoint);
            std::lock_guard lock(mutex);
            return models;
        };
        return s;
    }
};

inline ChatMessage message(std::string listener, std::string channel, std::string sender, std::string text,
                           long long t) {
    ChatMessage m;
    m.channel = std::move(channel);
    m.listener = std::move(listener);
    m.sender = std::move(sender);
    m.text = std::move(text);
    m.time = tools::logs::LogTime(std::chrono::seconds(t));
    // Built from the members, because the parameters have been moved from by now.
    m.id = nlohmann::json{t, m.channel, m.listener, m.sender, m.text}.dump();
    return m;
}

class ChatTest : public toolbox::test::ToolboxTest {
protected:
    // AppState owns the model and the fixture keeps a borrowed pointer, through which tests switch
    // offline mode on.
    ChatTest() {
        set_chat_services(fake->services());
        auto created = std::make_unique<offline::Model>(false, false);
        model = created.get();
        AppState::instance().set_model(std::move(created));
    }
    ~ChatTest() override {
        // Has to come first: a job still held would keep waitForDone() from returning. After that
        // the completions run while the services and AppState are still there.
        fake->release_all();
        translation_pool()->waitForDone();
        QCoreApplication::processEvents();
        set_chat_services(std::nullopt);
        AppState::instance().reset();
    }

    Toolbox& make_online() {
        Toolbox& t = make();
        t.input(InputName::Endpoint).set_text("https://api.example.com/v1");
        t.input(InputName::Model).set_text("gpt-test");
        t.input(InputName::Language).set_text("简体中文");
        return t;
    }
    // Lets the translation jobs end and their completions run.
    void settle_chat() {
        // Running completions may put new work in the pool or post more events, so one round might
        // not be enough.
        for (int i = 0; i < 4; ++i) {
            translation_pool()->waitForDone();
            QCoreApplication::processEvents();
        }
    }
    // Null means that the message has no entry. The pointer leads into the cache itself and is no
    // longer valid once the entry is removed, so ask again after each step.
    const TranslationState* state_of(const Toolbox& t, const ChatMessage& m) const {
        auto it = t.chat.translations.find(chat_message_identity(m));
        return it == t.chat.translations.end() ? nullptr : &it->second;
    }

    std::shared_ptr<FakeService> fake = std::make_shared<FakeService>();
    offline::Model* model = nullptr;
};

}  // namespace tavrik::ui::toolbox_chat::test
