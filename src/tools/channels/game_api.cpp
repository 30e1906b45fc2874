/*
 * Keeps the number of web requests low: names are fetched in batches, and route lengths, failures
 * included, are kept in the caller's ChannelMonitor. Both functions block while their requests
 * run. They treat failure differently: the directory loader hands the error up, while the route
 * lookup logs it and returns nothing, so an alert can still be raised without a distance.
 */
#include "tools/channels/game_api.h"

#include <algorithm>

#include "core/log.h"

namespace tavrik::tools::channels {

namespace {
constexpr std::string_view kLogTarget = "tavrik::tools::channels";
}

Result<std::shared_ptr<const SolarSystemDirectory>> load_solar_systems(GameApi& api) {
    auto ids = api.system_ids();
    if (!ids) return fail(ids.error());
    std::vector<SolarSystem> records;
    records.reserve(ids->size());
    for (std::size_t at = 0; at < ids->size(); at += kIdsPerNamesRequest) {
        // The last slice may be shorter: 2000 ids give requests of 900, 900 and 200. One failed
        // slice discards the names already received.
        const std::size_t count = std::min(kIdsPerNamesRequest, ids->size() - at);
        auto names = api.system_names(std::span(*ids).subspan(at, count));
        if (!names) return fail(names.error());
        records.insert(records.end(), std::make_move_iterator(names->begin()), std::make_move_iterator(names->end()));
    }
    auto directory = std::make_shared<const SolarSystemDirectory>(records);
    if (directory->empty()) return fail(std::string(kNoSystemNames));
    return directory;
}

std::optional<std::uint64_t> route_jumps(GameApi& api, std::uint64_t origin, std::uint64_t destination,
                                         ChannelMonitor& monitor, UtcTime now) {
    if (origin == destination) return 0;
    // The key holds no origin, so these entries are valid for one origin; process_intel_messages
    // clears both maps when the current system changes.
    if (const auto cached = monitor.routes.find(destination); cached != monitor.routes.end()) {
        if (cached->second) return cached->second;
        // An empty cached value marks a failure. It blocks new requests until its retry time is
        // reached, and also when no retry time is stored.
        const auto retry = monitor.route_retry_at.find(destination);
        if (retry == monitor.route_retry_at.end() || now < retry->second) return std::nullopt;
    }
    Result<std::uint64_t> jumps = [&]() -> Result<std::uint64_t> {
        auto route = api.route(origin, destination);
        if (!route) return fail(route.error());
        // Emptiness is tested first because front() and back() need an element. It also keeps the
        // subtraction below from wrapping; ids A, B, C give 2 jumps.
        if (route->empty() || route->front() != origin || route->back() != destination) {
            return fail(std::string(kInvalidRoute));
        }
        return route->size() - 1;
    }();
    if (!jumps) {
        log::warn(kLogTarget, "could not calculate intel route", {{"error", jumps.error().full_text()}});
        monitor.routes.insert_or_assign(destination, std::nullopt);
        monitor.route_retry_at.insert_or_assign(destination, now + kRouteRetryPause);
        return std::nullopt;
    }
    monitor.routes.insert_or_assign(destination, *jumps);
    monitor.route_retry_at.erase(destination);
    return *jumps;
}

}  // namespace tavrik::tools::channels
