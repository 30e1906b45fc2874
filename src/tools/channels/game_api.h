#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "tools/channels/intel_types.h"
#include "tools/channels/system_names.h"

// What channel intel asks of the game's public web API, and the rules around it: the
// directory is loaded with one list request and one names request per 900 ids, and route
// lengths are cached per destination for the current origin.
namespace tavrik::tools::channels {

inline constexpr std::size_t kIdsPerNamesRequest = 900;
inline constexpr std::chrono::seconds kRouteRetryPause{60};

inline constexpr std::string_view kNoSystemNames = "ESI 未返回星系名称";
inline constexpr std::string_view kInvalidRoute = "ESI 返回无效路线";

// The three requests; each blocks its (background) caller for at most its time limit.
class GameApi {
public:
    virtual ~GameApi() = default;
    // GET /universe/systems/: every solar system's id.
    virtual Result<std::vector<std::uint64_t>> system_ids() = 0;
    // POST /universe/names/ with up to 900 ids.
    virtual Result<std::vector<SolarSystem>> system_names(std::span<const std::uint64_t> ids) = 0;
    // POST /route/{origin}/{destination}: the ids along the shorter route, both ends included.
    virtual Result<std::vector<std::uint64_t>> route(std::uint64_t origin, std::uint64_t destination) = 0;
};

// Loads the directory: the ids, then their names 900 at a time in the order received.
// Fails with the first request's error, or "ESI 未返回星系名称" when no name came back.
Result<std::shared_ptr<const SolarSystemDirectory>> load_solar_systems(GameApi& api);

// The jumps from `origin` to `destination`: 0 for the same id without a request; else the
// cached result for the destination, else a route request (valid when it runs from origin
// to destination; its length minus one), logged as "could not calculate intel route" and
// given as nothing when it fails. A failure is remembered for 60 s; the next call after
// that asks again, so one network hiccup does not hide a distance for the whole session.
std::optional<std::uint64_t> route_jumps(GameApi& api, std::uint64_t origin, std::uint64_t destination,
                                         ChannelMonitor& monitor, UtcTime now);

}  // namespace tavrik::tools::channels
