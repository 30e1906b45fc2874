// The chat panel's UI-thread work with 500 wrapped mixed-script messages, the click to a
// shown translation, and the UI thread's lateness while translations, a download and an
// offline child run.

#include <QApplication>
#include <QElapsedTimer>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>
#include <fstream>
#include <thread>

#include "bench_support.h"
#include "core/clock.h"
#include "loopback_server.h"
#include "platform/fake/fake_window_system.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "tools/chat_api/client.h"
#include "tools/offline/translator.h"
#include "ui/kit/app_state.h"
#include "ui/toolbox/toolbox.h"
#include "ui/translation/chat_actions.h"
#include "ui/translation/chat_log_view.h"
#include "ui/translation/chat_messages.h"
#include "ui/translation/chat_panel.h"
#include "ui/translation/offline.h"
#include "ui/translation/translation_jobs.h"

namespace tavrik::bench {
namespace {

namespace fs = std::filesystem;
using namespace ui;
using tools::logs::ChatMessage;

// Builds Toolbox services around a fake window system. The one-hour periods keep periodic ticks
// and hotkey pumping out of measurements that last seconds.
ui::toolbox::ToolboxServices services(QThreadPool* pool) {
    ui::toolbox::ToolboxServices s;
    // The clock is a shared object this pointer doesn't own, so the empty deleter stops shared_ptr
    // from deleting it.
    s.clock = std::shared_ptr<const tavrik::Clock>(&system_clock(), [](const tavrik::Clock*) {});
    s.window_system = std::make_shared<platform::fake::FakeWindowSystem>();
    // A plain pointer: callers declare the pool before the Toolbox so that it outlives it.
    s.job_pool = pool;
    s.tick_period = std::chrono::hours(1);
    s.hotkey_pump_period = std::chrono::hours(1);
    return s;
}

// 500 messages of two characters in four channels, English and Chinese mixed, long
// enough to wrap over two to four lines.
std::vector<ChatMessage> messages(int count, int offset) {
    const char* texts[] = {
        "Red in ABCDE-12345, two Lokis and a Sabre holding the gate, do not jump through https://zkill.example/k/1",
        "舰队集合在空间站，准备跃迁到 Jita 4-4，大家注意本地频道的红名 and keep the hostiles in mind",
        "o7 fleet, we form up at the station in five minutes; bring armor logistics and warp disruptors please",
        "有人在 X-7OMU 看到一个隐形侦察舰吗？ someone saw a cloaky scout near the gate a minute ago, stay aligned",
    };
    const char* channels[] = {"Local", "Intel", "Corp", "Alliance"};
    std::vector<ChatMessage> out;
    for (int i = 0; i < count; ++i) {
        ChatMessage m;
        // Channel and text use the same index, so a given text always lands in the same channel,
        // and each channel gets 125 of 500 messages.
        m.channel = channels[(i + offset) % 4];
        m.listener = (i % 2) ? "Alt One" : "Alt Two";
        // 7 and 40 share no factor, so any 40 consecutive messages come from 40 different senders.
        m.sender = "Pilot " + std::to_string((i * 7 + offset) % 40);
        m.text = texts[(i + offset) % 4] + std::string(" #") + std::to_string(i + offset);
        m.time = tools::logs::LogTime(std::chrono::seconds(1'700'000'000 + i + offset));
        // The id covers time, channel, listener, sender and text. Raising offset by one moves the
        // times along by one message, but the listener follows i alone, so messages with equal
        // times have different listeners. No id is shared between two neighbouring offsets, and a
        // poll replaces the whole list instead of shifting it.
        m.id = nlohmann::json{1'700'000'000 + i + offset, m.channel, m.listener, m.sender, m.text}.dump();
        out.push_back(std::move(m));
    }
    return out;
}

// Runs the event loop until nothing is pending, then paints the panel's list.
void settle_and_paint(QWidget& panel) {
    // Handles queued layout and update events first; grab() then renders into a pixmap within the
    // call, so painting is part of the measured time even with no screen.
    QCoreApplication::processEvents();
    (void)panel.grab();
}

void bench_panel() {
    QThreadPool pool;
    QWidget window;
    window.resize(1240, 800);
    auto toolbox = ui::toolbox::Toolbox::create(&window, services(&pool));
    toolbox->input(ui::toolbox::InputName::Logs).set_text("/logs");
    // Filled before a panel exists, so each panel built below opens on the full list.
    toolbox_chat::apply_chat_messages(*toolbox, messages(500, 0));
    QCoreApplication::processEvents();

    // Each run builds, shows, paints and deletes its own panel, so construction and destruction
    // are in the time too.
    auto first = time_runs(1, 15, [&] {
        auto* panel = new toolbox_chat::ChatPanel(*toolbox, &window);
        panel->resize(960, 720);
        panel->show();
        settle_and_paint(*panel);
        delete panel;
    });
    report("panel: first show of 500 wrapped rows", first, "< 100 ms");

    // This panel stays open for the remaining measurements, which change the Toolbox's chat state
    // and time how long the panel takes to show it.
    auto* panel = new toolbox_chat::ChatPanel(*toolbox, &window);
    panel->resize(960, 720);
    panel->show();
    settle_and_paint(*panel);
    auto* log = panel->log_view();

    int n = 0;
    auto result = time_runs(3, 60, [&] {
        // Cycles through rows 0 to 9. The text carries the running count, so when row 0 comes
        // round again it changes from "译文 1" to "译文 11" and there is something new to lay out.
        const auto& row = log->log_model()->row(n++ % 10);
        // Passes the current revision along with the row's key, as a result belonging to the
        // present translation settings.
        toolbox_chat::apply_translation_result(*toolbox, row.key, toolbox->chat.translation_revision,
                                               std::string("译文 ") + std::to_string(n) + " 舰队集合在空间站");
        settle_and_paint(*panel);
    });
    report("panel: a translation result shown", result, "< 10 ms");

    const char* filters[] = {"Intel", "Corp"};
    n = 0;
    auto filter = time_runs(2, 40, [&] {
        // Even runs select a channel and odd runs clear it: Intel, all, Corp, all, Intel again.
        // Every run therefore changes the filter, and the 40 timed runs hold 20 of each kind.
        if (n % 2 == 0) {
            toolbox_chat::select_chat_channel(*toolbox, filters[(n / 2) % 2]);
        } else {
            toolbox_chat::clear_chat_channel_filter(*toolbox);
        }
        ++n;
        settle_and_paint(*panel);
    });
    report("panel: a channel filter change", filter, "< 50 ms");

    // Offset 0 is already in the list, so starting at 1 makes even the first poll bring new
    // messages. Building the 500 messages is included in the time.
    n = 1;
    auto poll = time_runs(2, 30, [&] {
        toolbox_chat::apply_chat_messages(*toolbox, messages(500, n++));
        settle_and_paint(*panel);
    });
    report("panel: a poll replacing the 500 messages", poll, "< 50 ms");
    // The panel was built on a reference to the Toolbox, so it goes first; the pool is waited for
    // once the Toolbox is gone.
    delete panel;
    toolbox.reset();
    pool.waitForDone();
}

// Measures translate_online by itself and then the same request through the Toolbox. The
// difference is what the job, the event loop and the state change add.
void bench_click_to_done() {
    const nlohmann::json completion = {{"choices", {{{"message", {{"content", "你好"}}}}}}};
    test::LoopbackServer::Options options;
    options.routes = {{{"path", "/v1/chat/completions"}, {"body", completion.dump()}}};
    auto server = test::LoopbackServer::start(options);
    if (!server) std::exit(1);
    const fs::path ca = (*server)->ca_file();
    // Starts from the default services and swaps just the online call, which has to trust the test
    // server's CA.
    toolbox_chat::ChatServices chat = toolbox_chat::default_chat_services();
    // The path is captured by value because the function is stored in the chat services and called
    // later from there.
    chat.translate_online = [ca](tools::chat_api::OnlineTranslationRequest request) {
        tools::chat_api::ChatApiOptions api;
        api.trust.ca_file = ca;
        return tools::chat_api::translate_online(std::move(request), api);
    };
    toolbox_chat::set_chat_services(chat);

    QThreadPool pool;
    QWidget window;
    auto toolbox = ui::toolbox::Toolbox::create(&window, services(&pool));
    toolbox->input(ui::toolbox::InputName::Endpoint).set_text(QString::fromStdString((*server)->url("/v1")));
    toolbox->input(ui::toolbox::InputName::Model).set_text("m");
    toolbox->input(ui::toolbox::InputName::Language).set_text("简体中文");
    // Carries the same endpoint, model, language and text as the click below, so both sides ask
    // the server for the same work.
    const tools::chat_api::OnlineTranslationRequest bare{(*server)->url("/v1"), "", "m", "简体中文", "o7"};
    tools::chat_api::ChatApiOptions api;
    api.trust.ca_file = ca;
    auto alone = time_runs(5, 100, [&] { (void)tools::chat_api::translate_online(bare, api); });

    int n = 0;
    auto click = time_runs(5, 100, [&] {
        // A fresh key for each run, k0 to k104, so no click finds an earlier translation under its
        // key.
        const std::string key = "k" + std::to_string(n++);
        toolbox_chat::translate_message(*toolbox, key, "o7");
        // Runs this thread's event loop while waiting, since the outcome is delivered through it;
        // a plain blocking wait would stop it from arriving. at() throws on an unknown key, so
        // translate_message must have made the entry by the time it returns.
        while (!std::holds_alternative<toolbox_chat::TranslationDone>(toolbox->chat.translations.at(key))) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 1);
        }
        toolbox->chat.translations.erase(key);
    });
    report("online: translate_online alone (the server's share)", alone, "reference");
    report("online: click to Done through the Toolbox", click, "<= alone + 5 ms");
    // The installed function points at this server's CA, and the server ends with this function,
    // so the override is removed before returning.
    toolbox_chat::set_chat_services(std::nullopt);
    toolbox.reset();
}

void bench_ui_lateness(const fs::path& work) {
    // Four translations held 2 s by the server, a trickling download, an offline child.
    const nlohmann::json completion = {{"choices", {{{"message", {{"content", "你好"}}}}}}};
    test::LoopbackServer::Options options;
    // The replies come after 2 s, inside the 3 s window. The download is 4,194,304 bytes in 256
    // pieces of 16,384; at 0.02 s apiece that is about 5.1 s, so it lasts beyond the window.
    options.routes = {{{"path", "/v1/chat/completions"}, {"body", completion.dump()}, {"delay", 2}},
                      {{"path", "/model"}, {"size", 1 << 22}, {"piece", 16384}, {"interval", 0.02}}};
    auto server = test::LoopbackServer::start(options);
    if (!server) std::exit(1);
    const fs::path ca = (*server)->ca_file();

    // Uses its own subfolder because bench_offline has already made its link under program/, and
    // create_symlink throws on an existing path.
    fs::create_directories(work / "late/program/translator/bin");
    fs::create_symlink(TAVRIK_STANDIN_PYTHON, work / "late/program/translator/bin/python3");
    const tools::offline::OfflineRoots roots{work / "late/data", work / "late/program", work / "late/home"};
    fs::create_directories(roots.model_dir());
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // child starts.
    std::ofstream(roots.model_dir() / "standin.mode") << "slow 2500\n";

    toolbox_chat::ChatServices chat;
    chat.translate_online = [ca](tools::chat_api::OnlineTranslationRequest request) {
        tools::chat_api::ChatApiOptions api;
        api.trust.ca_file = ca;
        return tools::chat_api::translate_online(std::move(request), api);
    };
    chat.translate_offline = [roots](const std::string& text) {
        tools::offline::TranslatorSetup setup;
        setup.roots = roots;
        return tools::offline::translate_offline(setup, text);
    };
    toolbox_chat::set_chat_services(chat);

    auto model = std::make_unique<offline::Model>(false, false);
    // AppState takes ownership on the next line; this pointer is kept to start the download and
    // read its state, and is used only before AppState is reset.
    offline::Model* state = model.get();
    AppState::instance().set_model(std::move(model));
    // Captures the server, roots and CA path by reference, so it may be called only while this
    // function is running.
    state->setup = [&] {
        tools::offline::ModelSetup setup;
        setup.translator.roots = roots;
        setup.sources = {(*server)->url("/model")};
        // Must equal the size on the server's /model route.
        setup.archive_size = 1 << 22;
        setup.archive_sha256 = std::string(64, '0');  // a source needs a digest; this one ends the run unmatched
        setup.trust.ca_file = ca;
        return setup;
    };

    QThreadPool pool;
    QWidget window;
    auto toolbox = ui::toolbox::Toolbox::create(&window, services(&pool));
    toolbox->input(ui::toolbox::InputName::Endpoint).set_text(QString::fromStdString((*server)->url("/v1")));
    toolbox->input(ui::toolbox::InputName::Model).set_text("m");
    toolbox->input(ui::toolbox::InputName::Language).set_text("简体中文");
    toolbox_chat::apply_chat_messages(*toolbox, messages(500, 0));
    auto* panel = new toolbox_chat::ChatPanel(*toolbox, &window);
    panel->resize(960, 720);
    panel->show();
    // Gets the panel's first layout and paint out of the way before the probe starts, so they
    // don't count as lateness.
    QCoreApplication::processEvents();

    offline::start_model_download(*state);
    for (int i = 0; i < 4; ++i) toolbox_chat::translate_message(*toolbox, "online" + std::to_string(i), "o7");
    // The offline child runs beside them (its own job, straight through the service).
    std::thread offline_child([&] { (void)chat.translate_offline("warp to the gate"); });

    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 worst = 0;
    int ticks = 0;
    QTimer probe;
    // Qt's default coarse timers may be shifted by up to 5% of the interval, which would blur a
    // measurement of lateness.
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        // Lateness is the gap since the previous tick minus the 5 ms period, in nanoseconds: ticks
        // 12 ms apart count as 7 ms late. The first tick has no predecessor and is skipped, and
        // early ticks can't lower the maximum.
        if (last != 0) worst = std::max(worst, now - last - 5'000'000);
        last = now;
        ++ticks;
    });
    // An idle UI thread gives about 600 ticks in 3 s. The tick count is printed beside the worst
    // case because timeouts missed during a stall are not made up later.
    probe.start(5);
    while (clock.elapsed() < 3000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    probe.stop();
    // The thread uses chat by reference, and destroying a std::thread that is still joinable
    // terminates the program. Joining blocks the UI thread, so it waits until the probe has
    // stopped.
    offline_child.join();
    std::printf("%-58s %8.3f ms  (%d ticks in 3 s)  target: never over 20 ms\n",
                "ui: worst lateness of a 5 ms probe timer", static_cast<double>(worst) / 1e6, ticks);
    int done = 0;
    for (const auto& [key, value] : toolbox->chat.translations) {
        // A bool adds 0 or 1. Replies held for 2 s leave about a second of the window to be
        // delivered, so 4 is the expected count.
        done += std::holds_alternative<toolbox_chat::TranslationDone>(value);
    }
    std::printf("%-58s %d of 4 done, download %s\n", "ui: work finished meanwhile", done,
                state->busy ? "still running" : "ended");
    // Order matters: the override is removed, then the panel goes before the Toolbox it refers to.
    // Work left in the translation pool is waited for while the server, roots and CA path still
    // exist, and AppState is reset last, after the final use of the model.
    toolbox_chat::set_chat_services(std::nullopt);
    delete panel;
    toolbox.reset();
    translation_pool()->waitForDone();
    AppState::instance().reset();
}

}  // namespace

// Needs a QApplication and must run on its thread. The two measurements that install chat services
// remove them again, so each starts without an earlier one's override; only the last uses the work
// directory.
void bench_ui(const std::filesystem::path& work) {
    bench_panel();
    bench_click_to_done();
    bench_ui_lateness(work);
}

}  // namespace tavrik::bench
