/*
 * Runs WebGameApi against a loopback server that answers as the game's web API, checking both the
 * results and the exact requests sent. One server serves the whole suite, so its request log and
 * its fault settings are shared state. Faults are therefore cleared before each test, and a test
 * that inspects the shared log notes its length first and looks only at what follows. The tests
 * cover loading the directory, asking for routes, the errors that reach process_intel_messages,
 * and the certificate check.
 */
#include "tools/channels/web_game_api.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "game_api_server.h"
#include "tools/channels/listening.h"
#include "universe.h"

namespace tavrik::tools::channels {
namespace {

using namespace std::chrono;

class WebGameApiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pki_ = new test::TempDir;
        server_ = test::start_game_api_server(pki_->path()).release();
    }
    static void TearDownTestSuite() {
        // The server goes first because it was started with the path of pki_.
        delete server_;
        delete pki_;
    }
    // A fault set without a count stays active, so one left by an earlier test would otherwise
    // spoil the next.
    void SetUp() override { test::clear_faults(*server_); }

    static WebGameApi api(std::chrono::milliseconds limit = std::chrono::milliseconds(60000)) {
        WebGameApiOptions options;
        options.base_url = server_->base_url();
        options.ca_file = server_->ca_file();
        options.time_limit = limit;
        return WebGameApi(options);
    }
    // The requests logged since `from`, without the fault commands.
    static std::vector<test::LoggedRequest> requests_since(std::size_t from) {
        std::vector<test::LoggedRequest> out;
        const auto all = server_->requests();
        for (std::size_t i = from; i < all.size(); ++i) {
            // Fault commands go to the same server and land in the same log, so they would upset
            // the request counts.
            if (all[i].path != "/_fault") out.push_back(all[i]);
        }
        return out;
    }

    static test::TempDir* pki_;
    static test::LoopbackServer* server_;
};
test::TempDir* WebGameApiTest::pki_ = nullptr;
test::LoopbackServer* WebGameApiTest::server_ = nullptr;

TEST_F(WebGameApiTest, LoadsTheDirectoryWithOneListAndNineNamesRequests) {
    // Taken after SetUp, so the log index starts behind everything earlier tests sent.
    const std::size_t from = server_->requests().size();
    WebGameApi web = api();
    auto directory = load_solar_systems(web);
    ASSERT_TRUE(directory) << directory.error().full_text();
    EXPECT_EQ((*directory)->size(), 8036u);
    EXPECT_EQ((*directory)->find("jita")->id, 30000142u);
    const auto requests = requests_since(from);
    // One list request plus nine batches: 8,036 ids make eight batches of 900 and a last one of
    // 836.
    ASSERT_EQ(requests.size(), 10u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/universe/systems/");
    EXPECT_TRUE(requests[0].body.empty());
    for (const auto& r : requests) {
        EXPECT_EQ(r.header("user-agent"), "Tavrik/1.0.0");
        EXPECT_EQ(r.header("x-compatibility-date"), "2025-09-30");
    }
    const auto ids = nlohmann::json::parse(requests[1].body);
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].target, "/universe/names/");
    EXPECT_EQ(requests[1].header("content-type"), "application/json");
    EXPECT_EQ(ids.size(), 900u);
    // Compared as text, which also fixes ascending ids and no spaces; the prefix is 18 characters,
    // a bracket, two ids of eight digits and a comma.
    EXPECT_EQ(requests[1].body.substr(0, 18), "[30000001,30000002");
    EXPECT_EQ(nlohmann::json::parse(requests[9].body).size(), 8036u - 8 * 900);
}

TEST_F(WebGameApiTest, NamesNineteenHundredAndOneIdsAsNineHundredNineHundredAndOneHundredAndOne) {
    // The limit is fixed when a server starts, so this test needs its own. The log of that server
    // begins empty and needs no starting index.
    auto limited = test::start_game_api_server(pki_->path(), 1901);
    WebGameApiOptions options;
    options.base_url = limited->base_url();
    options.ca_file = limited->ca_file();
    WebGameApi web(options);
    ASSERT_TRUE(load_solar_systems(web));
    std::vector<std::size_t> sizes;
    for (const auto& r : limited->requests()) {
        if (r.path == "/universe/names/") sizes.push_back(nlohmann::json::parse(r.body).size());
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{900, 900, 101}));
}

TEST_F(WebGameApiTest, RoutesAreExactRequestsAndSameSystemsNeedNone) {
    WebGameApi web = api();
    ChannelMonitor monitor;
    const UtcTime now = sys_days{2024y / 1 / 2};
    const std::size_t from = server_->requests().size();
    const auto& u = test::universe();
    // Equal ends are answered as zero jumps without asking the server, which the empty request
    // list confirms.
    EXPECT_EQ(route_jumps(web, u.id_of("Jita"), u.id_of("Jita"), monitor, now), 0u);
    EXPECT_TRUE(requests_since(from).empty());
    EXPECT_EQ(route_jumps(web, u.id_of("Jita"), u.id_of("Amarr"), monitor, now), 11u);
    const auto requests = requests_since(from);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/route/30000142/" + std::to_string(u.id_of("Amarr")));
    // The body is compared as a string, so key order and the absence of spaces are part of the
    // check.
    EXPECT_EQ(requests[0].body, "{\"preference\":\"Shorter\",\"security_penalty\":50}");
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    // No gate route (a wormhole): the server's 404 gives no count.
    log::ScopedCapture capture;
    EXPECT_FALSE(route_jumps(web, u.id_of("Jita"), test::universe().wormholes[0].id, monitor, now));
    EXPECT_TRUE(capture.contains(log::Level::Warn, "could not calculate intel route"));
    test::set_fault(*server_, {{"path", "/route/"}, {"fault", "bad_route"}});
    EXPECT_FALSE(route_jumps(web, u.id_of("Jita"), u.id_of("Perimeter"), monitor, now));
    // The caller gets no count and no error object; the reason appears only in the log, in the
    // last record.
    EXPECT_EQ(capture.records().back().field("error"), kInvalidRoute);
}

TEST_F(WebGameApiTest, EveryBadAnswerFailsTheDirectoryWithItsCause) {
    struct Case {
        nlohmann::json fault;
        const char* cause;  // a part of the cause's text
    };
    // Each cause must survive into the error text. The slow answer takes 3 seconds against a limit
    // of 500 milliseconds, and the size limit is 4 MiB (4 * 1024 * 1024). Status 204 is a success
    // without a body, so it fails in decoding, while 404 and 503 fail on the status itself. The
    // redirect is reported as 302 instead of being followed.
    const Case cases[] = {
        {{{"fault", "slow"}, {"seconds", 3}}, "timed out"},
        {{{"fault", "oversized"}}, "larger than 4194304 bytes"},
        {{{"fault", "malformed"}}, "error decoding response body"},
        {{{"fault", "shape"}}, "error decoding response body"},
        {{{"fault", "status"}, {"status", 204}}, "error decoding response body"},
        {{{"fault", "status"}, {"status", 404}}, "404"},
        {{{"fault", "status"}, {"status", 503}}, "503"},
        {{{"fault", "redirect"}}, "302"},
        {{{"fault", "cut"}}, "connection"},
    };
    for (const Case& c : cases) {
        for (const char* path : {"/universe/systems/", "/universe/names/"}) {
            // Without this the fault on the systems list would still be active in the second
            // round, and the names request would never be reached.
            test::clear_faults(*server_);
            // A copy, so that the path added for this round does not end up in the table.
            auto fault = c.fault;
            fault["path"] = path;
            test::set_fault(*server_, fault);
            // Only the slow answer is meant to meet the time limit; the others get a limit a loaded
            // machine never reaches, so a big answer still fails on its size.
            const bool slow = c.fault["fault"] == "slow";
            WebGameApi web = api(slow ? std::chrono::milliseconds(500) : std::chrono::milliseconds(60000));
            ChannelMonitor monitor = *start_channel_listening({"Intel", "Pilot", "Jita"}, sys_days{2024y / 1 / 2});
            logs::ChatMessage report;
            report.channel = "Intel";
            report.listener = "Pilot";
            report.sender = "Scout";
            report.text = "Jita +1";
            report.time = floor<seconds>(monitor.started_at);
            report.id = "x";
            auto result = process_intel_messages(monitor, {report}, {}, monitor.started_at, web);
            ASSERT_FALSE(result) << fault.dump();
            // The outer message is the same for every fault; what went wrong is found only in the
            // chain of causes.
            EXPECT_EQ(result.error().message(), kDirectoryFailed) << fault.dump();
            ASSERT_FALSE(result.error().causes().empty()) << fault.dump();
            EXPECT_NE(result.error().full_text().find(c.cause), std::string::npos)
                << fault.dump() << ": " << result.error().full_text();
            // A failed load must not leave a partial directory in the monitor, even when the list
            // arrived and only the names failed.
            EXPECT_FALSE(monitor.directory) << fault.dump();
        }
    }
}

TEST_F(WebGameApiTest, RefusesAnUntrustedCertificate) {
    WebGameApiOptions options;
    options.base_url = server_->base_url();
    options.ca_file = server_->other_ca_file();
    WebGameApi other(options);
    EXPECT_FALSE(other.system_ids());
    options.ca_file.clear();  // the system's store does not know the test CA either
    WebGameApi system_store(options);
    EXPECT_FALSE(system_store.system_ids());
    // The control case: the same server answers with the right CA, so the two refusals above come
    // from the certificate and not from a dead server.
    EXPECT_TRUE(api().system_ids());
}

}  // namespace
}  // namespace tavrik::tools::channels
