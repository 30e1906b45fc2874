/*
 * Runs a private PulseAudio or PipeWire server in a temporary folder and records what its null
 * sink plays, so that sound tests can check it. Starting a server points this process's client
 * variables at that folder, launches the chosen daemons and waits until pactl reports the sink as
 * default. A recording is a parec process that writes raw samples to a file in the server's
 * folder, which is read again at each query; it should therefore end before the server. The test
 * environment holds one server and one recording and hands them out through global pointers.
 */
#include "pulse/pulse_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace tavrik::test {

namespace {

using namespace std::chrono_literals;

// These pointers own nothing. They are set at the end of a successful SetUp and cleared in
// TearDown, and the static accessors dereference them unchecked, so tests may call those only in
// between.
PulseServer* g_server = nullptr;
MonitorRecording* g_monitor = nullptr;
PulseServerEnvironment* g_environment = nullptr;

}  // namespace

// Starts a program, collects both outputs through pipes and reaps it. A nonzero exit code is still
// a result, found in run.code; a failed start, a timeout or death by a signal is an error, the
// last two with the output so far.
Result<ProgramRun> run_to_end(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                              const std::vector<std::pair<std::string, std::string>>& env) {
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        bool replaced = false;
        // The equals sign is part of the comparison, so replacing PULSE_SERVER leaves a longer
        // name that begins the same way alone. Dropping the inherited entry avoids two values for
        // one name.
        for (const auto& [key, value] : env) replaced |= entry.starts_with(key + "=");
        if (!replaced) env_strings.push_back(entry);
    }
    for (const auto& [key, value] : env) env_strings.push_back(key + "=" + value);
    // The pointers are taken once the strings are complete, since a growing vector would move
    // them.
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);

    int out[2];
    int err[2];
    // Close-on-exec keeps the pipe ends out of other children. The copies made by dup2 below lose
    // that flag, so this program keeps its two outputs.
    if (::pipe2(out, O_CLOEXEC) != 0) return fail(errno_error("pipe", errno));
    if (::pipe2(err, O_CLOEXEC) != 0) {
        // Closing may change errno, so the reason is saved first.
        const int saved = errno;
        ::close(out[0]);
        ::close(out[1]);
        return fail(errno_error("pipe", saved));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    pid_t pid = -1;
    // This call returns the error number itself instead of setting errno, so rc goes into the
    // message below.
    const int rc = ::posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    // This process's write ends are closed next: while one stays open, reading would never reach
    // the end of the output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) {
        ::close(out[0]);
        ::close(err[0]);
        return fail(errno_error("cannot start " + argv[0], rc));
    }
    ProgramRun run;
    // Both outputs are read until the program closes them, then it is reaped.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.output, &run.errors};
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool timed_out = false;
    // A finished pipe gets the descriptor -1, which poll ignores; the loop ends when both have it.
    // Reading both together keeps the program from blocking on a full pipe.
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        // One wait lasts at most a second and never beyond the deadline: with 250 ms left it is
        // 250 ms.
        if (::poll(fds, 2, int(std::min<long long>(left.count(), 1000))) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, a hang-up too, because the read returning 0 is what
            // closes the pipe.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char chunk[512];
            const ssize_t n = ::read(fds[i].fd, chunk, sizeof(chunk));
            if (n > 0) {
                sinks[i]->append(chunk, std::size_t(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
            }
        }
    }
    // Pipes are still open here only after a timeout or a failed poll.
    for (auto& fd : fds) {
        if (fd.fd >= 0) ::close(fd.fd);
    }
    int status = 0;
    if (timed_out) ::kill(pid, SIGKILL);
    // A program that closed its outputs ends at once; one that passes them on to a
    // child of its own which lives on is not waited for beyond the timeout.
    while (!timed_out && ::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            timed_out = true;
            ::kill(pid, SIGKILL);
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    // After SIGKILL the blocking wait is short. It is skipped when the loop above has already
    // reaped the program, since a pid can be collected only once.
    if (timed_out) ::waitpid(pid, &status, 0);
    const auto outputs = [&] {
        return "; standard output: \"" + run.output + "\"; standard error: \"" + run.errors + "\"";
    };
    // Checked before the status, or a program killed for lateness would be reported as killed by
    // signal 9.
    if (timed_out) return fail(argv[0] + " did not end in time" + outputs());
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        const char* name = ::strsignal(signal);
        return fail(argv[0] + " was killed by signal " + std::to_string(signal) + " (" + (name ? name : "?") + ")" +
                    outputs());
    }
    run.code = WEXITSTATUS(status);
    return run;
}

MonitorRecording::~MonitorRecording() { stop(); }

// Only the process is dropped. The file stays, so the samples can still be read, and a second call
// does nothing.
void MonitorRecording::stop() { parec_.reset(); }

// A sample is two bytes and an unfinished one is not counted: 9 bytes give 4. A file that does not
// exist yet counts as 0.
std::size_t MonitorRecording::size() const {
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(file_, ec);
    return ec ? 0 : std::size_t(bytes / 2);
}

// The position is in samples, hence the doubled byte offset. A position past the end gives an
// empty vector.
std::vector<std::int16_t> MonitorRecording::samples(std::size_t from) const {
    std::ifstream in(file_, std::ios::binary);
    in.seekg(std::streamoff(from * 2));
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // The low byte comes first: the bytes FE FF become 0xFFFE, which is -2. Going through
        // uint8_t keeps a negative char from filling the high bits.
        samples[i] = std::int16_t(std::uint16_t(std::uint8_t(bytes[2 * i])) |
                                  std::uint16_t(std::uint8_t(bytes[2 * i + 1])) << 8);
    }
    return samples;
}

// Each try reads the file again from the given sample on and hands over the whole stretch, not
// just what is new. The condition is tested before the clock, so it runs at least once even with a
// timeout of zero.
bool MonitorRecording::wait_for(const std::function<bool(const std::vector<std::int16_t>&)>& heard,
                                std::chrono::milliseconds timeout, std::size_t from) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (heard(samples(from))) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
}

// Waits until count more samples have arrived than at the call and returns the new length: from
// 1000 with a count of 480, at least 1480. A stall is a non-fatal test failure and still returns
// the current length.
std::size_t MonitorRecording::settle(std::size_t count) const {
    const std::size_t start = size();
    if (!wait_for([&](const auto& samples) { return samples.size() >= count; }, 20s, start)) {
        ADD_FAILURE() << "the recording of the sink's monitor stalled: awaited " << count << " more samples in 20 s, "
                      << size() - start << " arrived";
    }
    return size();
}

// The variables set here hold for the whole process until the server is destroyed. Without
// options.launch only the folder and the variables are prepared, and restart() can start the
// daemon later.
Result<std::unique_ptr<PulseServer>> PulseServer::start(const Options& options) {
    ::signal(SIGPIPE, SIG_IGN);
    std::unique_ptr<PulseServer> server(new PulseServer());
    server->dir_ = std::make_unique<TempDir>();
    server->options_ = options;
    const auto& dir = server->dir_->path();
    std::filesystem::create_directories(dir / "run");
    std::filesystem::create_directories(dir / "home");
    std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
    server->address_ = "unix:" + (dir / "run" / "native").string();
    server->sink_ = options.sink;

    // This process and its children (parec, pactl, the programs under test) talk to
    // this daemon only, and keep their client state (runtime folder, cookie, client
    // configuration) in its folder: sound tests that run at once share nothing, and the
    // user's own configuration plays no part.
    std::filesystem::create_directories(dir / "client");
    std::filesystem::permissions(dir / "client", std::filesystem::perms::owner_all);
    // Without this a client that finds no server may start a daemon of its own, which would hide
    // that the one under test is gone.
    write_text(dir / "client.conf", "autospawn = no\n");
    const std::pair<const char*, std::string> variables[] = {
        {"PULSE_SERVER", server->address_},
        {"PULSE_RUNTIME_PATH", (dir / "client").string()},
        {"PULSE_COOKIE", (dir / "client" / "cookie").string()},
        {"PULSE_CLIENTCONFIG", (dir / "client.conf").string()},
    };
    for (const auto& [name, value] : variables) {
        const char* old = std::getenv(name);
        // The old value is copied before setenv can invalidate its pointer. An unset variable is
        // kept as nullopt, distinct from an empty one.
        server->old_env_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name, value.c_str(), 1);
    }
    if (!options.launch) return server;
    // On failure the server object is destroyed on return, which puts the old variables back.
    if (auto launched = server->launch(); !launched) return fail(launched.error());
    return server;
}

// Only the exact text pipewire selects PipeWire; an unset variable or another value means
// PulseAudio.
SoundServerKind sound_server_kind() {
    const char* kind = std::getenv("TAVRIK_SOUND_SERVER");
    return kind != nullptr && std::string(kind) == "pipewire" ? SoundServerKind::pipewire : SoundServerKind::pulseaudio;
}

const char* sound_server_name(SoundServerKind kind) {
    return kind == SoundServerKind::pipewire ? "PipeWire" : "PulseAudio";
}

Result<> PulseServer::launch() {
    return options_.kind == SoundServerKind::pipewire ? launch_pipewire() : launch_pulseaudio();
}

// With -n the daemon skips its default script and loads just the null sink and the socket named
// here. The idle time of -1 keeps it running without clients, and anonymous access spares them the
// cookie.
Result<> PulseServer::launch_pulseaudio() {
    const auto& dir = dir_->path();
    const std::string socket = (dir / "run" / "native").string();
    // As root the daemon warns that it is not meant to run so, then runs.
    auto daemon = ChildProcess::start({
        .argv = {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--high-priority=no",
                 "--realtime=no", "--log-target=file:" + (dir / "pulse.log").string(), "-L",
                 "module-null-sink sink_name=" + options_.sink + " rate=" + std::to_string(options_.rate) +
                     " channels=" + std::to_string(options_.channels),
                 "-L", "module-native-protocol-unix socket=" + socket + " auth-anonymous=1"},
        .env = {{"HOME", (dir / "home").string()},
                {"XDG_RUNTIME_DIR", (dir / "run").string()},
                {"XDG_CONFIG_HOME", (dir / "home" / ".config").string()}},
    });
    if (!daemon) return fail(daemon.error());
    daemon_.emplace(std::move(*daemon));
    return wait_ready("pulseaudio");
}

// Shared by the PipeWire processes, so that they find each other in the pw folder and on the
// private bus. The empty display variables keep them away from the desktop session.
std::map<std::string, std::string> PulseServer::pipewire_env() const {
    const auto& dir = dir_->path();
    return {
        {"HOME", (dir / "home").string()},
        {"XDG_RUNTIME_DIR", (dir / "pw").string()},
        {"PIPEWIRE_RUNTIME_DIR", (dir / "pw").string()},
        // pipewire-pulse makes its socket in this folder (it would take ours from this process).
        {"PULSE_RUNTIME_PATH", (dir / "run").string()},
        {"PULSE_SERVER", ""},
        {"XDG_CONFIG_HOME", (dir / "home" / ".config").string()},
        {"XDG_STATE_HOME", (dir / "home" / ".state").string()},
        {"XDG_DATA_HOME", (dir / "home" / ".data").string()},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "bus").string()},
        {"DISPLAY", ""},
        {"WAYLAND_DISPLAY", ""},
        {"JACK_NO_START_SERVER", "1"},
    };
}

// The order is bus, pipewire, wireplumber, pipewire-pulse, as the later ones connect to the
// earlier. The first three start once.
Result<> PulseServer::launch_pipewire() {
    const auto& dir = dir_->path();
    const auto env = pipewire_env();
    // Also watches the process, so one that dies at start is reported at once and not after 20
    // seconds.
    const auto wait_for_file = [](const std::filesystem::path& file, ChildProcess& process, const std::string& what) -> Result<> {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!std::filesystem::exists(file)) {
            if (!process.running()) return fail(what + " ended at start");
            if (std::chrono::steady_clock::now() > deadline) return fail(what + " did not start");
            std::this_thread::sleep_for(10ms);
        }
        return {};
    };
    // kill() leaves bus_ set, so a restart skips this block and brings back only pipewire-pulse;
    // the sink lives on in between.
    if (!bus_) {
        std::filesystem::create_directories(dir / "pw");
        std::filesystem::permissions(dir / "pw", std::filesystem::perms::owner_all);
        // The sink is PipeWire's own (it outlives pipewire-pulse), at the sink's rate.
        const std::string rate = std::to_string(options_.rate);
        // One name per channel: 1 gives MONO, 2 gives FL FR, and 4 gives FL FR AUX2 AUX3.
        std::string positions = options_.channels == 1 ? "MONO" : "FL FR";
        for (int c = 2; c < options_.channels; ++c) positions += " AUX" + std::to_string(c);
        std::filesystem::create_directories(dir / "home" / ".config" / "pipewire" / "pipewire.conf.d");
        write_text(dir / "home" / ".config" / "pipewire" / "pipewire.conf.d" / "tavrik.conf",
                   "context.properties = { default.clock.rate = " + rate + " }\n"
                   "context.objects = [\n"
                   "  { factory = adapter args = { factory.name = support.null-audio-sink node.name = \"" +
                       options_.sink + "\" node.description = \"" + options_.sink +
                       "\" media.class = Audio/Sink audio.rate = " + rate +
                       " audio.channels = " + std::to_string(options_.channels) + " audio.position = [ " + positions +
                       " ] object.linger = true monitor.channel-volumes = true } }\n"
                       "]\n");
        // No devices of the machine: the null sink is the only one, and so the default.
        std::filesystem::create_directories(dir / "home" / ".config" / "wireplumber" / "main.lua.d");
        std::filesystem::create_directories(dir / "home" / ".config" / "wireplumber" / "bluetooth.lua.d");
        // A user file takes the place of the installed one with the same name, so the device
        // monitors that one would load stay out.
        write_text(dir / "home" / ".config" / "wireplumber" / "main.lua.d" / "90-enable-all.lua",
                   "load_module(\"metadata\")\ndefault_access.enable()\ndevice_defaults.enable()\n"
                   "stream_defaults.enable()\nload_script(\"intended-roles.lua\")\nload_script(\"suspend-node.lua\")\n");
        write_text(dir / "home" / ".config" / "wireplumber" / "bluetooth.lua.d" / "90-enable-all.lua", "-- none\n");
        auto bus = ChildProcess::start({
            .argv = {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + (dir / "bus").string()},
            .env = env,
        });
        if (!bus) return fail(bus.error());
        bus_.emplace(std::move(*bus));
        if (auto ready = wait_for_file(dir / "bus", *bus_, "dbus-daemon"); !ready) return ready;
        // The log path is passed as $0 and needs no quoting inside the script. exec replaces the
        // shell, so the child's pid is that of pipewire itself, which stall_sink() signals.
        auto pipewire = ChildProcess::start({.argv = {"sh", "-c", "exec pipewire > \"$0\" 2>&1", (dir / "pipewire.log").string()}, .env = env});
        if (!pipewire) return fail(pipewire.error());
        pipewire_.emplace(std::move(*pipewire));
        // The session manager connects through this socket, so it must exist first.
        if (auto ready = wait_for_file(dir / "pw" / "pipewire-0", *pipewire_, "pipewire"); !ready) return ready;
        auto wireplumber = ChildProcess::start({.argv = {"sh", "-c", "exec wireplumber > \"$0\" 2>&1", (dir / "wireplumber.log").string()}, .env = env});
        if (!wireplumber) return fail(wireplumber.error());
        wireplumber_.emplace(std::move(*wireplumber));
    }
    // Appends, unlike the logs above, because this process is started again by restart() and its
    // earlier output should stay readable.
    auto daemon = ChildProcess::start({.argv = {"sh", "-c", "exec pipewire-pulse >> \"$0\" 2>&1", (dir / "pipewire-pulse.log").string()}, .env = env});
    if (!daemon) return fail(daemon.error());
    daemon_.emplace(std::move(*daemon));
    return wait_ready("pipewire-pulse");
}

// Shared by both kinds of server; what is the name used in messages. Failures carry the logs that
// exist, since the daemons write there and not to the test's output.
Result<> PulseServer::wait_ready(const std::string& what) {
    const auto& dir = dir_->path();
    const std::string socket = (dir / "run" / "native").string();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    const auto logs = [&] {
        std::string text;
        for (const char* log : {"pulse.log", "pipewire.log", "wireplumber.log", "pipewire-pulse.log"}) {
            if (std::filesystem::exists(dir / log)) text += std::string("; ") + log + ": " + read_text(dir / log);
        }
        return text;
    };
    for (;;) {
        if (!daemon_->running()) return fail(what + " ended at start" + logs());
        // A daemon ended by SIGKILL leaves its socket file behind, so after a restart the file
        // alone proves nothing; the answer to pactl does.
        if (std::filesystem::exists(socket)) {
            // The server answers, with the sink as its default (PipeWire's session manager
            // makes it so a moment after it appears).
            auto info = run_to_end({"pactl", "get-default-sink"}, 5s, {{"PULSE_SERVER", address_}});
            // The output must be the sink's name and a newline exactly; another default sink means
            // waiting on.
            if (info && info->code == 0 && info->output == sink_ + "\n") return {};
        }
        if (std::chrono::steady_clock::now() > deadline) return fail(what + " did not start" + logs());
        std::this_thread::sleep_for(20ms);
    }
}

// Ends the daemon as a crash would, with no chance to take leave of its clients. With PipeWire
// this hits pipewire-pulse alone. Without a daemon it does nothing.
void PulseServer::kill() {
    if (!daemon_) return;
    ::kill(daemon_->pid(), SIGKILL);
    daemon_.reset();  // reaps it
}

// The folder, address and options stay the same, so clients can connect again under the address
// they know.
Result<> PulseServer::restart() {
    kill();
    return launch();
}

PulseServer::~PulseServer() {
    // A process halted by SIGSTOP does not act on SIGTERM until it is continued.
    if (stalled_ && pipewire_) ::kill(pipewire_->pid(), SIGCONT);
    // The processes end in the reverse of their start order, and all before dir_ removes the
    // folder they write to, as members are destroyed after this body.
    daemon_.reset();
    wireplumber_.reset();
    pipewire_.reset();
    bus_.reset();
    for (auto it = old_env_.rbegin(); it != old_env_.rend(); ++it) {
        // A variable that did not exist before is removed again, not left empty.
        if (it->second) {
            ::setenv(it->first.c_str(), it->second->c_str(), 1);
        } else {
            ::unsetenv(it->first.c_str());
        }
    }
}

// The output is discarded; success means exit code 0 within 10 seconds.
Result<> PulseServer::pactl(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"pactl"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto run = run_to_end(argv, 10s, {{"PULSE_SERVER", address_}});
    if (!run) return fail(run.error());
    if (run->code != 0) return fail("pactl failed with code " + std::to_string(run->code));
    return {};
}

// Halts or resumes playback while clients stay connected. PulseAudio suspends the sink on request;
// for PipeWire the whole pipewire process is stopped by a signal.
Result<> PulseServer::stall_sink(bool stalled) {
    if (options_.kind == SoundServerKind::pulseaudio) return pactl({"suspend-sink", sink_, stalled ? "1" : "0"});
    if (!pipewire_) return fail("pipewire is not running");
    if (::kill(pipewire_->pid(), stalled ? SIGSTOP : SIGCONT) != 0) return fail(errno_error("kill", errno));
    // Remembered only once the signal was sent, so that the destructor knows whether to wake the
    // process.
    stalled_ = stalled;
    return {};
}

// The result must not outlive this server, whose folder holds its file. On failure the recording
// is destroyed, which also stops parec.
Result<std::unique_ptr<MonitorRecording>> PulseServer::record(int rate) {
    std::unique_ptr<MonitorRecording> recording(new MonitorRecording());
    recording->rate_ = rate;
    // The counter gives each recording its own file, from monitor-1.raw on, so a new one never
    // starts with old samples.
    recording->file_ = dir_->path() / ("monitor-" + std::to_string(++recordings_) + ".raw");
    // The format and the single channel must match samples(), which reads two bytes per sample,
    // low byte first.
    auto parec = ChildProcess::start({
        .argv = {"parec", "--device=" + sink_ + ".monitor", "--raw", "--format=s16le", "--rate=" + std::to_string(rate),
                 "--channels=1", "--latency-msec=20", recording->file_.string()},
        .env = {{"PULSE_SERVER", address_}},
    });
    if (!parec) return fail(parec.error());
    recording->parec_.emplace(std::move(*parec));
    // The monitor of an idle null sink delivers silence: samples show that recording runs.
    if (!recording->wait_for([](const auto& samples) { return !samples.empty(); }, 20s)) {
        return fail("parec recorded nothing in 20 s" +
                    std::string(recording->parec_->running() ? "" : " and has ended"));
    }
    return recording;
}

void PulseServerEnvironment::SetUp() {
    auto server = PulseServer::start();
    ASSERT_TRUE(server) << server.error().full_text();
    server_ = std::move(*server);
    auto monitor = server_->record();
    ASSERT_TRUE(monitor) << monitor.error().full_text();
    monitor_ = std::move(*monitor);
    // Published last: a failed assertion above returns early and leaves the pointers null.
    g_server = server_.get();
    g_monitor = monitor_.get();
    g_environment = this;
}

// The pointers go first, then the recording, then the server that parec is connected to and whose
// folder holds the file.
void PulseServerEnvironment::TearDown() {
    g_environment = nullptr;
    g_server = nullptr;
    g_monitor = nullptr;
    monitor_.reset();
    server_.reset();
}

// The reference ends with restart(), which replaces the recording; ask again afterwards.
MonitorRecording& PulseServerEnvironment::monitor() { return *g_monitor; }

// Needs a finished SetUp. The old recording goes first, as its server is about to be killed. The
// new one has its own file, so sample positions taken earlier no longer apply. If a step fails,
// g_monitor stays null.
Result<> PulseServerEnvironment::restart() {
    auto* self = g_environment;
    self->monitor_.reset();
    g_monitor = nullptr;
    if (auto restarted = self->server_->restart(); !restarted) return restarted;
    auto monitor = self->server_->record();
    if (!monitor) return fail(monitor.error());
    self->monitor_ = std::move(*monitor);
    g_monitor = self->monitor_.get();
    return {};
}

// This reference outlasts restart(), which keeps the same PulseServer object and replaces only its
// daemon.
PulseServer& PulseServerEnvironment::server() { return *g_server; }

}  // namespace tavrik::test
