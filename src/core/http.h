#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

// Blocking HTTP(S) client on libcurl, for use inside background jobs.
//
// Every request is http or https only; TLS is always verified, against the
// system's CA store or a CA file the client names (each store is loaded once per
// process and shared). Redirects are not followed unless a request allows some;
// no Accept-Encoding is sent unless asked for. Secret header values (Authorization
// and the like) never appear in a log line or an error text.
namespace tavrik::http {

// What went wrong, for callers that give their own text for some failures.
enum class Kind {
    InvalidRequest,   // bad URL, scheme not allowed, header not sendable
    Resolve,          // host name not found
    Connect,          // refused, unreachable, or the connection failed before an answer
    Tls,              // handshake failed, certificate untrusted, expired or for another host
    Timeout,          // connect, total, idle or low-speed limit reached
    TooLarge,         // the body passed the size cap (declared or received)
    Cancelled,        // the progress callback asked to stop, or the program is quitting
    RedirectRefused,  // more redirects than allowed, or one to a scheme not allowed
    Protocol,         // malformed answer, bad chunked coding, body shorter than declared
    ConnectionLost,   // reset, closed without an answer, or failed while sending or reading
    Caller,           // the caller's sink or head callback failed; the error is theirs
    Status,           // from check_status(): an answer with status 400 to 599
    Internal,         // libcurl could not be set up
};

std::string_view kind_name(Kind kind);

// A failed request: its kind and an error whose causes hold libcurl's text.
struct Failure {
    Kind kind = Kind::Internal;
    Error error;

    std::string full_text() const { return error.full_text(); }
};

template <typename T = void>
using Outcome = std::expected<T, Failure>;

struct Header {
    std::string name;
    std::string value;

    bool operator==(const Header&) const = default;
};
using Headers = std::vector<Header>;

// The value of the first header of that name (ASCII case-insensitive), if any.
std::optional<std::string> find_header(const Headers& headers, std::string_view name);

using Clock = std::chrono::steady_clock;

inline constexpr std::uint64_t kDefaultMaxBody = 16 * 1024 * 1024;
using Duration = std::chrono::milliseconds;

// The defaults bound every request; a caller that needs more (a long download)
// says so: a zero duration switches a limit off, as does an empty cap.
struct Limits {
    Duration connect{std::chrono::seconds(10)};
    Duration total{std::chrono::seconds(60)};  // the whole request, answer included
    // Time allowed without receiving any byte, counted from the start and again
    // from each byte of the answer (zero: none). Also bounds each read of a body.
    Duration idle{0};
    // Aborts when fewer than `low_speed_bytes` a second arrive for `low_speed_time` (zero: off).
    std::uint64_t low_speed_bytes = 0;
    Duration low_speed_time{0};
    // The largest body accepted; passing it (declared by Content-Length or received)
    // stops the transfer with Kind::TooLarge. No cap when empty.
    std::optional<std::uint64_t> max_body = kDefaultMaxBody;
};

// What the head callback sees once the final answer's headers are in.
struct Head {
    long status = 0;
    const Headers& headers;
    std::optional<std::uint64_t> content_length;
};

// What the head callback decides: read the body, or end here and answer with the
// status and headers alone (the connection is then closed).
enum class HeadAction { Read, Skip };

struct Progress {
    std::uint64_t received = 0;             // body bytes received so far
    std::optional<std::uint64_t> expected;  // the declared body length, when known
};

struct Request {
    std::string method = "GET";
    std::string url;  // given to libcurl exactly as written
    Headers headers;
    std::string body;  // sent for every method but GET and HEAD
    Limits limits;
    int max_redirects = 0;         // 0: a 3xx is answered as it is
    bool https_only = false;       // refuse plain http, also for redirects
    bool accept_encoding = false;  // ask for (and decode) compressed bodies

    // Called once with the final answer's head, before any body byte; an error
    // stops the transfer as a Kind::Caller failure carrying that error.
    std::function<Result<HeadAction>(const Head&)> on_head;
    // Receives the body as it arrives, instead of Response::body; an error stops
    // the transfer as a Kind::Caller failure. Pieces past the cap never reach it.
    std::function<Result<>(std::string_view piece)> sink;
    // Called as the body arrives and at least every few tens of milliseconds while
    // waiting; returning false cancels the transfer (Kind::Cancelled).
    std::function<bool(const Progress&)> progress;
};

struct Response {
    long status = 0;
    Headers headers;   // of the final answer, in order
    std::string body;  // empty when a sink took it or the head callback skipped it
    std::string url;   // the final address, after redirects
    std::optional<std::uint64_t> content_length;
    std::uint64_t received = 0;  // body bytes received
    bool body_read = true;       // false when the head callback skipped the body

    std::optional<std::string> header(std::string_view name) const { return find_header(headers, name); }
};

// A Kind::Status failure for a status from 400 to 599, else the response unchanged.
Outcome<Response> check_status(Response response);

// Where the client's trusted certificates come from.
struct Trust {
    // Empty: the system's CA store. Otherwise a PEM file of trusted certificates.
    std::filesystem::path ca_file;
};

struct ClientOptions {
    Trust trust;
    // Sent with every request unless the request has a header of the same name.
    Headers default_headers;
    std::string user_agent;  // no User-Agent header when empty
};

// A client keeps its connections alive between requests and may be used from
// several threads at once: each concurrent request gets its own connection.
class Client final {
public:
    // Fails when the CA store cannot be loaded.
    static Result<Client> create(ClientOptions options = {});

    Client(const Client&);  // copies share the connections and the store
    Client& operator=(const Client&);
    Client(Client&&) noexcept;
    Client& operator=(Client&&) noexcept;
    ~Client();

    // Sends the request and waits for the whole answer (or the head, with a skip).
    Outcome<Response> perform(const Request& request) const;

    Outcome<Response> get(std::string url, Limits limits = {}) const;

    struct State;

private:
    explicit Client(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

// Makes every running transfer of the process, and every later one, stop within one
// wait for the network as a Kind::Cancelled failure. The application calls it when
// it quits, so that no background job keeps the process waiting for an answer.
void abort_all_transfers();
bool transfers_aborted();

// Header names whose values are secret: never logged, never in an error.
bool is_secret_header(std::string_view name);

}  // namespace tavrik::http
