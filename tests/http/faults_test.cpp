/*
 * Provokes network and protocol failures and checks which Kind, and for some of them which
 * user-visible text, the client reports. Small helpers build Limits around one limit under test,
 * and the first test walks a table that pairs a server path with such limits and the expected
 * outcome. The tests on the shared fixture reach the HTTPS loopback server, while the last one
 * uses raw sockets and a client of its own, since its connections never get as far as an HTTP
 * exchange. Several tests send a further request after a fault to show that the same client still
 * works.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/error_text.h"
#include "http_fixture.h"

namespace tavrik::http {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// One row of the fault table. body_size is compared only when kind is nullopt, so failing rows
// leave it at 0.
struct FaultCase {
    FaultCase(const char* path, Limits limits, std::optional<Kind> kind, std::size_t body_size = 0)
        : path(path), limits(limits), kind(kind), body_size(body_size) {}
    const char* path;
    Limits limits;
    std::optional<Kind> kind;  // nullopt: the request succeeds
    std::size_t body_size;
};

// Clearing max_body leaves time as the limit that ends a long body: with a size cap in place,
// /endless could end as TooLarge instead of Timeout.
Limits with_total(milliseconds total) {
    Limits limits;
    limits.total = total;
    limits.max_body.reset();
    return limits;
}
// The total of 30 seconds is a backstop, a hundred times the 300 ms idle limit the table uses, so
// silence on the line is what ends the request.
Limits with_idle(milliseconds idle) {
    Limits limits;
    limits.idle = idle;
    limits.total = seconds(30);
    limits.max_body.reset();
    return limits;
}
// Covers bodies that keep moving but too slowly. /trickle sends 10-byte pieces at intervals of
// 0.05, about 200 bytes per second, so it is never idle for long yet stays far below the 100000
// asked for.
Limits with_low_speed(std::uint64_t bytes, milliseconds time) {
    Limits limits;
    limits.low_speed_bytes = bytes;
    limits.low_speed_time = time;
    limits.total = seconds(30);
    limits.max_body.reset();
    return limits;
}
// The cap is inclusive: with 2000000, the /at-cap body of exactly that size succeeds and the
// /over-cap body of 2000001 bytes gives TooLarge.
Limits with_cap(std::uint64_t cap) {
    Limits limits;
    limits.max_body = cap;
    limits.total = seconds(30);
    return limits;
}

}  // namespace

using FaultTest = HttpsTest;

TEST_F(FaultTest, EachFaultOfTheServerGivesItsKindWithinItsLimit) {
    // Each limit is far below the time the fault would take to end by itself
    // (a stall or an endless body never ends), so only the limit can stop it.
    const std::vector<FaultCase> cases = {
        {"/small", with_total(seconds(30)), std::nullopt, 5},
        {"/slow-start", with_total(milliseconds(300)), Kind::Timeout},
        {"/stall-after-headers", with_total(milliseconds(400)), Kind::Timeout},
        {"/stall-after-headers", with_idle(milliseconds(300)), Kind::Timeout},
        {"/stall-mid-body", with_idle(milliseconds(300)), Kind::Timeout},
        {"/stall-mid-body", with_low_speed(1000, milliseconds(300)), Kind::Timeout},
        {"/trickle", with_low_speed(100000, milliseconds(300)), Kind::Timeout},
        {"/hang", with_idle(milliseconds(300)), Kind::Timeout},
        {"/endless", with_total(milliseconds(300)), Kind::Timeout},
        {"/endless", with_cap(1 << 20), Kind::TooLarge},
        {"/shorter", with_total(seconds(30)), Kind::Protocol},
        {"/chunked", with_total(seconds(30)), std::nullopt, 100000},
        {"/no-length", with_total(seconds(30)), std::nullopt, 30000},
        {"/at-cap", with_cap(2000000), std::nullopt, 2000000},
        {"/over-cap", with_cap(2000000), Kind::TooLarge},
        {"/over-cap-chunked", with_cap(2000000), Kind::TooLarge},
        {"/over-cap-no-length", with_cap(2000000), Kind::TooLarge},
        {"/status/401-big", with_cap(2000000), Kind::TooLarge},
        {"/garbage", with_total(seconds(30)), Kind::Protocol},
        {"/bad-status", with_total(seconds(30)), Kind::Protocol},
        {"/bad-chunk", with_total(seconds(30)), Kind::Protocol},
        {"/empty-reply", with_total(seconds(30)), Kind::ConnectionLost},
        {"/reset", with_total(seconds(30)), Kind::ConnectionLost},
    };
    // One client runs the rows in order, so a row also shows that the faults before it left the
    // client usable: /chunked must succeed right after /shorter has failed with Protocol.
    const Client client = trusting_client();
    for (const auto& c : cases) {
        const auto outcome = client.get(url(c.path), c.limits);
        // A row without a kind ends here, because the checks further down read error(), which a
        // successful outcome does not have.
        if (!c.kind) {
            ASSERT_TRUE(outcome) << c.path << ": " << describe(outcome);
            EXPECT_EQ(outcome->body.size(), c.body_size) << c.path;
            continue;
        }
        ASSERT_FALSE(outcome) << c.path << " succeeded";
        EXPECT_EQ(outcome.error().kind, *c.kind) << c.path << ": " << describe(outcome);
        EXPECT_FALSE(outcome.error().error.causes().empty()) << c.path << ": libcurl's text is the cause";
        // What users read of the common failures.
        const std::string_view phrase = *c.kind == Kind::Timeout          ? "连接超时"
                                        : *c.kind == Kind::ConnectionLost ? "连接被重置"
                                                                          : "";
        // Kinds without a phrase must give an empty cause text: a TooLarge or Protocol row fails
        // here if cause_text starts to return something for it.
        EXPECT_EQ(cause_text(outcome.error().error), phrase) << c.path;
    }
}

// The route declares 10 bytes but holds 16, so "abcdef" is left over after the body that the
// client hands back.
TEST_F(FaultTest, BodyLongerThanDeclaredIsCutAtTheDeclaredLengthAndTheClientGoesOn) {
    const Client client = trusting_client();
    const auto longer = client.get(url("/longer"), with_total(seconds(30)));
    ASSERT_TRUE(longer) << describe(longer);
    EXPECT_EQ(longer->body, "0123456789");
    // The surplus bytes must not be read as the start of the next answer.
    const auto next = client.get(url("/small"), with_total(seconds(30)));
    ASSERT_TRUE(next) << describe(next);
    EXPECT_EQ(next->status, 200);
    EXPECT_EQ(next->body, "hello");
}

// Writing to a socket that the peer has closed can raise SIGPIPE, which by default ends the
// process. Reaching the assertions at all is therefore part of what is tested.
TEST_F(FaultTest, ServerDroppingALargeUploadIsAFailureNotASignal) {
    const Client client = trusting_client();
    Request upload;
    upload.method = "POST";
    upload.url = url("/reset-early");
    // 8 MiB (8388608 bytes) is meant to be more than the socket buffers take at once, so the
    // client is still sending when the reset arrives.
    upload.body.assign(8 << 20, 'x');
    upload.limits.total = seconds(20);
    const auto answer = client.perform(upload);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, Kind::ConnectionLost) << describe(answer);
    EXPECT_TRUE(client.get(url("/small")));
}

// A 404 is a successful outcome with its body intact; only check_status turns it into an error of
// Kind::Status.
TEST_F(FaultTest, StatusesAreAnswersUntilCheckedAndThenStatusFailures) {
    const Client client = trusting_client();
    const auto missing = client.get(url("/status/404"));
    ASSERT_TRUE(missing) << describe(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->body, "missing");
    const auto checked = check_status(*missing);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().kind, Kind::Status);
    EXPECT_EQ(checked.error().full_text(), "HTTP status 404");
    EXPECT_TRUE(check_status(*client.get(url("/small"))));
}

TEST(HttpNetworkFaults, RefusedUnresolvedAndUnansweredConnectionsHaveTheirKinds) {
    auto client = Client::create();
    ASSERT_TRUE(client) << client.error().full_text();

    // A port that was just free: nothing listens there.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroing the struct leaves sin_port at 0, which makes bind pick a free port. getsockname then
    // writes that port back in network byte order, hence ntohs when the URL is built.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    const auto refused = client->get("https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, Kind::Connect) << describe(refused);
    EXPECT_EQ(cause_text(refused.error().error), "连接被拒绝") << describe(refused);

    // A listener whose queue is full and which never accepts: the handshake
    // never completes, so only the connect limit ends the wait.
    const int full = ::socket(AF_INET, SOCK_STREAM, 0);
    // The struct still holds the port of the closed probe; 0 asks for a new one.
    address.sin_port = 0;
    ASSERT_EQ(::bind(full, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // On Linux a backlog of 0 still admits one connection, so several fillers are opened to occupy
    // the queue before the client tries.
    ASSERT_EQ(::listen(full, 0), 0);
    ::getsockname(full, reinterpret_cast<sockaddr*>(&address), &length);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        // Non-blocking, because connect would otherwise wait here for a handshake that may never
        // complete. The descriptors stay open until the request has ended, or the queue could
        // drain.
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers.push_back(s);
    }
    Limits limits;
    limits.connect = milliseconds(300);
    limits.total = seconds(20);
    const auto unanswered = client->get("https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/", limits);
    ASSERT_FALSE(unanswered);
    EXPECT_EQ(unanswered.error().kind, Kind::Timeout) << describe(unanswered);
    EXPECT_EQ(cause_text(unanswered.error().error), "连接超时") << describe(unanswered);
    for (int s : fillers) ::close(s);
    ::close(full);

    // libcurl counts name lookup as part of the connect phase, so the 300 ms limit could turn a
    // slow lookup into a Timeout. Names under .invalid are reserved and never resolve.
    limits.connect = seconds(20);
    const auto unresolved = client->get("https://no-such-host.invalid/", limits);
    ASSERT_FALSE(unresolved);
    EXPECT_EQ(unresolved.error().kind, Kind::Resolve) << describe(unresolved);
    EXPECT_EQ(cause_text(unresolved.error().error), "无法解析主机名") << describe(unresolved);
}

}  // namespace tavrik::http
