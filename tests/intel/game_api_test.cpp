/*
 * Tests how the solar system directory is loaded in batches of names and how jumps between two
 * systems are counted and remembered. The recorded requests of FakeGameApi show what was asked and
 * what came from the monitor's stored routes. The current time is an argument, so the one-minute
 * wait after a failed route is tested without sleeping.
 */
#include "tools/channels/game_api.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "fake_game_api.h"

namespace tavrik::tools::channels {
namespace {

using namespace std::chrono;

TEST(SolarSystemLoad, AsksForNamesNineHundredAtATime) {
    test::FakeGameApi api;
    // Keeps the first 1901 systems of the fixture, which split into 900 + 900 + 101.
    api.systems.resize(1901);
    auto directory = load_solar_systems(api);
    ASSERT_TRUE(directory);
    EXPECT_EQ(api.names_requests, (std::vector<std::size_t>{900, 900, 101}));
    EXPECT_EQ((*directory)->size(), 1901u);
}

TEST(SolarSystemLoad, FailsWithoutNamesOrOnTheFirstFailedRequest) {
    test::FakeGameApi api;
    api.systems.clear();
    EXPECT_EQ(load_solar_systems(api).error().message(), kNoSystemNames);
    EXPECT_TRUE(api.names_requests.empty());

    test::FakeGameApi silent;
    silent.no_names = true;
    EXPECT_EQ(load_solar_systems(silent).error().message(), kNoSystemNames);
    // Empty answers do not stop the load: all 5432 ids are asked for, six batches of 900 and one
    // of 32, before it fails.
    EXPECT_EQ(silent.names_requests.size(), 7u);

    api.systems = test::universe().known;
    api.names_error = Error("HTTP status client error (404 Not Found)");
    EXPECT_EQ(load_solar_systems(api).error().message(), "HTTP status client error (404 Not Found)");
    // A failed request, unlike an empty answer, ends the load at the first batch, and its message
    // is passed on unchanged.
    EXPECT_EQ(api.names_requests.size(), 1u);
}

TEST(RouteJumps, SameSystemCachedResultsAndInvalidRoutes) {
    test::FakeGameApi api;
    ChannelMonitor monitor;
    const UtcTime now = sys_days{2024y / 1 / 2};
    const auto jita = test::universe().id_of("Jita"), amarr = test::universe().id_of("Amarr");
    EXPECT_EQ(route_jumps(api, jita, jita, monitor, now), 0u);
    // The same system is answered with 0 before any request is made or route stored.
    EXPECT_TRUE(api.route_requests.empty() && monitor.routes.empty());
    EXPECT_EQ(route_jumps(api, jita, amarr, monitor, now), 11u);
    EXPECT_EQ(route_jumps(api, jita, amarr, monitor, now), 11u);
    EXPECT_EQ(api.route_requests.size(), 1u);

    struct Case {
        const char* what;
        std::vector<std::uint64_t> route;
        std::optional<std::uint64_t> jumps;
    };
    // Jumps are the ids less one, so 1, 7, 8, 9, 2 gives 4. A route counts only if it begins with
    // the origin, here 1, and ends with the destination, here 2.
    const Case cases[] = {
        {"five ids", {1, 7, 8, 9, 2}, 4},    {"origin only", {1}, std::nullopt},    {"empty", {}, std::nullopt},
        {"wrong end", {1, 3}, std::nullopt}, {"wrong start", {3, 2}, std::nullopt},
    };
    for (const Case& c : cases) {
        // Every case asks for the route from 1 to 2, so a shared monitor would answer from the
        // case before.
        ChannelMonitor fresh;
        api.route_answer = [&](std::uint64_t, std::uint64_t) { return Result<std::vector<std::uint64_t>>(c.route); };
        log::ScopedCapture capture;
        EXPECT_EQ(route_jumps(api, 1, 2, fresh, now), c.jumps) << c.what;
        EXPECT_EQ(capture.contains(log::Level::Warn, "could not calculate intel route"), !c.jumps) << c.what;
        if (!c.jumps) {
            EXPECT_EQ(capture.records().back().field("error"), kInvalidRoute) << c.what;
            // Not asked again within a minute, asked again after it.
            const std::size_t asked = api.route_requests.size();
            EXPECT_FALSE(route_jumps(api, 1, 2, fresh, now + 59s)) << c.what;
            EXPECT_EQ(api.route_requests.size(), asked) << c.what;
            // Exactly 60 s after the failure is already late enough.
            route_jumps(api, 1, 2, fresh, now + 60s);
            EXPECT_EQ(api.route_requests.size(), asked + 1) << c.what;
        }
    }
}

}  // namespace
}  // namespace tavrik::tools::channels
