/*
 * Builds a page whose desktop, sound output, clock and alarm speech are fakes, so a test controls
 * what the page sees and can read back what it announces. A test first writes the files it wants
 * found in the data folder, then calls start(), which creates the data and the page. put_window()
 * and tab() need start() to have run, since both pointers are null before it. Recognition jobs run
 * on the fixture's pool, so a test calls settle() before it checks their results.
 */
#pragma once

#include <QThreadPool>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/clock.h"
#include "platform/fake/fake_audio.h"
#include "platform/fake/fake_window_system.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "tools/local_warning/page.h"

namespace tavrik::test {

namespace lw = tools::local_warning;

// An engine that reads nothing: for the page's own logic, where what is read does not matter.
class BlankEngine final : public platform::OcrEngine {
public:
    std::uint32_t max_image_dimension() const override { return 2600; }
    std::string language() const override { return "eng"; }
    // Succeeds with no lines, so a scan through this engine ends without an error of its own.
    Result<std::vector<platform::OcrLine>> recognize(const platform::GrayImage&) override {
        return std::vector<platform::OcrLine>{};
    }
};

// A page over a temporary data folder, a fake desktop, a fake sound output, a manual
// clock and alarms announced at once with their spoken texts recorded.
struct PageFixture {
    TempDir dir;
    platform::fake::FakeWindowSystem windows;
    std::shared_ptr<platform::fake::FakeAudioOutput> audio = std::make_shared<platform::fake::FakeAudioOutput>();
    ManualClock clock;
    lw::AlarmHistory history;
    QThreadPool pool;
    // Read once by start(), so a test changes it before that call.
    QThreadPool* sound_pool = &pool;  // null: the page's own
    std::mutex mutex;
    std::vector<std::string> spoken;
    std::unique_ptr<lw::Data> data;
    std::unique_ptr<lw::OcrPage> page;

    PageFixture() {
        clock.advance(std::chrono::hours(1));
        // Owner of the windows made by put_window(), which gives them pid 100.
        windows.put_process(100, "exefile.exe");
    }
    // Jobs may still use the windows and the data, so they must end before those members are
    // destroyed.
    ~PageFixture() {
        page.reset();
        pool.waitForDone();
    }

    void start() {
        lw::Data::Options options;
        options.data_dir = dir.path();
        data = std::make_unique<lw::Data>(options);
        lw::PageServices services;
        services.data = data.get();
        // The fixture owns the windows, so the deleter does nothing.
        services.recognition.windows = std::shared_ptr<tools::clients::WindowSystem>(&windows, [](auto*) {});
        services.recognition.engine_factory = [] {
            return Result<std::unique_ptr<platform::OcrEngine>>(std::make_unique<BlankEngine>());
        };
        services.alarms.audio = audio;
        services.alarms.clock = &clock;
        services.alarms.history = &history;
        // Runs inside the caller, so the text is in spoken once the page's call returns.
        services.alarms.spawn = [](std::function<void()> announce) { announce(); };
        services.alarms.speak = [this](std::string_view text, std::uint16_t, bool) -> Result<> {
            std::lock_guard lock(mutex);
            spoken.emplace_back(text);
            return {};
        };
        services.clock = &clock;
        services.recognition_pool = &pool;
        services.sound_pool = sound_pool;
        page = std::make_unique<lw::OcrPage>(std::move(services));
    }

    // A game window listed by the toolbox and present on the desktop.
    void put_window(std::uint32_t hwnd, const std::string& title, int width = 400, int height = 200) {
        platform::fake::FakeWindow window;
        window.handle = hwnd;
        window.title = title;
        window.pid = 100;
        window.width = width;
        window.height = height;
        windows.put_window(window);
        // Appends to a copy and stores the whole list, so windows are listed in call order.
        auto listed = data->windows();
        listed.push_back({title, hwnd});
        data->set_windows(listed);
    }

    std::vector<std::string> take_spoken() {
        std::lock_guard lock(mutex);
        // Leaves the list empty, so the next call returns only later texts.
        return std::exchange(spoken, {});
    }

    lw::OcrTab& tab(std::size_t i = 0) { return page->tab_at(i); }

    bool settle(std::size_t i = 0) {
        return wait_until([&] { return !page->tabs()[i].busy; });
    }
};

}  // namespace tavrik::test
