/*
 * Gives tests a real Toolbox on top of fake platform parts and lets them move it forward step by
 * step. services() supplies the fakes, partly through factory callbacks, make() builds the Toolbox
 * from them, and settle() runs pending jobs and Qt events so that results can be checked. A test
 * prepares the desktop, the shortcuts file and taken_elsewhere before make(), then looks at the
 * fakes, the toasts or the saved file.
 */
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThreadPool>
#include <QWidget>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/log.h"
#include "platform/fake/fake_hotkeys.h"
#include "platform/fake/fake_preview_windows.h"
#include "platform/fake/fake_thumbnails.h"
#include "platform/fake/fake_window_system.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "tools/window_shortcuts/hotkey_text.h"
#include "tools/window_shortcuts/shortcuts_file.h"
#include "ui/kit/toast.h"
#include "ui/toolbox/jobs.h"
#include "ui/toolbox/services.h"
#include "ui/toolbox/toolbox.h"

namespace tavrik::ui::toolbox::test {

using namespace std::chrono_literals;
namespace ws = tools::window_shortcuts;

// A Toolbox with the multibox parts real and the platform fake: an in-memory desktop,
// hotkeys, thumbnails and preview windows; a data folder of its own; a main window with
// a toast layer. The loops wait an hour unless a test runs a pass itself.
class MultiboxTest : public ::testing::Test {
protected:
    MultiboxTest() {
        window.resize(900, 700);
        toast_host_of(&window);
        window.show();
    }
    ~MultiboxTest() override {
        // The Toolbox goes first, while the pool, the window and the fakes still exist. Jobs still
        // running are then waited for, and the events they posted are delivered before the members
        // disappear.
        toolbox.reset();
        pool.waitForDone();
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }

    // The result borrows from the fixture: the pool is a plain pointer and the callbacks capture
    // this, so it must not outlive the test.
    ToolboxServices services() {
        ToolboxServices s;
        s.clock = clock;
        s.window_system = desktop;
        s.job_pool = &pool;
        s.tick_period = 1h;
        s.hotkey_pump_period = 1h;
        s.preview_game_window_period = 1h;
        s.preview_thumbnail_period = 1h;
        s.preview_unavailable_period = 1h;
        s.preview_hidden_period = 1h;
        s.layout_save_interval = 1h;
        s.create_hotkey_facility = [this]() -> Result<std::unique_ptr<platform::HotkeyFacility>> {
            ++facilities_created;
            auto facility = std::make_unique<platform::fake::FakeHotkeyFacility>();
            // Taken before ownership moves out. A second call would point this at the newer
            // facility.
            hotkeys = facility.get();
            // Held before the facility is handed over, so even the first registration meets the
            // conflict.
            for (const auto& taken : taken_elsewhere) facility->hold_elsewhere(taken);
            return std::unique_ptr<platform::HotkeyFacility>(std::move(facility));
        };
        s.create_thumbnail_host = [this]() -> Result<std::unique_ptr<platform::ThumbnailHost>> {
            auto host = std::make_unique<platform::fake::FakeThumbnailHost>(desktop);
            thumbnails = host.get();
            return std::unique_ptr<platform::ThumbnailHost>(std::move(host));
        };
        s.create_preview_window_system = [this]() -> Result<std::shared_ptr<platform::PreviewWindowSystem>> {
            // Shared with the fixture, unlike the two fakes above, so a test can still inspect it
            // after the Toolbox is gone.
            return std::shared_ptr<platform::PreviewWindowSystem>(preview_windows);
        };
        return s;
    }

    Toolbox& make(std::optional<ToolboxServices> given = std::nullopt) {
        // The new Toolbox is created before the assignment destroys an earlier one, so on a second
        // call both exist for a moment.
        toolbox = Toolbox::create(&window, given ? std::move(*given) : services());
        settle();
        return *toolbox;
    }

    // Lets every started job end and every queued step run.
    void settle() {
        // A completion delivered by the event loop may start another job, which the next round
        // waits for. A chain longer than five rounds would be left unfinished.
        for (int i = 0; i < 5; ++i) {
            pool.waitForDone();
            QCoreApplication::processEvents();
        }
    }

    // A game client on the fake desktop.
    ClientWindow add_client(std::uint32_t hwnd, const std::string& title, std::uint32_t pid = 0) {
        // Zero asks for a derived process id, so handle 7 gets 1007 and different handles get
        // different processes. Pass an id to put several windows in one process.
        if (pid == 0) pid = 1000 + hwnd;
        desktop->put_process(pid, "C:\\EVE\\bin\\exefile.exe");
        desktop->put_window({.handle = hwnd, .title = title, .pid = pid, .width = 1600, .height = 900});
        return {title, hwnd, pid, false};
    }

    // Runs the refresh's job and its completion.
    void refresh() {
        refresh_client_list(*toolbox);
        settle();
    }

    platform::Hotkey hotkey(const char* text) { return ws::parse_hotkey(text).value(); }
    std::uint32_t id(const char* text) { return ws::hotkey_identity(hotkey(text)); }

    // ASSERT_TRUE needs a function returning void, and its failure leaves only this helper, not
    // the calling test.
    void write_shortcuts(const ws::Preferences& p) { ASSERT_TRUE(ws::save_window_shortcuts(p, shortcuts_path)); }
    ws::Preferences saved_file() { return ws::load_window_shortcuts(shortcuts_path).value(); }

    std::vector<std::string> toast_texts() {
        // Settles first, so toasts raised by steps still in the queue are included.
        settle();
        std::vector<std::string> texts;
        for (const auto& t : toast_host_of(&window)->toasts()) texts.push_back(t.text.toStdString());
        return texts;
    }
    long toasts_with(const std::string& text) {
        const auto all = toast_texts();
        return std::count(all.begin(), all.end(), text);
    }

    // Must stay above data_env and shortcuts_path, since members are initialised in declaration
    // order and both use it.
    tavrik::test::TempDir dir;
    tavrik::test::ScopedEnv data_env{"TAVRIK_DATA_DIR", (dir / "data").string()};
    tavrik::test::ScopedEnv demo_env{"TAVRIK_DEMO", std::nullopt};
    std::filesystem::path shortcuts_path = dir / "data" / "multibox-shortcuts.json";
    // A fixed start of 55 years of 365 days keeps results independent of the real time.
    std::shared_ptr<ManualClock> clock =
        std::make_shared<ManualClock>(Clock::WallTime{std::chrono::hours(24 * 365 * 55)});
    std::shared_ptr<platform::fake::FakeWindowSystem> desktop = std::make_shared<platform::fake::FakeWindowSystem>();
    std::shared_ptr<platform::fake::FakePreviewWindowSystem> preview_windows =
        std::make_shared<platform::fake::FakePreviewWindowSystem>();
    std::vector<platform::Hotkey> taken_elsewhere;
    // Null until the factory runs, and dangling once the Toolbox has been destroyed.
    platform::fake::FakeHotkeyFacility* hotkeys = nullptr;    // owned by the Toolbox
    platform::fake::FakeThumbnailHost* thumbnails = nullptr;  // owned by the Toolbox
    int facilities_created = 0;
    QThreadPool pool;
    QWidget window;
    std::unique_ptr<Toolbox> toolbox;
};

}  // namespace tavrik::ui::toolbox::test
