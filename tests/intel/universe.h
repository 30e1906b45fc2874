/*
 * Loads the star map from two JSON files and answers the questions tests ask of it: the full list,
 * the id for a name and the shortest gate route. universe() reads the files on its first call and
 * then returns the same constant object. Known systems and their neighbours are filled together,
 * while wormhole systems get no neighbour entry.
 */
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/channels/system_names.h"

// The star-map fixture: the known-space systems with their gate neighbours, and the
// wormhole systems.
namespace tavrik::test {

struct Universe {
    std::vector<tools::channels::SolarSystem> known;      // 5,432, by id
    std::vector<tools::channels::SolarSystem> wormholes;  // 2,604
    std::map<std::uint64_t, std::vector<std::uint64_t>> neighbours;

    std::vector<tools::channels::SolarSystem> all() const {
        auto out = known;
        out.insert(out.end(), wormholes.begin(), wormholes.end());
        return out;
    }
    // The shortest gate route, both ends included; empty when there is none.
    std::vector<std::uint64_t> route(std::uint64_t from, std::uint64_t to) const {
        // Breadth-first search, in which parent also marks the systems already seen. The start is
        // its own parent, so equal ends skip the loop and give a path of one id.
        std::map<std::uint64_t, std::uint64_t> parent{{from, from}};
        std::vector<std::uint64_t> frontier{from};
        while (!frontier.empty() && !parent.contains(to)) {
            std::vector<std::uint64_t> next;
            for (const auto id : frontier) {
                const auto it = neighbours.find(id);
                if (it == neighbours.end()) continue;
                for (const auto n : it->second) {
                    // emplace keeps the first parent found, which lies on a shortest route.
                    if (parent.emplace(n, id).second) next.push_back(n);
                }
            }
            frontier = std::move(next);
        }
        if (!parent.contains(to)) return {};
        std::vector<std::uint64_t> path{to};
        while (path.back() != from) path.push_back(parent.at(path.back()));
        return {path.rbegin(), path.rend()};
    }
    // Searches known space only, with exact case; a wormhole name throws.
    std::uint64_t id_of(const std::string& name) const {
        for (const auto& s : known) {
            if (s.name == name) return s.id;
        }
        throw std::runtime_error("no system " + name);
    }
};

inline nlohmann::json read_json(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    return nlohmann::json::parse(in);
}

inline const Universe& universe() {
    // If reading throws, the static stays uninitialised and the next call tries again.
    static const Universe loaded = [] {
        Universe u;
        for (const auto& s : read_json(std::string(TAVRIK_UNIVERSE_DIR) + "/systems.json")) {
            u.known.push_back({s.at("id").get<std::uint64_t>(), s.at("name").get<std::string>()});
            u.neighbours[u.known.back().id] = s.at("neighbours").get<std::vector<std::uint64_t>>();
        }
        for (const auto& s : read_json(std::string(TAVRIK_UNIVERSE_DIR) + "/wormholes.json")) {
            u.wormholes.push_back({s.at("id").get<std::uint64_t>(), s.at("name").get<std::string>()});
        }
        return u;
    }();
    return loaded;
}

}  // namespace tavrik::test
