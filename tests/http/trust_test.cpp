/*
 * Checks which servers a Client accepts and which it refuses, using real connections to loopback
 * servers. The table-driven test varies the CA a client trusts and the certificate a server
 * presents: a request either returns the body or fails with Kind::Tls. The others check that two
 * clients share one load of a CA file, that an unusable CA file makes Client::create fail, and
 * that plain HTTP works by address and by name.
 */
#include "core/error_text.h"
#include "core/log.h"
#include "http_fixture.h"
#include "support/temp_dir.h"

namespace tavrik::http {

using TrustTest = HttpsTest;

TEST_F(TrustTest, OnlyACertificateOfTheTrustedCaForThisHostIsAccepted) {
    // The extra servers take their certificates from the folder that holds the fixture's CA file,
    // so the rows of the table compare certificates of one set.
    const auto pki = server().ca_file().parent_path();
    auto start = [&](const char* certificate) {
        test::LoopbackServer::Options options;
        options.pki = pki;
        options.certificate = certificate;
        options.routes = fault_routes();
        auto started = test::LoopbackServer::start(options);
        // A server that did not start fails the test, never hands on a missing one.
        if (!started) throw std::runtime_error(started.error().full_text());
        // The caller owns the started server and has to keep it until the loop is done, because
        // the table holds only its URL as text.
        return std::move(*started);
    };
    const auto expired = start("expired");
    const auto foreign = start("other");

    auto trusting = [](const std::filesystem::path& ca) {
        ClientOptions options;
        options.trust.ca_file = ca;
        return *Client::create(options);
    };
    // Default options name no CA file, so this client does not know the test CA and its row
    // expects a refusal.
    const auto system = Client::create();
    ASSERT_TRUE(system) << system.error().full_text();
    struct Case {
        const char* what;
        Client client;
        std::string address;
        bool accepted;
    } cases[] = {
        {"trusted CA", trusting(server().ca_file()), url("/small"), true},
        {"by name", trusting(server().ca_file()), "https://localhost:" + std::to_string(server().port()) + "/small",
         true},
        {"the other CA", trusting(server().other_ca_file()), url("/small"), false},
        {"system store", *system, url("/small"), false},
        {"expired", trusting(server().ca_file()), expired->url("/small"), false},
        {"signed by the other CA", trusting(server().ca_file()), foreign->url("/small"), false},
    };
    for (const auto& c : cases) {
        const auto answer = c.client.get(c.address);
        if (c.accepted) {
            ASSERT_TRUE(answer) << c.what << ": " << describe(answer);
            EXPECT_EQ(answer->body, "hello") << c.what;
        } else {
            ASSERT_FALSE(answer) << c.what;
            // The kind alone does not say why TLS failed. The cause text pins it to certificate
            // verification, with the same wording for a wrong CA and an expired certificate.
            EXPECT_EQ(answer.error().kind, Kind::Tls) << c.what << ": " << describe(answer);
            EXPECT_EQ(cause_text(answer.error().error), "证书验证失败") << c.what;
        }
    }
}

TEST_F(TrustTest, CaFileIsLoadedOnceForAllClientsThatTrustIt) {
    test::TempDir dir;
    // The copy gives this test a CA path of its own. The capture has to see the first load, which
    // it would miss if the path had been loaded before.
    std::filesystem::copy_file(server().ca_file(), dir / "ca.pem");
    log::ScopedCapture capture;
    ClientOptions options;
    options.trust.ca_file = dir / "ca.pem";
    const auto first = Client::create(options);
    const auto second = Client::create(options);
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(first->get(url("/small")));
    ASSERT_TRUE(second->get(url("/small")));
    // Counted after both clients were built and used, so a load during either step is included.
    int loads = 0;
    for (const auto& record : capture.records()) loads += record.message == "loaded CA store";
    EXPECT_EQ(loads, 1);
}

TEST(HttpTrust, ClientIsNotBuiltOnAMissingOrEmptyCaFile) {
    test::TempDir dir;
    // The file has text in it but no certificate: it is empty of certificates, not of bytes.
    test::write_text(dir / "empty.pem", "not a certificate\n");
    for (const auto& path : {dir / "missing.pem", dir / "empty.pem"}) {
        ClientOptions options;
        options.trust.ca_file = path;
        const auto client = Client::create(options);
        ASSERT_FALSE(client) << path;
        EXPECT_NE(client.error().full_text().find(path.string()), std::string::npos) << client.error().full_text();
    }
}

TEST(HttpPlain, PlainHttpOnLoopbackByAddressAndName) {
    for (const char* host : {"127.0.0.1", "::1"}) {
        test::LoopbackServer::Options options;
        options.tls = false;
        options.host = host;
        options.routes = {{{"path", "/small"}, {"body", "plain"}},
                          {{"path", "/longer"}, {"body", "0123456789abcdef"}, {"content_length", 10}}};
        auto server = test::LoopbackServer::start(options);
        ASSERT_TRUE(server) << server.error().full_text();
        const auto client = Client::create();
        ASSERT_TRUE(client);
        const std::string port = std::to_string((*server)->port());
        const std::string by_address = (*server)->url("/small");
        // The same name is used for the IPv4 and the IPv6 server, so the client has to reach
        // localhost by either family.
        for (const std::string& address : {by_address, "http://localhost:" + port + "/small"}) {
            const auto answer = client->get(address);
            ASSERT_TRUE(answer) << address << ": " << describe(answer);
            EXPECT_EQ(answer->body, "plain") << address;
        }
        // Surplus bytes past the declared length wait on the socket here, not in TLS.
        const auto longer = client->get((*server)->url("/longer"));
        ASSERT_TRUE(longer) << describe(longer);
        EXPECT_EQ(longer->body, "0123456789");
        // The body has 16 bytes but 10 are declared, which leaves "abcdef" unread. This request
        // would go wrong if it reused a connection with those bytes still waiting.
        const auto next = client->get(by_address);
        ASSERT_TRUE(next) << describe(next);
        EXPECT_EQ(next->body, "plain");
    }
}

}  // namespace tavrik::http
