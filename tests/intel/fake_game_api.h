/*
 * Answers id, name and route requests from memory, with public fields through which a test sets
 * the answers and reads the requests back. Each method records the request before it looks at the
 * failure switches, so failed requests are counted too. Ids and names come from the editable list,
 * but routes come from the fixture unless route_answer is set.
 */
#pragma once

#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "tools/channels/game_api.h"
#include "universe.h"

// The game's web API as the listening sees it, answering from the star-map fixture, with
// a record of every request and failures on demand.
namespace tavrik::test {

class FakeGameApi final : public tools::channels::GameApi {
public:
    // A list of its own, so a test can shorten or clear it without touching the fixture.
    std::vector<tools::channels::SolarSystem> systems = universe().known;
    // An error stays in force for every call until the test resets it.
    std::optional<Error> ids_error, names_error;
    bool no_names = false;  // names answers without any record
    std::function<Result<std::vector<std::uint64_t>>(std::uint64_t, std::uint64_t)> route_answer;

    int id_requests = 0;
    std::vector<std::size_t> names_requests;  // ids per request
    std::vector<std::pair<std::uint64_t, std::uint64_t>> route_requests;

    Result<std::vector<std::uint64_t>> system_ids() override {
        ++id_requests;
        if (ids_error) return fail(*ids_error);
        std::vector<std::uint64_t> ids;
        for (const auto& s : systems) ids.push_back(s.id);
        return ids;
    }
    Result<std::vector<tools::channels::SolarSystem>> system_names(std::span<const std::uint64_t> ids) override {
        names_requests.push_back(ids.size());
        if (names_error) return fail(*names_error);
        if (no_names) return std::vector<tools::channels::SolarSystem>{};
        // A multimap, so systems that share an id are all returned. The answer follows the order
        // of the requested ids, and an id not in the list is left out without an error.
        std::multimap<std::uint64_t, const tools::channels::SolarSystem*> by_id;
        for (const auto& s : systems) by_id.emplace(s.id, &s);
        std::vector<tools::channels::SolarSystem> out;
        for (const auto id : ids) {
            for (auto [it, end] = by_id.equal_range(id); it != end; ++it) out.push_back(*it->second);
        }
        return out;
    }
    Result<std::vector<std::uint64_t>> route(std::uint64_t origin, std::uint64_t destination) override {
        route_requests.emplace_back(origin, destination);
        if (route_answer) return route_answer(origin, destination);
        auto path = universe().route(origin, destination);
        // The fixture reports an unreachable destination as an empty path; callers get it as a
        // failed request instead.
        if (path.empty()) return fail("HTTP status client error (404 Not Found)");
        return path;
    }
};

}  // namespace tavrik::test
