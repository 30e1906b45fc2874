/*
 * Runs blocking HTTP requests for callers on several threads. A client is a handle to one shared
 * state: create() loads the trust store and a libcurl share for DNS results and TLS sessions, and
 * copies point at the same state. perform() takes an idle connection or makes a new one, lets
 * run_transfer() do the work on it, and puts it back when that reports it reusable. A process-wide
 * flag, which running transfers look at between waits, ends them when the program quits.
 */
#include "core/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <mutex>

#include "core/http_transfer.h"
#include "core/http_trust.h"

namespace tavrik::http {

namespace {

// Idle connections a client keeps; more are closed after use.
constexpr std::size_t kMaxIdleConnections = 8;

// The characters are taken as unsigned because std::tolower() is undefined for negative values,
// which a plain char holds for bytes from 0x80 on.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// curl_global_init() runs once per process, whichever thread builds the first client. Its code is
// kept, so a failed start is reported to later callers too instead of being tried again.
Result<> global_init() {
    static std::once_flag once;
    static CURLcode code = CURLE_OK;
    std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (code != CURLE_OK) return fail(Error("cannot initialise libcurl").caused_by(curl_easy_strerror(code)));
    return {};
}

}  // namespace

namespace {
// Only ever set to true here, so transfers started after the abort are stopped as well.
std::atomic<bool> g_aborted{false};
}  // namespace

void abort_all_transfers() { g_aborted.store(true); }
bool transfers_aborted() { return g_aborted.load(); }

std::string_view kind_name(Kind kind) {
    switch (kind) {
        case Kind::InvalidRequest:
            return "invalid request";
        case Kind::Resolve:
            return "resolve";
        case Kind::Connect:
            return "connect";
        case Kind::Tls:
            return "tls";
        case Kind::Timeout:
            return "timeout";
        case Kind::TooLarge:
            return "too large";
        case Kind::Cancelled:
            return "cancelled";
        case Kind::RedirectRefused:
            return "redirect refused";
        case Kind::Protocol:
            return "protocol";
        case Kind::ConnectionLost:
            return "receive";
        case Kind::Caller:
            return "caller";
        case Kind::Status:
            return "status";
        case Kind::Internal:
            return "internal";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new Kind lacks its name.
    return "unknown";
}

// Returns a copy, so the result stays valid after the headers are gone. With duplicates the first
// one wins.
std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
    for (const auto& header : headers) {
        if (iequals(header.name, name)) return header.value;
    }
    return std::nullopt;
}

bool is_secret_header(std::string_view name) {
    for (std::string_view secret : {"Authorization", "Proxy-Authorization", "Cookie", "X-Api-Key", "Api-Key"}) {
        if (iequals(name, secret)) return true;
    }
    return false;
}

// The failure carries only the status number, so a caller that needs the body or headers of an
// error answer must look at them first. A 304 passes as a success.
Outcome<Response> check_status(Response response) {
    if (response.status >= 400 && response.status <= 599) {
        return std::unexpected(Failure{Kind::Status, Error("HTTP status " + std::to_string(response.status))});
    }
    return response;
}

// What all copies of a client share. libcurl holds its address as the lock callbacks' user data,
// so it must stay in one place; clients copy and move only the pointer to it.
struct Client::State {
    ClientOptions options;
    std::shared_ptr<const detail::TrustStore> trust;
    CURLSH* share = nullptr;
    // One mutex for each kind of data libcurl can share, indexed by curl_lock_data, so a DNS
    // lookup does not wait for a TLS session.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
    std::mutex pool_mutex;
    std::vector<std::unique_ptr<detail::Connection>> idle;

    // Runs before the members are destroyed, so the mutexes still exist while the cleanup calls
    // back into lock() and unlock().
    ~State() {
        idle.clear();  // every handle leaves the share before it goes
        if (share) curl_share_cleanup(share);
    }

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<State*>(self)->locks[static_cast<std::size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<State*>(self)->locks[static_cast<std::size_t>(data)].unlock();
    }

    // Gives the connection returned last, whatever host it served. libcurl opens a new socket in
    // it when none it holds fits the request. A new one is made outside the lock.
    std::unique_ptr<detail::Connection> take() {
        {
            std::lock_guard guard(pool_mutex);
            if (!idle.empty()) {
                auto connection = std::move(idle.back());
                idle.pop_back();
                return connection;
            }
        }
        return std::make_unique<detail::Connection>();
    }

    // When eight are idle already, the connection is closed as the parameter goes, after the guard
    // has released the mutex.
    void give_back(std::unique_ptr<detail::Connection> connection) {
        std::lock_guard guard(pool_mutex);
        if (idle.size() < kMaxIdleConnections) idle.push_back(std::move(connection));
    }
};

Result<Client> Client::create(ClientOptions options) {
    if (auto ready = global_init(); !ready) return fail(ready.error());
    // Must come before `options` is moved into the state below.
    auto trust = detail::trust_store(options.trust);
    if (!trust) return fail(trust.error().context("cannot build the HTTP client"));
    auto state = std::make_shared<State>();
    state->options = std::move(options);
    state->trust = std::move(*trust);
    state->share = curl_share_init();
    if (!state->share) return fail("cannot build the HTTP client");
    // Connections are not shared this way: each lives in the multi handle of its own
    // detail::Connection, which one request uses at a time.
    bool ok = curl_share_setopt(state->share, CURLSHOPT_LOCKFUNC, &State::lock) == CURLSHE_OK &&
              curl_share_setopt(state->share, CURLSHOPT_UNLOCKFUNC, &State::unlock) == CURLSHE_OK &&
              curl_share_setopt(state->share, CURLSHOPT_USERDATA, state.get()) == CURLSHE_OK &&
              curl_share_setopt(state->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK &&
              curl_share_setopt(state->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK;
    // The state is dropped on this return, and its destructor frees the share.
    if (!ok) return fail("cannot build the HTTP client");
    return Client(std::move(state));
}

Client::Client(std::shared_ptr<State> state) : state_(std::move(state)) {}
Client::Client(const Client&) = default;
Client& Client::operator=(const Client&) = default;
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

Outcome<Response> Client::perform(const Request& request) const {
    auto connection = state_->take();
    if (!connection->valid()) {
        return std::unexpected(Failure{Kind::Internal, Error("cannot start the request").caused_by("libcurl handle")});
    }
    // Borrowed pointers into the state, good for this call only; state_ keeps them alive while the
    // transfer runs.
    const detail::TransferSetup setup{state_->share, state_->trust->get(), &state_->options};
    bool reusable = true;
    auto outcome = detail::run_transfer(*connection, setup, request, reusable);
    // A connection that is not reusable is destroyed on return, which closes its socket along with
    // any stray bytes on it.
    if (reusable) state_->give_back(std::move(connection));
    return outcome;
}

Outcome<Response> Client::get(std::string url, Limits limits) const {
    Request request;
    request.url = std::move(url);
    request.limits = limits;
    return perform(request);
}

}  // namespace tavrik::http
