/*
 * Finds which solar system a chat text names, without searching the text once per name. The
 * constructor stores the records under lower-case keys and builds an Aho-Corasick automaton from
 * them: a trie with fail links, flattened into node and edge arrays. match() runs the text through
 * it to collect the names that occur, then lets contains_system_name() decide whether they stand
 * as whole words. Keys are lower-case, so callers must lower-case the text or key they pass in.
 */
#include "tools/channels/system_names.h"

#include <algorithm>
#include <deque>
#include <map>

#include "tools/logs/text.h"

namespace tavrik::tools::channels {

namespace {

// The hyphen belongs to a word, so "jita-4" does not name Jita. Bytes of non-ASCII characters do
// not, so a name may touch Chinese text.
bool word_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

bool contains_system_name(std::string_view text, std::string_view name) {
    if (name.empty()) return false;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = text.find(name, from);
        if (at == std::string_view::npos) return false;
        const std::size_t end = at + name.size();
        const bool before = at == 0 || !word_byte(text[at - 1]);
        const bool after = end == text.size() || !word_byte(text[end]);
        if (before && after) return true;
        // Goes on behind the rejected occurrence: in "jitas jita" the first hit fails on the "s",
        // the search resumes at 4 and accepts the one at 6. An occurrence overlapping a rejected
        // one is not tried.
        from = end;
    }
}

SolarSystemDirectory::SolarSystemDirectory(const std::vector<SolarSystem>& records) {
    systems_.reserve(records.size());
    // Names that differ in ASCII case alone share a key, and the later record wins. The record
    // keeps its own spelling for display.
    for (const SolarSystem& record : records) systems_.insert_or_assign(logs::ascii_lower(record.name), record);
    build_index();
}

const SolarSystem* SolarSystemDirectory::find(std::string_view key) const {
    const auto it = systems_.find(std::string(key));
    return it == systems_.end() ? nullptr : &it->second;
}

void SolarSystemDirectory::build_index() {
    // The trie, first with ordered children, then flattened with each node's edges together.
    std::vector<std::map<unsigned char, std::uint32_t>> children(1);
    // Holds, for each node, the index in keys_ of the name that ends there, or -1. Node 0 is the
    // root; no edge leads back to it, which lets child_of() return 0 for "no child".
    std::vector<std::int32_t> ends(1, -1);
    for (const auto& [key, system] : systems_) {
        if (key.empty()) continue;
        std::uint32_t node = 0;
        for (const char c : key) {
            const auto byte = static_cast<unsigned char>(c);
            auto found = children[node].find(byte);
            if (found == children[node].end()) {
                found = children[node].emplace(byte, static_cast<std::uint32_t>(children.size())).first;
                children.emplace_back();
                ends.push_back(-1);
            }
            node = found->second;
        }
        ends[node] = static_cast<std::int32_t>(keys_.size());
        // Points at the key inside systems_, so the map must not change once the index is built.
        keys_.push_back(&key);
    }
    nodes_.assign(children.size(), Node{});
    for (std::uint32_t n = 0; n < children.size(); ++n) {
        nodes_[n].key = ends[n];
        nodes_[n].first_edge = static_cast<std::uint32_t>(edges_.size());
        nodes_[n].edge_count = static_cast<std::uint32_t>(children[n].size());
        for (const auto& [byte, to] : children[n]) edges_.push_back({byte, to});
    }
    for (const auto& [byte, to] : children[0]) root_[byte] = to;

    // Fail links breadth first: the longest proper suffix that is also a trie path.
    std::deque<std::uint32_t> queue;
    for (const auto& [byte, to] : children[0]) queue.push_back(to);
    // A fail link leads to a shorter path, so going level by level ensures that the links followed
    // here are already set.
    while (!queue.empty()) {
        const std::uint32_t node = queue.front();
        queue.pop_front();
        for (const auto& [byte, child] : children[node]) {
            // Follows the parent's fail links until a state has an edge for this byte, or the root
            // is reached. With names "abc" and "bc", node "ab" fails to "b", which has an edge for
            // "c", so "abc" fails to "bc".
            std::uint32_t fail = nodes_[node].fail;
            std::uint32_t target = 0;
            for (;;) {
                if (fail == 0) {
                    target = root_[byte];
                    break;
                }
                if (const std::uint32_t to = child_of(fail, byte)) {
                    target = to;
                    break;
                }
                fail = nodes_[fail].fail;
            }
            nodes_[child].fail = target;
            const Node& suffix = nodes_[nodes_[child].fail];
            // Links to the nearest suffix that is itself a name, stepping over those that are not,
            // so match() visits no useless nodes.
            nodes_[child].output = suffix.key >= 0 ? nodes_[child].fail : suffix.output;
            queue.push_back(child);
        }
    }
}

std::uint32_t SolarSystemDirectory::child_of(std::uint32_t state, unsigned char byte) const {
    const Node& node = nodes_[state];
    const Edge* first = edges_.data() + node.first_edge;
    const Edge* last = first + node.edge_count;
    for (const Edge* e = first; e != last; ++e) {
        if (e->byte == byte) return e->to;
    }
    return 0;
}

std::uint32_t SolarSystemDirectory::step(std::uint32_t state, unsigned char byte) const {
    // On a mismatch the state falls back to a shorter suffix of the text read so far, so the text
    // is never read again.
    while (state != 0) {
        if (const std::uint32_t to = child_of(state, byte)) return to;
        state = nodes_[state].fail;
    }
    return root_[byte];
}

const SolarSystem* SolarSystemDirectory::match(std::string_view text) const {
    // Candidates: every name that occurs anywhere in the text. The whole-word rule, with
    // its own way of going on after an occurrence, then decides each candidate.
    std::vector<std::int32_t> candidates;
    std::uint32_t state = 0;
    for (const char c : text) {
        state = step(state, static_cast<unsigned char>(c));
        // Several names can end at the same byte: the state's own name comes first, then the
        // shorter ones along the output links. After "abc" this gives "abc" and then "bc".
        for (std::uint32_t out = nodes_[state].key >= 0 ? state : nodes_[state].output; out != 0;
             out = nodes_[out].output) {
            const std::int32_t key = nodes_[out].key;
            if (std::find(candidates.begin(), candidates.end(), key) == candidates.end()) candidates.push_back(key);
        }
    }
    const SolarSystem* best = nullptr;
    for (const std::int32_t key : candidates) {
        const std::string& name = *keys_[static_cast<std::size_t>(key)];
        if (!contains_system_name(text, name)) continue;
        const SolarSystem& system = systems_.at(name);
        // The longest name in bytes wins, so a name inside a longer one does not hide it. Equal
        // lengths go to the spelling that sorts first, which makes the result independent of the
        // order of the candidates.
        if (best == nullptr || system.name.size() > best->name.size() ||
            (system.name.size() == best->name.size() && system.name < best->name)) {
            best = &system;
        }
    }
    return best;
}

}  // namespace tavrik::tools::channels
