#pragma once

#include "chat_log_files.h"
#include "fake_game_api.h"
#include "fixture.h"
#include "platform/fake/fake_audio.h"
#include "platform/fake/fake_speech.h"
#include "ui/intel/intel_poll.h"
#include "ui/intel/intel_services.h"

// A Toolbox whose chat-log polls are real, on a chat-log folder the test writes like the
// game (UTF-16LE, CRLF), with the star map's game API, a recorded speech and sound, and
// jobs whose completions run only when the test lets events run (settle()).
namespace tavrik::ui::toolbox::test {

namespace fs = std::filesystem;

class IntelTest : public ToolboxTest {
protected:
    ToolboxServices intel_services() {
        ToolboxServices s = services();
        s.seams.poll_chat_logs = [](Toolbox& t, bool start, bool report) { intel::poll_chat_logs(t, start, report); };
        s.game_api = api;
        s.speaker = intel::speech_speaker(speech);
        s.audio = audio;
        return s;
    }
    // The Toolbox with the chat-log folder, character "Pilot" and channel "Intel" typed.
    Toolbox& make_intel() {
        Toolbox& t = make(intel_services());
        t.input(InputName::Logs).set_text(QString::fromStdString(logs.string()));
        t.input(InputName::Character).set_text("Pilot");
        t.input(InputName::Channel).set_text("Intel");
        return t;
    }

    std::int64_t unix_now() const {
        return std::chrono::duration_cast<std::chrono::seconds>(clock->now().time_since_epoch()).count();
    }
    // "Pilot" is in `system` by its Local log.
    void in_system(const std::string& system) {
        write_log("Local_20240102_030405_1.txt", "Local", "EVE System", "Channel changed to Local : " + system);
    }
    // A report in the Intel channel, dated now (plus an offset).
    void report(const std::string& text, const std::string& sender = "Scout", int offset = 0) {
        write_log("Intel_20240102_030405_1.txt", "Intel", sender, text, offset);
    }
    void write_log(const std::string& name, const std::string& channel, const std::string& sender,
                   const std::string& text, int offset = 0) {
        const auto path = logs / name;
        if (!fs::exists(path)) {
            tavrik::test::write_bytes(path,
                                      tavrik::test::utf16_bytes(tavrik::test::game_log_text(channel, "Pilot", {})));
        }
        tavrik::test::write_bytes(
            path,
            tavrik::test::utf16_bytes(tavrik::test::log_line(unix_now() + offset, sender, text) + "\r\n", false, false),
            true);
    }

    void advance(std::chrono::milliseconds step) { clock->clock.advance(step); }
    // A poll as the 2-second tick makes one, run to its end.
    void poll() {
        intel::poll_chat_logs(*toolbox, false, false);
        settle();
    }
    // The same while a held job keeps the pool busy: events run until the poll completed.
    void poll_while_held() {
        intel::poll_chat_logs(*toolbox, false, false);
        ASSERT_TRUE(tavrik::test::wait_until([&] { return !toolbox->intel.poll_in_flight; }));
    }
    // Starts listening (the first poll) and lets it complete.
    void listen() {
        intel::toggle_monitoring(*toolbox);
        settle();
        ASSERT_TRUE(toolbox->intel.channel_monitor.has_value()) << testing::PrintToString(toast_texts());
    }
    std::vector<std::string> systems(const std::vector<IntelAlert>& alerts) const {
        std::vector<std::string> out;
        for (const auto& a : alerts) out.push_back(a.system);
        return out;
    }

    fs::path logs = dir / "Chatlogs";
    std::shared_ptr<tavrik::test::FakeGameApi> api = [] {
        auto fake = std::make_shared<tavrik::test::FakeGameApi>();
        fake->systems = tavrik::test::universe().all();
        return fake;
    }();
    std::shared_ptr<platform::fake::FakeSpeech> speech = std::make_shared<platform::fake::FakeSpeech>();
    std::shared_ptr<platform::fake::FakeAudioOutput> audio = std::make_shared<platform::fake::FakeAudioOutput>();
};

}  // namespace tavrik::ui::toolbox::test
