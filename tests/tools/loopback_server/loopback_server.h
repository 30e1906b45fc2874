#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "support/temp_dir.h"

namespace tavrik::test {

// One request as the loopback server logged it.
struct LoggedRequest {
    std::string method;
    std::string target;  // as sent: path and query
    std::string path;
    std::string query;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    int connection = 0;  // the server's number of the connection it came on

    // The first header of that name (ASCII case-insensitive).
    std::optional<std::string> header(std::string_view name) const;
};

// Runs tests/tools/loopback_server/server.py for one test: starts it on a port the
// system picks, reads that port, gives its CA files and its request log, and stops it when released. The
// server also stops by itself after its lifetime or when this process dies.
class LoopbackServer final {
public:
    struct Options {
        bool tls = true;
        std::string host = "127.0.0.1";  // or "::1"
        // The routes, each an object such as {"path": "/x", "handler": "body", "body": "hi"} (see
        // the server's handlers/builtin.py). A list of objects rather than a JSON array, so that
        // one route in braces is never read as the route itself: compilers differ there.
        std::vector<nlohmann::json> routes;
        std::filesystem::path root;                          // folder for unrouted paths
        std::vector<std::filesystem::path> handler_modules;  // extra answer handlers
        std::string certificate = "server";                  // "server", "expired" or "other"
        // Where the test certificates are made (kept when present); the server's
        // own folder when empty. Servers that share a folder share a CA.
        std::filesystem::path pki;
        double lifetime_seconds = 120;
    };

    static Result<std::unique_ptr<LoopbackServer>> start(Options options);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }
    // "https://127.0.0.1:<port>" ("http" in plain mode, "[::1]" for IPv6).
    std::string base_url() const;
    std::string url(std::string_view path) const { return base_url() + std::string(path); }
    // The CA that signed the server's certificate, and one that signed nothing of it.
    std::filesystem::path ca_file() const { return pki_ / "ca.pem"; }
    std::filesystem::path other_ca_file() const { return pki_ / "other-ca.pem"; }
    const std::filesystem::path& folder() const { return folder_.path(); }

    // Every request logged so far, in order.
    std::vector<LoggedRequest> requests() const;
    // Stops the server and waits for it.
    void stop();

private:
    explicit LoopbackServer(Options options);

    Options options_;
    TempDir folder_;
    std::filesystem::path pki_;
    pid_t pid_ = -1;
    int lifeline_ = -1;  // the server's standard input: it stops when this closes
    int port_ = 0;
};

}  // namespace tavrik::test
