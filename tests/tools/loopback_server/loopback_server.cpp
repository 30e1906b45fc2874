/*
 * Runs a Python HTTP or HTTPS server as a child process and reads back what it logged. Starting
 * writes the routes to a JSON file, spawns the child with pipes on its standard input and output,
 * and blocks until it prints its port. From then on the two sides share only the folder, where the
 * request log grows, and the input pipe, whose closing tells the child to end. Stopping closes
 * that pipe, waits briefly, then kills the child if needed; the destructor does the same, so
 * failed starts clean up too.
 */
#include "loopback_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

extern char** environ;

namespace tavrik::test {

namespace {

// Starting Python and making the test certificates can take many seconds on a loaded machine;
// the wait ends as soon as the port is printed.
constexpr auto kStartTimeout = std::chrono::seconds(120);

// The sizes are compared first because this form of std::equal would otherwise read past a shorter
// b. Taking unsigned char keeps negative char values away from std::tolower, which is undefined
// for them.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// Reads the first line of output, waiting at most the start timeout.
Result<std::string> read_first_line(int fd) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    // The line may arrive in pieces, so reads are joined until a newline shows up; anything after
    // it is dropped.
    while (line.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The cast truncates, so less than a millisecond left already counts as expired.
        if (left.count() <= 0) return fail("the loopback server did not print its port in time");
        pollfd pfd{fd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        // A timeout goes back to the top, where the deadline check ends the wait.
        if (ready <= 0) continue;
        char buffer[256];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // Zero means end of file, which comes only once every write end is closed. The caller must
        // therefore close its own copy before calling, or a dead child would look like a slow one.
        if (n <= 0) return fail("the loopback server ended before printing its port");
        line.append(buffer, static_cast<std::size_t>(n));
    }
    return line.substr(0, line.find('\n'));
}

}  // namespace

std::optional<std::string> LoggedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (iequals(key, name)) return value;
    }
    return std::nullopt;
}

LoopbackServer::LoopbackServer(Options options) : options_(std::move(options)) {
    // Reads options_, since the parameter has already been moved from.
    pki_ = options_.pki.empty() ? folder_.path() / "pki" : options_.pki;
}

Result<std::unique_ptr<LoopbackServer>> LoopbackServer::start(Options options) {
    // The constructor is private, so std::make_unique cannot reach it. From here on an early
    // return destroys the object, which stops whatever had been started.
    std::unique_ptr<LoopbackServer> server(new LoopbackServer(std::move(options)));
    const Options& o = server->options_;
    const auto routes = server->folder() / "routes.json";
    write_text(routes, nlohmann::json{{"routes", o.routes}}.dump());

    std::vector<std::string> args = {"python3",         std::string(TAVRIK_LOOPBACK_SERVER_DIR) + "/server.py",
                                     "--host",          o.host,
                                     "--routes",        routes.string(),
                                     "--log",           (server->folder() / "requests.jsonl").string(),
                                     "--lifetime",      std::to_string(o.lifetime_seconds),
                                     "--stdin-lifeline"};
    if (o.tls) {
        args.insert(args.end(), {"--pki", server->pki_.string(), "--cert", o.certificate});
    } else {
        args.push_back("--plain");
    }
    if (!o.root.empty()) args.insert(args.end(), {"--root", o.root.string()});
    for (const auto& module : o.handler_modules) args.insert(args.end(), {"--handlers", module.string()});

    int in_pipe[2];
    int out_pipe[2];
    // With O_CLOEXEC the child keeps only the two ends duplicated onto its standard streams. If it
    // inherited the write end of its own input, closing ours would never give it end of file.
    if (::pipe2(in_pipe, O_CLOEXEC) != 0) return fail(errno_error("pipe", errno));
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
        ::close(in_pipe[0]);
        ::close(in_pipe[1]);
        return fail(errno_error("pipe", errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not change from here until the spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = ::posix_spawnp(&server->pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    // posix_spawnp returns the error number itself, so rc is reported rather than errno.
    if (rc != 0) {
        // The pid is unspecified after a failed spawn; -1 keeps stop() from waiting for or killing
        // an unrelated process.
        server->pid_ = -1;
        ::close(in_pipe[1]);
        ::close(out_pipe[0]);
        return fail(errno_error("cannot start the loopback server", rc));
    }
    // Stored before the wait for the port, so that a failure there still closes the pipe and ends
    // the child.
    server->lifeline_ = in_pipe[1];
    auto line = read_first_line(out_pipe[0]);
    ::close(out_pipe[0]);
    if (!line) return fail(line.error());
    if (!line->starts_with("port ")) return fail("unexpected first line from the loopback server: " + *line);
    // Skips the five characters of "port ", so "port 8080" gives 8080.
    server->port_ = std::stoi(line->substr(5));
    return server;
}

LoopbackServer::~LoopbackServer() { stop(); }

std::string LoopbackServer::base_url() const {
    const std::string host = options_.host.find(':') != std::string::npos ? "[" + options_.host + "]" : options_.host;
    return std::string(options_.tls ? "https" : "http") + "://" + host + ":" + std::to_string(port_);
}

std::vector<LoggedRequest> LoopbackServer::requests() const {
    std::vector<LoggedRequest> out;
    // The log is read afresh on each call; if it does not exist yet, the result is empty.
    std::ifstream in(folder() / "requests.jsonl");
    std::string line;
    while (std::getline(in, line)) {
        // The false argument makes a parse error return a discarded value instead of throwing.
        const auto entry = nlohmann::json::parse(line, nullptr, false);
        if (entry.is_discarded()) continue;  // a line still being written
        LoggedRequest request;
        request.method = entry.value("method", "");
        request.target = entry.value("target", "");
        request.path = entry.value("path", "");
        request.query = entry.value("query", "");
        for (const auto& header : entry.value("headers", nlohmann::json::array())) {
            request.headers.emplace_back(header.at(0).get<std::string>(), header.at(1).get<std::string>());
        }
        request.body = entry.value("body", "");
        // When present, the base64 form replaces the plain body.
        if (entry.contains("body_base64")) {
            request.body =
                QByteArray::fromBase64(QByteArray::fromStdString(entry.value("body_base64", ""))).toStdString();
        }
        request.connection = entry.value("connection", 0);
        out.push_back(std::move(request));
    }
    return out;
}

// Can be called again, as the destructor does after an explicit stop: the lifeline and the pid are
// each set to -1 once dealt with.
void LoopbackServer::stop() {
    if (lifeline_ >= 0) {
        ::close(lifeline_);
        lifeline_ = -1;
    }
    if (pid_ <= 0) return;
    // Allows about 2 seconds (200 checks, 10 ms apart) for a voluntary exit before SIGKILL.
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            // waitpid has reaped the child, so its pid may be reused and must not be signalled
            // later.
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

}  // namespace tavrik::test
