#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "support/temp_dir.h"
#include "x11/child_process.h"

namespace tavrik::test {

// The sound recorded from a sink's monitor: 16-bit mono samples.
class MonitorRecording final {
public:
    ~MonitorRecording();

    int rate() const { return rate_; }
    // The number of samples recorded so far.
    std::size_t size() const;
    // The samples recorded so far, from sample `from` on.
    std::vector<std::int16_t> samples(std::size_t from = 0) const;
    // Waits until `heard` holds for the samples recorded from `from` on; false when the
    // time ran out. The limit is generous: a loaded machine delays the recording.
    bool wait_for(const std::function<bool(const std::vector<std::int16_t>&)>& heard,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20), std::size_t from = 0) const;
    // Waits until `count` more samples have arrived and gives the size then: a place
    // in the recording from which on new sound shows. (The recording may lag behind what
    // has played: a test that needs all of a sound waits for it, or for a sound played
    // after it.) A recording that stalls is a test failure.
    std::size_t settle(std::size_t count) const;
    // Stops recording (the samples stay readable).
    void stop();

private:
    friend class PulseServer;
    MonitorRecording() = default;
    std::optional<ChildProcess> parec_;
    std::filesystem::path file_;
    int rate_ = 0;
};

// Which server speaks the PulseAudio protocol to the program: PulseAudio itself, or
// PipeWire with its pipewire-pulse and the session manager wireplumber (the sound server of
// most current desktops, Debian 12's included).
enum class SoundServerKind { pulseaudio, pipewire };
// The kind the sound tests run against: TAVRIK_SOUND_SERVER=pipewire, else PulseAudio.
SoundServerKind sound_server_kind();
const char* sound_server_name(SoundServerKind kind);

// A private sound server with one null sink, in a runtime folder of its own: a PulseAudio
// daemon, or PipeWire's daemon, session manager and pipewire-pulse on a D-Bus session bus
// of their own (the session manager needs one), the null sink made by PipeWire itself so
// that it outlives a restart of pipewire-pulse. While it lives, PULSE_SERVER names it in
// this process (and so in its children), whose client state lives in its folder too;
// releasing it stops its processes by their pids and restores those variables.
// An idle null sink of PulseAudio renders in blocks of two seconds, so a new stream may
// wait that long before it plays; while its monitor is recorded (with a low latency, as
// record() does) the sink stays prompt.
class PulseServer final {
public:
    struct Options {
        std::string sink = "tavrik_test";
        int rate = 44100;
        int channels = 2;
        SoundServerKind kind = sound_server_kind();
        // False: only the folder and the address are made; restart() starts the server.
        bool launch = true;
    };
    static Result<std::unique_ptr<PulseServer>> start(const Options& options);
    static Result<std::unique_ptr<PulseServer>> start() { return start(Options{}); }
    ~PulseServer();

    SoundServerKind kind() const { return options_.kind; }
    // The server address for PULSE_SERVER ("unix:<socket>").
    const std::string& address() const { return address_; }
    // The socket's path.
    std::string socket() const { return address_.substr(5); }
    const std::string& sink() const { return sink_; }
    // The process that answers the program: pulseaudio, or pipewire-pulse.
    pid_t pid() const { return daemon_ ? daemon_->pid() : -1; }
    // Makes the sink take no more sound (true) or take it again (false), while the server
    // goes on answering. PulseAudio suspends the sink. On PipeWire a suspended sink still
    // takes a new stream, so the PipeWire daemon, which runs the sink, is stopped (SIGSTOP)
    // and continued: pipewire-pulse answers and takes sound until the streams' buffers are
    // full. The monitor's recording stalls meanwhile too.
    Result<> stall_sink(bool stalled);
    // Kills the daemon that answers the program as a crash would (SIGKILL) and reaps it:
    // its clients lose their connection and its recordings end. Nothing answers at the
    // address until restart().
    void kill();
    // Starts that daemon again (after kill(), or killing it first) at the same address with
    // the same sink, and returns once it answers.
    Result<> restart();
    // Starts recording the sink's monitor and returns once the first samples arrived.
    Result<std::unique_ptr<MonitorRecording>> record(int rate = 44100);
    // Runs pactl with these arguments against this server.
    Result<> pactl(const std::vector<std::string>& args);

private:
    PulseServer() = default;
    Result<> launch();
    Result<> launch_pulseaudio();
    Result<> launch_pipewire();
    // Waits until the server answers at the address with the sink as its default.
    Result<> wait_ready(const std::string& what);
    std::map<std::string, std::string> pipewire_env() const;
    std::unique_ptr<TempDir> dir_;
    Options options_;
    std::optional<ChildProcess> bus_;          // PipeWire's private D-Bus session bus
    std::optional<ChildProcess> pipewire_;     // PipeWire's daemon
    std::optional<ChildProcess> wireplumber_;  // its session manager
    std::optional<ChildProcess> daemon_;       // pulseaudio, or pipewire-pulse
    bool stalled_ = false;
    std::string address_;
    std::string sink_;
    std::vector<std::pair<std::string, std::optional<std::string>>> old_env_;  // restored when released
    int recordings_ = 0;
};

// Runs a program to its end (killed after the timeout) with these variables added to
// or replacing ours; gives its exit code, standard output and standard error. A program
// killed by a signal, or by the timeout, is an error that names the signal and quotes
// both outputs.
struct ProgramRun {
    int code = -1;
    std::string output;
    std::string errors;
};
Result<ProgramRun> run_to_end(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                              const std::vector<std::pair<std::string, std::string>>& env = {});

// One server for a whole test program, with one recording of its sink's monitor
// (parec takes about a second to deliver its first samples).
class PulseServerEnvironment final : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;
    static PulseServer& server();
    static MonitorRecording& monitor();
    // Restarts the server (see PulseServer::restart) and the recording of its monitor.
    static Result<> restart();

private:
    std::unique_ptr<PulseServer> server_;
    std::unique_ptr<MonitorRecording> monitor_;
};

}  // namespace tavrik::test
