/*
 * Sets up the HTTPS loopback server that the test suites share and makes clients that accept its
 * certificate. The first suite to run starts the server with the route table, and later suites
 * find it running and reuse it. Since clients and URLs are derived from the running server, suite
 * set-up has to succeed before a test asks for either.
 */
#include "http_fixture.h"

namespace tavrik::http {

std::unique_ptr<test::LoopbackServer> HttpsTest::server_;

// Tests repeat sizes and bodies from this table as literals, so change both together. The over-cap
// routes are 2000001 bytes, one more than the cap of 2000000 their tests set.
std::vector<nlohmann::json> fault_routes() {
    using nlohmann::json;
    // The doubled braces around a single header matter: nlohmann::json turns a list of
    // string-keyed pairs into an object, while {"X-Answer", "yes"} alone would become an array of
    // two strings.
    return {
        {{"path", "/small"}, {"body", "hello"}, {"headers", {{"X-Answer", "yes"}}}},
        {{"path", "/echo"}, {"handler", "echo"}},
        {{"path", "/echo-any/"}, {"prefix", true}, {"handler", "echo"}},
        {{"path", "/gzip"},
         {"body_base64", "H4sIAAAAAAACA8tIzcnJV8hAkACAiPnlEQAAAA=="},
         {"headers", {{"Content-Encoding", "gzip"}}}},
        {{"path", "/download"}, {"size", 300000}},
        {{"path", "/redirect-to-http"}, {"handler", "redirect"}, {"location", "http://127.0.0.1/small"}},
        {{"path", "/status/404"}, {"status", 404}, {"body", "missing"}},
        {{"path", "/status/401-big"}, {"status", 401}, {"size", 5000000}},
        {{"path", "/slow-start"}, {"delay", 3}, {"body", "late"}},
        {{"path", "/stall-after-headers"}, {"size", 1000}, {"stall_after", 0}},
        {{"path", "/stall-mid-body"}, {"size", 100000}, {"stall_after", 20000}},
        {{"path", "/trickle"}, {"size", 4000}, {"piece", 10}, {"interval", 0.05}},
        {{"path", "/shorter"}, {"body", "0123456789"}, {"content_length", 100}},
        {{"path", "/longer"}, {"body", "0123456789abcdef"}, {"content_length", 10}},
        {{"path", "/chunked"}, {"size", 100000}, {"chunked", 4096}},
        {{"path", "/no-length"}, {"size", 30000}, {"no_length", true}},
        {{"path", "/endless"}, {"handler", "endless"}},
        {{"path", "/endless-slow"}, {"handler", "endless"}, {"piece", 1024}, {"interval", 0.05}},
        {{"path", "/at-cap"}, {"size", 2000000}},
        {{"path", "/over-cap"}, {"size", 2000001}},
        {{"path", "/over-cap-chunked"}, {"size", 2000001}, {"chunked", 65536}},
        {{"path", "/over-cap-no-length"}, {"size", 2000001}, {"no_length", true}},
        {{"path", "/redirect"}, {"handler", "redirect"}, {"location", "/small"}},
        {{"path", "/chain/"}, {"prefix", true}, {"handler", "redirect_chain"}},
        {{"path", "/garbage"}, {"handler", "raw"}, {"raw", "this is not HTTP at all\r\n\r\n"}},
        {{"path", "/bad-status"}, {"handler", "raw"}, {"raw", "HTTP/1.1 two hundred OK\r\nContent-Length: 0\r\n\r\n"}},
        {{"path", "/bad-chunk"},
         {"handler", "raw"},
         {"raw", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\nzz\r\nbad\r\n0\r\n\r\n"}},
        {{"path", "/empty-reply"}, {"handler", "raw"}, {"raw", ""}},
        {{"path", "/reset"}, {"handler", "reset"}},
        {{"path", "/reset-early"}, {"handler", "reset"}, {"before_body", true}},
        {{"path", "/hang"}, {"handler", "hang"}},
    };
}

// GoogleTest calls this once for each suite built on the fixture. If the start fails, server_
// stays null and the next suite tries again.
void HttpsTest::SetUpTestSuite() {
    if (server_) return;
    test::LoopbackServer::Options options;
    options.routes = fault_routes();
    auto started = test::LoopbackServer::start(options);
    ASSERT_TRUE(started) << started.error().full_text();
    server_ = std::move(*started);
}

void HttpsTest::TearDownTestSuite() {
    // Kept for the next suite; the server ends with the test program.
}

// The caller's options are kept except for the CA file, which is overwritten with the server's.
Client HttpsTest::trusting_client(ClientOptions options) {
    options.trust.ca_file = server_->ca_file();
    auto client = Client::create(std::move(options));
    // EXPECT rather than ASSERT, because ASSERT_TRUE contains a bare return and does not compile
    // in a function that returns a value.
    EXPECT_TRUE(client) << client.error().full_text();
    return std::move(*client);
}

}  // namespace tavrik::http
