#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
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

// A private PulseAudio daemon with one null sink, in a runtime folder of its own.
// While it lives, PULSE_SERVER names it in this process (and so in its children), whose
// client state lives in its folder too; releasing it stops the daemon by its pid and
// restores those variables.
// An idle null sink renders in blocks of two seconds, so a new stream may wait that
// long before it plays; while its monitor is recorded (with a low latency, as
// record() does) the sink stays prompt.
class PulseServer final {
public:
    struct Options {
        std::string sink = "tavrik_test";
        int rate = 44100;
        int channels = 2;
    };
    static Result<std::unique_ptr<PulseServer>> start(const Options& options);
    static Result<std::unique_ptr<PulseServer>> start() { return start(Options{}); }
    ~PulseServer();

    // The server address for PULSE_SERVER ("unix:<socket>").
    const std::string& address() const { return address_; }
    const std::string& sink() const { return sink_; }
    pid_t pid() const { return daemon_ ? daemon_->pid() : -1; }
    // Suspends or resumes the sink: a suspended sink takes no more sound.
    Result<> suspend_sink(bool suspended);
    // Kills the daemon as a crash would (SIGKILL) and reaps it: its clients lose their
    // connection and its recordings end. Nothing answers at the address until restart().
    void kill();
    // Starts the daemon again (after kill(), or killing it first) at the same address with
    // the same sink, and returns once it answers.
    Result<> restart();
    // Starts recording the sink's monitor and returns once the first samples arrived.
    Result<std::unique_ptr<MonitorRecording>> record(int rate = 44100);
    // Runs pactl with these arguments against this server.
    Result<> pactl(const std::vector<std::string>& args);

private:
    PulseServer() = default;
    Result<> launch();
    std::unique_ptr<TempDir> dir_;
    Options options_;
    std::optional<ChildProcess> daemon_;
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
