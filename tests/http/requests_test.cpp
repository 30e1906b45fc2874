/*
 * Checks ordinary exchanges from both ends: what the client returns, and what the loopback server
 * recorded as received. A typical test builds a Request, performs it, then inspects the answer or
 * the newest entry of the server's request log. That log is shared and keeps growing, so tests
 * look at its end or compare its size before and after. The later tests cover the callbacks
 * through which a caller can skip, refuse or stream a body.
 */
#include <nlohmann/json.hpp>

#include "http_fixture.h"

namespace tavrik::http {

namespace {

// Reproduces the bytes the server generates for routes with a size. Byte i is (i * 31 + 7) mod
// 256, so the sequence starts 7, 38, 69 and repeats after 256 bytes. As a byte depends only on its
// position, the first n bytes of a longer body equal pattern(n).
std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + 7) & 0xff);
    return bytes;
}

}  // namespace

using RequestTest = HttpsTest;

TEST_F(RequestTest, RequestReachesTheServerAsWrittenWithOnlyTheHeadersAskedFor) {
    ClientOptions options;
    options.user_agent = "Tavrik/1.0.0";
    // X-Overridden is also set on the request below: the request's value must replace the default,
    // not join it.
    options.default_headers = {{"x-compatibility-date", "2025-09-30"}, {"X-Overridden", "default"}};
    const Client client = trusting_client(options);

    Request post;
    post.method = "POST";
    // The dot segment and the escaped letter must arrive untouched. libcurl by default would
    // shorten the path to /echo-any/b.
    post.url = url("/echo-any/a/../b?datasource=tranquility&x=%41");
    post.headers = {{"content-type", "application/json"}, {"X-Overridden", "mine"}};
    post.body = "[1,2,3]";
    const auto answer = client.perform(post);
    ASSERT_TRUE(answer) << describe(answer);
    EXPECT_EQ(answer->status, 200);

    // perform has returned by now, so the newest log entry is this request.
    const auto seen = server().requests().back();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, "/echo-any/a/../b?datasource=tranquility&x=%41");
    EXPECT_EQ(seen.body, "[1,2,3]");
    EXPECT_EQ(seen.header("Content-Type"), "application/json");
    EXPECT_EQ(seen.header("User-Agent"), "Tavrik/1.0.0");
    EXPECT_EQ(seen.header("x-compatibility-date"), "2025-09-30");
    EXPECT_EQ(seen.header("X-Overridden"), "mine");
    // A lookup by name yields one value and could hide a duplicate, so the entries are counted.
    int overridden = 0;
    for (const auto& [name, value] : seen.headers) overridden += name == "X-Overridden";
    EXPECT_EQ(overridden, 1);
    EXPECT_FALSE(seen.header("Accept-Encoding"));
    // libcurl may add an Expect header to uploads by itself; the client must not let it through.
    EXPECT_FALSE(seen.header("Expect"));

    // Without a content type of the caller's, none is sent (no form type); a
    // body-less GET has neither type nor length.
    Request bare;
    bare.method = "POST";
    bare.url = url("/echo");
    bare.body = "x";
    ASSERT_TRUE(client.perform(bare));
    EXPECT_FALSE(server().requests().back().header("Content-Type"));
    ASSERT_TRUE(client.get(url("/echo")));
    EXPECT_FALSE(server().requests().back().header("Content-Type"));
    EXPECT_FALSE(server().requests().back().header("Content-Length"));
}

TEST_F(RequestTest, AnswerCarriesStatusHeadersLengthAndFinalAddress) {
    const Client client = trusting_client();
    const auto answer = client.get(url("/small"));
    ASSERT_TRUE(answer) << describe(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, "hello");
    // The route spells it X-Answer, so this also checks that lookup ignores case.
    EXPECT_EQ(answer->header("x-answer"), "yes");
    EXPECT_EQ(answer->content_length, 5u);
    EXPECT_EQ(answer->received, 5u);
    EXPECT_EQ(answer->url, url("/small"));
}

// The route answers with gzip data whatever the request says. The caller must get the decoded 17
// characters, not the compressed bytes.
TEST_F(RequestTest, CompressionOnlyWhenAskedAndThenDecoded) {
    const Client client = trusting_client();
    Request request;
    request.url = url("/gzip");
    request.accept_encoding = true;
    const auto answer = client.perform(request);
    ASSERT_TRUE(answer) << describe(answer);
    EXPECT_TRUE(server().requests().back().header("Accept-Encoding"));
    EXPECT_EQ(answer->body, "hello hello hello");
}

TEST_F(RequestTest, ConnectionIsKeptAcrossRequestsOfOneClient) {
    const Client client = trusting_client();
    const Client copy = client;  // copies share the connections
    // Requests alternate between the two objects: client for 0 and 2, copy for 1.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE((i % 2 ? copy : client).get(url("/small")));
    const auto seen = server().requests();
    // The log also holds requests of earlier tests, so only its last three entries count. The
    // iterator points into the local copy, which later requests do not change.
    const auto last = seen.end() - 3;
    EXPECT_EQ(last[0].connection, last[1].connection);
    EXPECT_EQ(last[1].connection, last[2].connection);

    // A separately created client has connections of its own, so the server must see a different
    // one.
    ASSERT_TRUE(trusting_client().get(url("/small")));
    EXPECT_NE(server().requests().back().connection, last[2].connection);
}

// With max_redirects at 0 a redirect is an ordinary 302 answer; RedirectRefused appears only when
// following was allowed and had to stop. /chain/3 needs three hops (3, 2, 1, 0) and just fits a
// limit of 3, while /chain/4 needs one more. /redirect-to-http is allowed five hops, so its
// refusal comes from https_only and not from the count.
TEST_F(RequestTest, RedirectsAreFollowedOnlyWhenAskedAndAtMostTheirNumber) {
    struct Case {
        const char* path;
        int max_redirects;
        bool https_only;
        std::optional<Kind> kind;
        long status;
        const char* final_path;
    } cases[] = {
        {"/redirect", 0, false, std::nullopt, 302, "/redirect"},
        {"/redirect", 1, false, std::nullopt, 200, "/small"},
        {"/chain/3", 3, false, std::nullopt, 200, "/chain/0"},
        {"/chain/4", 3, false, Kind::RedirectRefused, 0, ""},
        {"/chain/1", 0, false, std::nullopt, 302, "/chain/1"},
        {"/redirect-to-http", 5, true, Kind::RedirectRefused, 0, ""},
    };
    const Client client = trusting_client();
    for (const auto& c : cases) {
        Request request;
        request.url = url(c.path);
        request.max_redirects = c.max_redirects;
        request.https_only = c.https_only;
        const auto answer = client.perform(request);
        if (c.kind) {
            ASSERT_FALSE(answer) << c.path;
            EXPECT_EQ(answer.error().kind, *c.kind) << c.path << ": " << describe(answer);
            continue;
        }
        ASSERT_TRUE(answer) << c.path << ": " << describe(answer);
        EXPECT_EQ(answer->status, c.status) << c.path;
        EXPECT_EQ(answer->url, url(c.final_path)) << c.path;
        // A caller that does not follow redirects needs the target to decide for itself.
        if (c.status == 302) {
            EXPECT_TRUE(answer->header("Location")) << c.path;
        }
    }
}

// The kind matters as much as the failure: InvalidRequest shows the request was turned down as
// malformed or not allowed, where an attempted connection would give another kind.
TEST_F(RequestTest, RequestsThatCannotBeSentFailBeforeReachingTheServer) {
    const Client client = trusting_client();
    const std::size_t before = server().requests().size();
    auto make = [](std::string method, std::string address, Headers headers = {}, bool https_only = false) {
        Request request;
        request.method = std::move(method);
        request.url = std::move(address);
        request.headers = std::move(headers);
        request.https_only = https_only;
        return request;
    };
    // The plain http row is invalid only because it sets https_only. The newline in the
    // Authorization value would otherwise split one header into two lines.
    struct Case {
        const char* what;
        Request request;
    } cases[] = {
        {"ftp", make("GET", "ftp://127.0.0.1/x")},
        {"no scheme", make("GET", "127.0.0.1/x")},
        {"plain http refused", make("GET", "http://127.0.0.1/x", {}, true)},
        {"control character", make("GET", url("/echo"), {{"Authorization", "Bearer a\nb"}})},
        {"bad header name", make("GET", url("/echo"), {{"Bad Name", "x"}})},
        {"bad method", make("GE T", url("/echo"))},
    };
    for (const auto& c : cases) {
        const auto answer = client.perform(c.request);
        ASSERT_FALSE(answer) << c.what;
        EXPECT_EQ(answer.error().kind, Kind::InvalidRequest) << c.what << ": " << describe(answer);
    }
    // Rows that use the server's own address would have added an entry had they been sent.
    EXPECT_EQ(server().requests().size(), before);
}

TEST_F(RequestTest, HeadCallbackSeesTheHeadFirstAndMaySkipOrRefuseTheBody) {
    const Client client = trusting_client();

    // A status answer whose body would pass the cap is ended at its head.
    Request skip;
    skip.url = url("/status/401-big");
    // The declared 5000000 bytes are far over this cap, so reading on would give TooLarge. Skip
    // makes it a success with the status and an empty body.
    skip.limits.max_body = 1000;
    std::optional<std::uint64_t> declared;
    skip.on_head = [&](const Head& head) -> Result<HeadAction> {
        declared = head.content_length;
        return head.status >= 200 && head.status < 300 ? HeadAction::Read : HeadAction::Skip;
    };
    const auto skipped = client.perform(skip);
    ASSERT_TRUE(skipped) << describe(skipped);
    EXPECT_EQ(skipped->status, 401);
    EXPECT_FALSE(skipped->body_read);
    EXPECT_TRUE(skipped->body.empty());
    EXPECT_EQ(declared, 5000000u);

    // A refusal carries the caller's own error, and no byte reaches the sink.
    Request refuse;
    refuse.url = url("/download");
    bool sink_called = false;
    // The return type is spelled out because the two returns have different types, which a lambda
    // cannot deduce. /download declares 300000 bytes, so the comparison with 1234 refuses it.
    refuse.on_head = [](const Head& head) -> Result<HeadAction> {
        if (head.content_length != 1234u) return fail("下载大小与签名不匹配");
        return HeadAction::Read;
    };
    refuse.sink = [&](std::string_view) -> Result<> {
        sink_called = true;
        return {};
    };
    const auto refused = client.perform(refuse);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, Kind::Caller);
    EXPECT_EQ(refused.error().full_text(), "下载大小与签名不匹配");
    EXPECT_FALSE(sink_called);
}

TEST_F(RequestTest, SinkGetsTheBodyInPiecesAndNeverMoreThanTheCap) {
    const Client client = trusting_client();
    std::string received;
    Request request;
    request.url = url("/download");
    // Appends across calls, and the same Request is reused below, so received has to be cleared
    // before each new download.
    request.sink = [&](std::string_view piece) -> Result<> {
        received.append(piece);
        return {};
    };
    const auto whole = client.perform(request);
    ASSERT_TRUE(whole) << describe(whole);
    // With a sink set, the body goes there only; received still counts its bytes.
    EXPECT_TRUE(whole->body.empty());
    EXPECT_EQ(whole->received, 300000u);
    EXPECT_EQ(received, pattern(300000));

    // Streamed without a length: the piece that passes the cap is not delivered.
    for (const char* path : {"/over-cap-chunked", "/endless"}) {
        received.clear();
        request.url = url(path);
        request.limits.max_body = 100000;
        const auto capped = client.perform(request);
        ASSERT_FALSE(capped) << path;
        EXPECT_EQ(capped.error().kind, Kind::TooLarge) << path;
        // The total may fall short of the cap, because a piece that would cross it is dropped
        // whole and not cut to fit.
        EXPECT_LE(received.size(), 100000u) << path;
        EXPECT_EQ(received, pattern(received.size())) << path;
    }

    request.url = url("/download");
    // The 300000-byte body would exceed the cap left over from the loop and fail as TooLarge
    // before the sink's own error could show.
    request.limits.max_body.reset();
    request.sink = [](std::string_view) -> Result<> { return fail("disk full"); };
    const auto failed = client.perform(request);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, Kind::Caller);
    EXPECT_EQ(failed.error().full_text(), "disk full");
}

}  // namespace tavrik::http
