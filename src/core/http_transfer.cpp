/*
 * Carries out one HTTP request on a libcurl easy handle driven through a multi handle. run()
 * checks the request, sets the options, then alternates between letting libcurl work and looking
 * at the quit flag, the time limits and the progress callback. libcurl hands header lines and body
 * pieces back through static callbacks, which fill the response or record in stop_ why the
 * transfer must end. A recorded reason takes precedence over libcurl's own result code, which is
 * otherwise translated into a failure kind. The caller also learns whether the connection may
 * serve another request.
 */
#include "core/http_transfer.h"

#include <openssl/ssl.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>

#include "core/http_trust.h"
#include "core/log.h"

namespace tavrik::http::detail {

namespace {

// How long one wait for the network lasts before the limits, the progress
// callback and a cancellation are looked at again.
constexpr int kPollMs = 20;
// Checked only between waits of at most 20 ms, so a quiet transfer is reported roughly every 60
// ms, at the third wait.
constexpr auto kProgressEvery = std::chrono::milliseconds(50);
// A long because curl_easy_setopt() reads its value through varargs and needs the exact type.
constexpr long kBufferSize = 64 * 1024;

// The characters HTTP allows in a token. Taking an unsigned char keeps std::isalnum() defined for
// bytes from 0x80 on.
bool is_token_char(unsigned char c) {
    if (std::isalnum(c)) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Used for methods and header names. Spaces, colons and line ends are no token characters, so a
// name cannot break out of its line.
bool valid_token(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return is_token_char(c); });
}

// A header value may hold any byte but the control characters (tab excepted).
bool valid_value(std::string_view text) {
    return std::none_of(text.begin(), text.end(), [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; });
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// Line ends are cut only at the back, where libcurl leaves them on a header line; blanks go from
// both sides.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

// Accepts plain decimal digits and nothing else: " 42\r\n" gives 42, while "42x", "+42", "42, 42",
// an empty text or a number past 64 bits gives nothing, and the length then counts as unknown.
std::optional<std::uint64_t> parse_length(std::string_view text) {
    text = trim(text);
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// The common failure a kind stands for, for the phrase users read.
ErrorCause kind_cause(Kind kind) {
    switch (kind) {
        case Kind::Resolve:
            return ErrorCause::NameLookup;
        case Kind::Connect:
            return ErrorCause::ConnectionFailed;
        case Kind::Tls:
            return ErrorCause::Certificate;
        case Kind::Timeout:
            return ErrorCause::Timeout;
        case Kind::ConnectionLost:
            return ErrorCause::ConnectionReset;
        // The other kinds have no common cause to name; their message has to speak for itself.
        default:
            return ErrorCause::Unknown;
    }
}

// Every failure built here gets the cause that belongs to its kind; an empty `cause` adds no text.
Failure make_failure(Kind kind, std::string message, std::string cause = {}) {
    Error error(std::move(message));
    if (!cause.empty()) error = std::move(error).caused_by(std::move(cause));
    return Failure{kind, std::move(error).with_cause(kind_cause(kind))};
}

// The address without user information or query, for log lines.
std::string loggable_url(std::string_view url) {
    url = url.substr(0, url.find_first_of("?#"));
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return std::string(url);
    const auto host_start = scheme_end + 3;
    const auto at = url.find('@', host_start);
    const auto slash = url.find('/', host_start);
    if (at != std::string_view::npos && (slash == std::string_view::npos || at < slash)) {
        return std::string(url.substr(0, host_start)) + std::string(url.substr(at + 1));
    }
    return std::string(url);
}

bool is_followed_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Owns the list of header lines. libcurl keeps only the pointer, so the object must outlive the
// transfer that uses it.
class HeaderList final {
public:
    ~HeaderList() { curl_slist_free_all(list_); }
    bool add(const std::string& line) {
        // A failed append returns null and leaves the old list alone, so list_ is overwritten only
        // on success and the destructor still frees what was there.
        curl_slist* next = curl_slist_append(list_, line.c_str());
        if (!next) return false;
        list_ = next;
        return true;
    }
    curl_slist* get() const { return list_; }

private:
    curl_slist* list_ = nullptr;
};

// The state of a single request. The flags and counters are never set back, so an object serves
// one run(), and since libcurl holds its address for the callbacks it must not move meanwhile.
class Transfer final {
public:
    Transfer(Connection& connection, const TransferSetup& setup, const Request& request)
        : connection_(connection), setup_(setup), request_(request) {}

    Outcome<Response> run();
    bool reusable() const { return reusable_; }

private:
    Outcome<void> validate() const;
    Outcome<void> configure(HeaderList& headers);
    void apply_limits_and_progress(Clock::time_point now);
    Failure failure_for(CURLcode code);
    std::string redact(std::string text) const;
    void log_failure(const Failure& failure) const;
    void check_surplus_in_tls();
    void check_surplus_on_socket();

    static size_t on_header(char* data, size_t size, size_t count, void* self);
    static size_t on_body(char* data, size_t size, size_t count, void* self);
    size_t header_line(std::string_view line);
    size_t body_piece(std::string_view piece);
    bool finish_head();

    Connection& connection_;
    const TransferSetup& setup_;
    const Request& request_;
    Response response_;
    Headers block_;  // the headers of the answer being read
    // Set once the final answer's headers are complete. Before that, body bytes belong to a
    // redirect; after it, header lines are trailers.
    bool head_done_ = false;
    // The head callback wanted no body. libcurl sees this as a refused write, but run() turns it
    // into a success.
    bool skipped_ = false;
    std::optional<Failure> stop_;  // why we ended the transfer ourselves
    std::uint64_t seen_ = 0;       // header and body bytes, for the speed limits
    // Used only for the elapsed time in the trace line.
    Clock::time_point start_;
    Clock::time_point last_byte_;
    // Start of the current low-speed window; window_bytes_ is the value of seen_ at that moment.
    Clock::time_point window_start_;
    std::uint64_t window_bytes_ = 0;
    Clock::time_point last_progress_;
    // The body count at the last progress call, so that new bytes are reported without waiting for
    // kProgressEvery.
    std::uint64_t reported_ = 0;
    bool reported_once_ = false;
    bool reusable_ = true;
    // Starts as zeros; a first byte still zero means libcurl wrote no message.
    std::array<char, CURL_ERROR_SIZE> error_buffer_{};
};

// Turns a bad request away before any network traffic, with texts that leave header values out.
Outcome<void> Transfer::validate() const {
    if (!valid_token(request_.method))
        return std::unexpected(make_failure(Kind::InvalidRequest, "invalid HTTP method"));
    // libcurl's own parser reads the address, so the check sees the scheme and host as the
    // transfer will. Flags of 0 mean that a missing scheme is not guessed.
    CURLU* url = curl_url();
    if (!url) return std::unexpected(make_failure(Kind::Internal, "cannot parse the address"));
    const CURLUcode parsed = curl_url_set(url, CURLUPART_URL, request_.url.c_str(), 0);
    char* scheme = nullptr;
    char* host = nullptr;
    if (parsed == CURLUE_OK) {
        curl_url_get(url, CURLUPART_SCHEME, &scheme, 0);
        curl_url_get(url, CURLUPART_HOST, &host, 0);
    }
    // Copied here because the strings are freed just below, ahead of the returns that still need
    // them.
    const std::string scheme_text = scheme ? scheme : "";
    const bool has_host = host && *host;
    curl_free(scheme);
    curl_free(host);
    curl_url_cleanup(url);
    if (parsed != CURLUE_OK) {
        return std::unexpected(make_failure(Kind::InvalidRequest, "invalid address", curl_url_strerror(parsed)));
    }
    const bool allowed = scheme_text == "https" || (scheme_text == "http" && !request_.https_only);
    if (!allowed) {
        return std::unexpected(make_failure(Kind::InvalidRequest, "address scheme not allowed: " + scheme_text));
    }
    if (!has_host) return std::unexpected(make_failure(Kind::InvalidRequest, "address without a host"));
    // The client's default headers are checked as well, since they go out with the request.
    for (const auto* list : {&setup_.options->default_headers, &request_.headers}) {
        for (const auto& header : *list) {
            if (!valid_token(header.name) || !valid_value(header.value)) {
                // A name that is itself invalid is not repeated in the message, as it may hold
                // control characters.
                return std::unexpected(
                    make_failure(Kind::InvalidRequest,
                                 "header cannot be sent: " +
                                     (valid_token(header.name) ? header.name : std::string("(invalid name)"))));
            }
        }
    }
    if (!valid_value(setup_.options->user_agent)) {
        return std::unexpected(make_failure(Kind::InvalidRequest, "header cannot be sent: User-Agent"));
    }
    return {};
}

// Sets every option on a handle that run() has just reset. libcurl does not copy the body, the
// header list or the error buffer, so these must stay in place until the transfer ends.
Outcome<void> Transfer::configure(HeaderList& headers) {
    CURL* easy = connection_.easy;
    // The same list applies to redirects, so an https_only request sent on to plain http fails
    // instead of following.
    const char* protocols = request_.https_only ? "https" : "http,https";
    bool ok = true;
    // After the first failure the remaining options are skipped and `ok` stays false, so one test
    // at the end is enough. Values need the exact type libcurl expects, hence 1L and the casts.
    auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK; };

    set(CURLOPT_URL, request_.url.c_str());
    set(CURLOPT_PROTOCOLS_STR, protocols);
    set(CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    set(CURLOPT_PATH_AS_IS, 1L);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_VERBOSE, 0L);
    set(CURLOPT_ERRORBUFFER, error_buffer_.data());
    set(CURLOPT_BUFFERSIZE, kBufferSize);
    if (setup_.share) set(CURLOPT_SHARE, setup_.share);

    // TLS: verified against the shared store, which replaces libcurl's own loading.
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    set(CURLOPT_CA_CACHE_TIMEOUT, 0L);
    set(CURLOPT_SSL_CTX_FUNCTION, &install_trust_store);
    set(CURLOPT_SSL_CTX_DATA, setup_.trust_store);

    const Limits& limits = request_.limits;
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, limits.connect.count())));
    // Left unset for zero, which is libcurl's default of no total limit.
    if (limits.total.count() > 0) set(CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));

    // Without this a 3xx is an ordinary final answer. finish_head() tests the same field, and the
    // two must agree on whether redirects are followed.
    if (request_.max_redirects > 0) {
        set(CURLOPT_FOLLOWLOCATION, 1L);
        set(CURLOPT_MAXREDIRS, static_cast<long>(request_.max_redirects));
    }
    if (request_.accept_encoding) set(CURLOPT_ACCEPT_ENCODING, "");

    const bool sends_body = request_.method != "GET" && request_.method != "HEAD";
    if (request_.method == "GET") {
        set(CURLOPT_HTTPGET, 1L);
    } else if (request_.method == "HEAD") {
        set(CURLOPT_NOBODY, 1L);
    } else {
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body.size()));
        set(CURLOPT_POSTFIELDS, request_.body.data());
        // Setting the post fields makes the request a POST; another method such as PUT keeps that
        // body handling and replaces only the word sent.
        if (request_.method != "POST") set(CURLOPT_CUSTOMREQUEST, request_.method.c_str());
    }

    // Looks at the request's own headers without regard to case, so a request's "accept" replaces
    // a default "Accept" rather than being sent beside it.
    auto has = [&](std::string_view name) {
        return std::any_of(request_.headers.begin(), request_.headers.end(),
                           [&](const Header& h) { return iequals(h.name, name); });
    };
    for (const auto& header : setup_.options->default_headers) {
        if (!has(header.name)) ok = ok && headers.add(header.name + ": " + header.value);
    }
    if (!setup_.options->user_agent.empty() && !has("User-Agent")) {
        ok = ok && headers.add("User-Agent: " + setup_.options->user_agent);
    }
    for (const auto& header : request_.headers) {
        // "Name;" is libcurl's way of sending a header with an empty value.
        ok = ok && headers.add(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
    }
    if (sends_body) {
        ok = ok && headers.add("Expect:");                                  // never wait for a 100 Continue
        if (!has("Content-Type")) ok = ok && headers.add("Content-Type:");  // no form type of libcurl's
    }
    set(CURLOPT_HTTPHEADER, headers.get());

    set(CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    set(CURLOPT_HEADERDATA, this);
    set(CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    set(CURLOPT_WRITEDATA, this);
    if (!ok) return std::unexpected(make_failure(Kind::Internal, "cannot set up the request"));
    return {};
}

// libcurl wants the number of bytes it handed over back; any other number ends the transfer. The
// same holds for on_body().
size_t Transfer::on_header(char* data, size_t size, size_t count, void* self) {
    return static_cast<Transfer*>(self)->header_line(std::string_view(data, size * count));
}

size_t Transfer::on_body(char* data, size_t size, size_t count, void* self) {
    return static_cast<Transfer*>(self)->body_piece(std::string_view(data, size * count));
}

// Receives one complete line at a time, line end included, and gathers the headers of the current
// answer in block_.
size_t Transfer::header_line(std::string_view line) {
    seen_ += line.size();
    last_byte_ = Clock::now();
    if (head_done_) return line.size();  // trailers of a chunked body
    // A status line opens a new answer, so headers left from an earlier one are dropped. Several
    // answers can arrive for one request, such as 103, then 302, then 200.
    if (line.starts_with("HTTP/")) {
        block_.clear();
        return line.size();
    }
    if (line == "\r\n" || line == "\n") return finish_head() ? line.size() : 0;
    // An old-style continuation line joins the header before it with one space: "a" followed by "
    // b" becomes "a b".
    if (!block_.empty() && (line.front() == ' ' || line.front() == '\t')) {
        block_.back().value += ' ';
        block_.back().value += trim(line);
        return line.size();
    }
    const auto colon = line.find(':');
    // A line without a colon is no header; it is passed over and the transfer goes on.
    if (colon == std::string_view::npos) return line.size();
    block_.push_back({std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
    return line.size();
}

// Ends the headers of an answer; false stops the transfer.
bool Transfer::finish_head() {
    long status = 0;
    curl_easy_getinfo(connection_.easy, CURLINFO_RESPONSE_CODE, &status);
    // An informational answer, or a redirect that will be followed, is not the one the caller
    // gets. A 302 without Location cannot be followed and so counts as final.
    const bool intermediate = status < 200 || (request_.max_redirects > 0 && is_followed_redirect(status) &&
                                               find_header(block_, "Location").has_value());
    if (intermediate) {
        block_.clear();
        return true;
    }
    head_done_ = true;
    response_.status = status;
    response_.headers = std::move(block_);
    block_.clear();
    // With Transfer-Encoding the body's framing sets its length, so a Content-Length beside it is
    // ignored.
    if (!find_header(response_.headers, "Transfer-Encoding")) {
        if (auto length = find_header(response_.headers, "Content-Length")) {
            response_.content_length = parse_length(*length);
        }
    }
    // Called ahead of the size check, so a caller can skip the body of an answer that is over the
    // cap without getting TooLarge.
    if (request_.on_head) {
        auto action = request_.on_head(Head{status, response_.headers, response_.content_length});
        if (!action) {
            stop_ = Failure{Kind::Caller, std::move(action.error())};
            return false;
        }
        if (*action == HeadAction::Skip) {
            skipped_ = true;
            return false;
        }
    }
    const auto& cap = request_.limits.max_body;
    // For a compressed body the declared length counts coded bytes while the cap counts decoded
    // ones, so only body_piece() can judge it.
    const bool decoded = request_.accept_encoding && find_header(response_.headers, "Content-Encoding");
    // Stops before any body byte: with the default cap of 16777216 a declared 20000000 fails here.
    // A HEAD answer may declare any length, because no body follows.
    if (cap && response_.content_length && *response_.content_length > *cap && !decoded && request_.method != "HEAD") {
        stop_ = make_failure(Kind::TooLarge, "answer larger than " + std::to_string(*cap) + " bytes",
                             "declared " + std::to_string(*response_.content_length) + " bytes");
        return false;
    }
    return true;
}

// Counts, caps and delivers one piece of the body, after libcurl has decoded it if compression was
// asked for.
size_t Transfer::body_piece(std::string_view piece) {
    last_byte_ = Clock::now();
    seen_ += piece.size();
    if (!head_done_) return piece.size();  // the body of a redirect being followed
    const auto& cap = request_.limits.max_body;
    // The piece that would pass the cap is refused whole. With a cap of 10 and 8 bytes received, a
    // piece of 2 is taken and one of 3 is not.
    if (cap && response_.received + piece.size() > *cap) {
        stop_ = make_failure(Kind::TooLarge, "answer larger than " + std::to_string(*cap) + " bytes",
                             "received more than " + std::to_string(*cap) + " bytes");
        return 0;
    }
    response_.received += piece.size();
    if (request_.sink) {
        if (auto written = request_.sink(piece); !written) {
            // The sink's error is handed on unchanged, so the caller gets back exactly what it
            // reported.
            stop_ = Failure{Kind::Caller, std::move(written.error())};
            return 0;
        }
    } else {
        response_.body.append(piece);
    }
    // The declared end is the moment to look for surplus, as libcurl still has the connection
    // attached inside this callback.
    if (response_.content_length && response_.received == *response_.content_length) check_surplus_in_tls();
    return piece.size();
}

// libcurl reads no further than the declared length and keeps the connection,
// so bytes a faulty server sent past it would start the next answer. They wait
// either in the TLS layer (looked at here, while the connection is attached) or
// on the socket (looked at once the transfer is done).
void Transfer::check_surplus_in_tls() {
    curl_tlssessioninfo* tls = nullptr;
    // No TLS session is found on plain http, and then there is nothing to look at.
    if (curl_easy_getinfo(connection_.easy, CURLINFO_TLS_SSL_PTR, &tls) != CURLE_OK || !tls) return;
    // The pointer is an SSL object only when libcurl runs on OpenSSL, so the backend is checked
    // before the cast. SSL_pending() counts bytes already decrypted but not yet read.
    if (tls->backend == CURLSSLBACKEND_OPENSSL && tls->internals &&
        SSL_pending(static_cast<SSL*>(tls->internals)) > 0) {
        reusable_ = false;
    }
}

void Transfer::check_surplus_on_socket() {
    long version = 0;
    curl_easy_getinfo(connection_.easy, CURLINFO_HTTP_VERSION, &version);
    // From HTTP/2 on, each frame names its stream, and traffic between answers is normal there, so
    // readable data is no sign of surplus.
    if (version != CURL_HTTP_VERSION_1_0 && version != CURL_HTTP_VERSION_1_1) return;  // framed protocols
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(connection_.easy, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK || socket == CURL_SOCKET_BAD) {
        return;
    }
    pollfd pfd{socket, POLLIN, 0};
    // A timeout of 0 makes poll() return at once. Readable data and a connection closed by the
    // server both count, and either makes the connection unfit for another request.
    if (::poll(&pfd, 1, 0) > 0) reusable_ = false;
}

// Runs between two waits and records at most one reason in stop_; run() leaves its loop when it
// finds one. The quit flag comes first, then the limits, then the caller's progress callback.
void Transfer::apply_limits_and_progress(Clock::time_point now) {
    if (transfers_aborted()) {
        stop_ = make_failure(Kind::Cancelled, "request cancelled", "the program is quitting");
        return;
    }
    const Limits& limits = request_.limits;
    // Only received bytes move last_byte_, so connecting and sending a long body count as idle
    // time.
    if (limits.idle.count() > 0 && now - last_byte_ >= limits.idle) {
        stop_ = make_failure(Kind::Timeout, "request timed out",
                             "no data for " + std::to_string(limits.idle.count()) + " ms");
        return;
    }
    if (limits.low_speed_bytes > 0 && limits.low_speed_time.count() > 0 &&
        now - window_start_ >= limits.low_speed_time) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - window_start_).count();
        // Bytes per second over the window, rounded down: 1500 bytes in 2000 ms give 750, which
        // fails a limit of 1000. Header bytes count too.
        const auto rate = (seen_ - window_bytes_) * 1000 / static_cast<std::uint64_t>(std::max<std::int64_t>(1, ms));
        if (rate < limits.low_speed_bytes) {
            stop_ = make_failure(Kind::Timeout, "request timed out",
                                 "slower than " + std::to_string(limits.low_speed_bytes) + " bytes per second for " +
                                     std::to_string(ms) + " ms");
            return;
        }
        // Windows follow one another without overlap, so a stall that begins late in a fast window
        // may be noticed only at the end of the next.
        window_start_ = now;
        window_bytes_ = seen_;
    }
    // The first call is made even with nothing received, so a caller can cancel while the
    // connection is still being set up.
    if (request_.progress &&
        (!reported_once_ || response_.received != reported_ || now - last_progress_ >= kProgressEvery)) {
        reported_once_ = true;
        reported_ = response_.received;
        last_progress_ = now;
        if (!request_.progress(Progress{response_.received, response_.content_length})) {
            stop_ = make_failure(Kind::Cancelled, "request cancelled");
        }
    }
}

// Translates libcurl's code for a transfer that ended by itself. What this class stopped is
// answered in run() and does not come here.
Failure Transfer::failure_for(CURLcode code) {
    // The buffer usually says more than the general text for the code, so it is preferred when
    // filled.
    std::string cause = error_buffer_[0] ? std::string(error_buffer_.data()) : curl_easy_strerror(code);
    cause = redact(std::move(cause));
    // Tells a refused redirect from a malformed first answer, which share one code below.
    long redirects = 0;
    curl_easy_getinfo(connection_.easy, CURLINFO_REDIRECT_COUNT, &redirects);
    switch (code) {
        case CURLE_URL_MALFORMAT:
            return make_failure(Kind::InvalidRequest, "invalid address", cause);
        case CURLE_UNSUPPORTED_PROTOCOL:
            // The scheme was checked beforehand: this is a redirect to a scheme not
            // allowed, or an answer without a status line (HTTP/0.9).
            if (redirects > 0) return make_failure(Kind::RedirectRefused, "redirect refused", cause);
            return make_failure(Kind::Protocol, "malformed answer", cause);
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return make_failure(Kind::Resolve, "could not resolve host", cause);
        case CURLE_COULDNT_CONNECT: {
            Failure failure = make_failure(Kind::Connect, "could not connect", cause);
            long os_error = 0;
            curl_easy_getinfo(connection_.easy, CURLINFO_OS_ERRNO, &os_error);
            // A refused port is told apart from other connection failures through the system's
            // error number, so that the user can be given the narrower cause.
            if (os_error == ECONNREFUSED) {
                failure.error = std::move(failure.error).with_cause(ErrorCause::ConnectionRefused);
            }
            return failure;
        }
        // Covers the connect and total limits, which libcurl keeps. The idle and low-speed limits
        // are kept by apply_limits_and_progress().
        case CURLE_OPERATION_TIMEDOUT:
            return make_failure(Kind::Timeout, "request timed out", cause);
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_USE_SSL_FAILED:
            return make_failure(Kind::Tls, "TLS failure", cause);
        case CURLE_TOO_MANY_REDIRECTS:
            return make_failure(Kind::RedirectRefused, "redirect refused", cause);
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_PARTIAL_FILE:
        case CURLE_BAD_CONTENT_ENCODING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_HTTP3:
        case CURLE_UNRECOVERABLE_POLL:
            return make_failure(Kind::Protocol, "malformed answer", cause);
        case CURLE_RECV_ERROR:
            // libcurl reports bad chunked coding as a receive error.
            if (cause.find("chunked-encoding") != std::string::npos) {
                return make_failure(Kind::Protocol, "malformed answer", cause);
            }
            return make_failure(Kind::ConnectionLost, "connection failed", cause);
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
            return make_failure(Kind::ConnectionLost, "connection failed", cause);
        case CURLE_ABORTED_BY_CALLBACK:
            return make_failure(Kind::Cancelled, "request cancelled", cause);
        case CURLE_FILESIZE_EXCEEDED:
            return make_failure(Kind::TooLarge, "answer too large", cause);
        // A write error caused by the callbacks does not end up here, because they set stop_ or
        // skipped_ before refusing data.
        default:
            return make_failure(Kind::Internal, "request failed", cause);
    }
}

// libcurl's message becomes part of an error that is shown and logged, so values of secret
// headers, from the client or the request, are replaced in it.
std::string Transfer::redact(std::string text) const {
    for (const auto* list : {&setup_.options->default_headers, &request_.headers}) {
        for (const auto& header : *list) {
            // An empty value must be passed over: it would be found at every position and the
            // search would not end.
            if (!is_secret_header(header.name) || header.value.empty()) continue;
            for (auto at = text.find(header.value); at != std::string::npos; at = text.find(header.value, at)) {
                text.replace(at, header.value.size(), "[redacted]");
            }
        }
    }
    return text;
}

void Transfer::log_failure(const Failure& failure) const {
    // Leaves early so that the texts are not built when nobody reads them. A caller's own error is
    // logged only as "caller error", since its text may hold anything.
    if (!log::enabled(log::Level::Debug, kLogTarget)) return;
    log::debug(kLogTarget, "http request failed",
               {{"method", request_.method},
                {"url", loggable_url(request_.url)},
                {"kind", std::string(kind_name(failure.kind))},
                {"error", failure.kind == Kind::Caller ? std::string("caller error") : failure.full_text()}});
}

Outcome<Response> Transfer::run() {
    if (auto valid = validate(); !valid) {
        log_failure(valid.error());
        // Returned before the handle is touched, so the connection stays as it was.
        return std::unexpected(valid.error());
    }
    CURL* easy = connection_.easy;
    // Clears the options of the previous request, among them pointers to a Transfer that no longer
    // exists. Open connections live in the multi handle and stay usable.
    curl_easy_reset(easy);
    // Declared here, not in configure(), because libcurl reads the list while the loop below runs.
    HeaderList headers;
    if (auto configured = configure(headers); !configured) return std::unexpected(configured.error());

    if (log::enabled(log::Level::Trace, kLogTarget)) {
        std::string names;
        // Names only, and only those of the request itself; values stay out of the log.
        for (const auto& h : request_.headers) names += (names.empty() ? "" : ",") + h.name;
        log::write(log::Level::Trace, kLogTarget, "http request",
                   {{"method", request_.method},
                    {"url", loggable_url(request_.url)},
                    {"headers", names},
                    {"body_bytes", std::to_string(request_.body.size())}});
    }

    if (curl_multi_add_handle(connection_.multi, easy) != CURLM_OK) {
        return std::unexpected(make_failure(Kind::Internal, "cannot start the request"));
    }
    // All clocks start together, so the idle limit also covers name lookup and connecting.
    start_ = last_byte_ = window_start_ = last_progress_ = Clock::now();
    std::optional<CURLcode> result;
    while (!result) {
        int running = 0;
        if (curl_multi_perform(connection_.multi, &running) != CURLM_OK) {
            stop_ = make_failure(Kind::Internal, "request failed", "multi perform failed");
            break;
        }
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(connection_.multi, &queued)) {
            // The code is copied at once, since the message is no longer valid after the handle is
            // removed.
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy) result = message->data.result;
        }
        // Done before the handle leaves the multi, which owns the connection whose socket is asked
        // for.
        if (result && *result == CURLE_OK) check_surplus_on_socket();
        // Once a result is in, the limits and the progress callback are not looked at again, so a
        // transfer that finished is not failed late and the last bytes may go unreported to
        // `progress`.
        if (result || stop_) break;
        apply_limits_and_progress(Clock::now());
        if (stop_) break;
        // Wakes early on network activity. curl_multi_poll() sleeps even when there is no socket
        // to watch yet, so the loop does not spin during a name lookup.
        if (curl_multi_poll(connection_.multi, nullptr, 0, kPollMs, nullptr) != CURLM_OK) {
            stop_ = make_failure(Kind::Internal, "request failed", "multi poll failed");
            break;
        }
    }
    // Every way out of the loop passes here. The handle must be detached before it can be added
    // again for the next request.
    curl_multi_remove_handle(connection_.multi, easy);

    // Starts as a success holding an empty Response; only the branches below turn it into a
    // failure.
    Outcome<Response> outcome;
    // Tested first, because a skip also leaves libcurl with an error code that would otherwise be
    // reported as a failure.
    if (skipped_) {
        response_.body_read = false;
        response_.body.clear();
    } else if (stop_) {
        outcome = std::unexpected(std::move(*stop_));
    } else if (result && *result != CURLE_OK) {
        outcome = std::unexpected(failure_for(*result));
    }
    if (!outcome) {
        log_failure(outcome.error());
        return outcome;
    }
    char* effective = nullptr;
    // Copied into the response, as the string belongs to the handle and changes with its next use.
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) response_.url = effective;
    if (log::enabled(log::Level::Trace, kLogTarget)) {
        // Holds microseconds despite its name, and is logged as "micros".
        const auto ms = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start_).count();
        log::write(log::Level::Trace, kLogTarget, "http answer",
                   {{"status", std::to_string(response_.status)},
                    {"body_bytes", std::to_string(response_.received)},
                    {"micros", std::to_string(ms)}});
    }
    // A member is not moved implicitly on return; without std::move the whole body would be
    // copied.
    return std::move(response_);
}

}  // namespace

// Either handle may be null when libcurl is short of memory; the client asks valid() before it
// starts a transfer.
Connection::Connection() : easy(curl_easy_init()), multi(curl_multi_init()) {}

// Cleaning up the multi closes the connections it kept open. The easy handle is no longer
// attached, since run() removes it after each transfer.
Connection::~Connection() {
    if (multi) curl_multi_cleanup(multi);
    if (easy) curl_easy_cleanup(easy);
}

// `reusable` is written after success and failure alike. It turns false only when bytes or a close
// were found waiting after a complete answer.
Outcome<Response> run_transfer(Connection& connection, const TransferSetup& setup, const Request& request,
                               bool& reusable) {
    Transfer transfer(connection, setup, request);
    auto outcome = transfer.run();
    reusable = transfer.reusable();
    return outcome;
}

}  // namespace tavrik::http::detail
