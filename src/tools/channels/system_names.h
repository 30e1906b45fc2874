#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tools/channels/intel_types.h"

// The solar-system directory of the game's web API and the search for system names in
// intel reports.
namespace tavrik::tools::channels {

// One record of the names answer.
struct SolarSystem {
    std::uint64_t id = 0;
    std::string name;  // as the API spells it
    bool operator==(const SolarSystem&) const = default;
};

// Whether `name` occurs in `text` as a whole word: searching from the left, each search
// going on after the end of the previous occurrence, an occurrence counts when neither the
// byte before nor the byte after it is an ASCII letter, digit or "-". Both arguments come
// lower-cased in ASCII; bytes are compared. An empty name never matches.
bool contains_system_name(std::string_view text, std::string_view name);

// Every solar system by its name lower-cased in ASCII, with an index over those names that
// finds the few candidates a report can contain in one pass over its text (Aho–Corasick),
// so a report is not tested against every name. Built once, then only read.
struct SolarSystemDirectory {
public:
    // Records in order; a record whose lower-cased name is already present replaces it.
    explicit SolarSystemDirectory(const std::vector<SolarSystem>& records);
    // Shared by pointer: the index points into the map.
    SolarSystemDirectory(const SolarSystemDirectory&) = delete;
    SolarSystemDirectory& operator=(const SolarSystemDirectory&) = delete;

    std::size_t size() const { return systems_.size(); }
    bool empty() const { return systems_.empty(); }
    // The system of a lower-cased name; nullptr when unknown.
    const SolarSystem* find(std::string_view key) const;

    // The system a report names: among the names that `contains_system_name` finds in the
    // lower-cased text, the longest in bytes, then the smallest in byte order; nullptr
    // when none.
    const SolarSystem* match(std::string_view lowered_text) const;

private:
    struct Node {
        std::uint32_t fail = 0;
        std::uint32_t output = 0;  // the nearest node on the fail chain that ends a name (0: none)
        std::int32_t key = -1;     // the name ending here, an index into keys_
        std::uint32_t first_edge = 0;
        std::uint32_t edge_count = 0;
    };
    struct Edge {
        unsigned char byte;
        std::uint32_t to;
    };

    void build_index();
    std::uint32_t child_of(std::uint32_t state, unsigned char byte) const;  // 0: no such edge
    std::uint32_t step(std::uint32_t state, unsigned char byte) const;

    std::unordered_map<std::string, SolarSystem> systems_;
    std::vector<const std::string*> keys_;
    std::vector<Node> nodes_;
    std::vector<Edge> edges_;
    std::uint32_t root_[256] = {};
};

}  // namespace tavrik::tools::channels
