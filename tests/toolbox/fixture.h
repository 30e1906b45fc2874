/*
 * Gives the toolbox tests a real Toolbox whose surroundings are all under the test's control.
 * services() bundles the fakes, make() builds the Toolbox from them, and settle() then runs its
 * jobs and queued steps to the end. The fakes are held by shared_ptr, so a test can change or
 * inspect them while the Toolbox uses them. With both timer periods at an hour, nothing periodic
 * runs unless a test calls a pass itself.
 */
#pragma once

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QThreadPool>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/log.h"
#include "platform/fake/fake_window_system.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "ui/kit/toast.h"
#include "ui/toolbox/jobs.h"
#include "ui/toolbox/services.h"
#include "ui/toolbox/toolbox.h"

namespace tavrik::ui::toolbox::test {

using namespace std::chrono_literals;

// A manual clock that counts its wall-clock reads.
class CountingClock final : public Clock {
public:
    WallTime now() const override {
        // The interface makes now() const, hence the mutable counter; it is atomic so that reads
        // from pool threads count too.
        ++reads;
        return clock.now();
    }
    Instant monotonic() const override { return clock.monotonic(); }

    ManualClock clock{WallTime{std::chrono::hours(24 * 365 * 55)}};
    mutable std::atomic<int> reads{0};
};

// A folder picker whose answer the test gives, whenever it likes.
class FakePicker final : public FolderPicker {
public:
    void pick_folder(QWidget*, const QString& prompt, std::function<void(Answer)> done) override {
        // A second request before an answer replaces the first callback, which is then never
        // called.
        prompts.push_back(prompt);
        pending = std::move(done);
    }
    void answer(Answer answer) {
        // The callback is taken out of pending before it runs, so it may call pick_folder() again
        // without its new request being wiped. With nothing pending, the answer is dropped.
        auto done = std::move(pending);
        pending = nullptr;
        if (done) done(std::move(answer));
    }

    std::vector<QString> prompts;
    std::function<void(Answer)> pending;
};

// What the seams were asked to do.
struct SeamCalls {
    std::vector<std::pair<bool, bool>> polls;  // (start, report_errors)
    int refresh_hotkeys = 0;
    int handle_shortcut = 0;
    int open_previews = 0;
    int save_layouts = 0;
    int key_presses = 0;
};

// A Toolbox on an in-memory desktop, a manual clock, its own job pool, a data folder of
// its own, and a window with a toast layer.
class ToolboxTest : public ::testing::Test {
protected:
    // No Toolbox exists yet: toolbox stays null until a test calls make().
    ToolboxTest() {
        window.resize(900, 700);
        toast_host_of(&window);
        window.show();
    }
    // The Toolbox goes first, then running jobs end, then whatever they queued is delivered while
    // the window and fakes still exist.
    ~ToolboxTest() override {
        toolbox.reset();
        pool.waitForDone();
        QCoreApplication::processEvents();
    }

    ToolboxServices services() {
        ToolboxServices s;
        s.clock = clock;
        s.window_system = desktop;
        s.job_pool = &pool;
        s.folder_picker = picker;
        s.tick_period = 1h;  // passes run when a test says so
        s.hotkey_pump_period = 1h;
        // The seams capture their own shared_ptr copy, not the fixture, so a late call still has a
        // live counter.
        auto calls = this->calls;
        s.seams.poll_chat_logs = [calls](Toolbox&, bool start, bool report) {
            calls->polls.emplace_back(start, report);
        };
        s.seams.refresh_global_hotkeys = [calls](Toolbox&) { ++calls->refresh_hotkeys; };
        s.seams.handle_window_shortcut = [calls](Toolbox&) { ++calls->handle_shortcut; };
        s.seams.open_client_previews = [calls](Toolbox&) { ++calls->open_previews; };
        s.seams.save_preview_layouts = [calls](Toolbox&) { ++calls->save_layouts; };
        s.seams.record_shortcut_key = [calls](Toolbox&, QKeyEvent&) {
            ++calls->key_presses;
            return true;
        };
        return s;
    }

    Toolbox& make(std::optional<ToolboxServices> given = std::nullopt) {
        // services() is only built when no set is given. A second make() creates the new Toolbox
        // before destroying the old one.
        toolbox = Toolbox::create(&window, given ? std::move(*given) : services());
        return *toolbox;
    }

    // Lets every started job end and every queued step run.
    void settle() {
        // A delivered step can start another job, as a refresh does with a capture, so one round
        // is not enough; a chain longer than four rounds would not be finished.
        for (int i = 0; i < 4; ++i) {
            pool.waitForDone();
            QCoreApplication::processEvents();
        }
    }

    // A game client on the fake desktop.
    ClientWindow add_client(std::uint32_t hwnd, const std::string& name, std::uint32_t pid = 0) {
        // Handle 1 gets pid 1001, so each client has its own process unless the test passes a pid.
        if (pid == 0) pid = 1000 + hwnd;
        desktop->put_process(pid, "C:\\EVE\\bin\\exefile.exe");
        desktop->put_window({.handle = hwnd, .title = "EVE - " + name, .pid = pid, .width = 320, .height = 200});
        return {"EVE - " + name, hwnd, pid, false};
    }

    std::vector<Toast> toasts() { return toast_host_of(&window)->toasts(); }
    std::vector<std::string> toast_texts() {
        std::vector<std::string> texts;
        for (const auto& t : toasts()) texts.push_back(t.text.toStdString());
        return texts;
    }

    // dir must stay above data_env and tools_json, whose initialisers read it.
    tavrik::test::TempDir dir;
    tavrik::test::ScopedEnv data_env{"TAVRIK_DATA_DIR", (dir / "data").string()};
    tavrik::test::ScopedEnv demo_env{"TAVRIK_DEMO", std::nullopt};
    std::filesystem::path tools_json = dir / "data" / "tools.json";
    std::shared_ptr<CountingClock> clock = std::make_shared<CountingClock>();
    std::shared_ptr<platform::fake::FakeWindowSystem> desktop = std::make_shared<platform::fake::FakeWindowSystem>();
    std::shared_ptr<FakePicker> picker = std::make_shared<FakePicker>();
    std::shared_ptr<SeamCalls> calls = std::make_shared<SeamCalls>();
    QThreadPool pool;
    QWidget window;
    std::unique_ptr<Toolbox> toolbox;
};

}  // namespace tavrik::ui::toolbox::test
