#pragma once

// Generated settings files and crafted hostile streams, shared by the codec's tests and its
// benchmark.

#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "gamesettings/marshal.h"

namespace tavrik::gamesettings::corpus {

// ---------------------------------------------------------------------------------------------
// A settings tree shaped like a character's settings file: the top-level groups of every sync
// category and a "ui" dictionary of a few thousand keys, filled up to about `bytes` bytes of
// encoding with window layouts, overview tabs, shortcut tables, chat channels and market filters.

inline MarshalValue realistic_settings(std::size_t bytes, std::uint32_t seed = 7) {
    std::mt19937 rng(seed);
    auto rnd = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint32_t>(n)); };
    auto text = [](std::string s) { return MarshalValue(Bytes{std::move(s)}); };
    auto num = [](std::int64_t v) { return MarshalValue(Int{v}); };
    std::size_t budget = bytes;
    auto spend = [&](std::size_t n) { budget = budget > n ? budget - n : 0; };

    auto window = [&](int i) {
        Dict d;
        d.pairs.push_back({text("left"), num(rnd(2560))});
        d.pairs.push_back({text("top"), num(rnd(1440))});
        d.pairs.push_back({text("width"), num(200 + rnd(800))});
        d.pairs.push_back({text("height"), num(150 + rnd(600))});
        d.pairs.push_back({text("minimized"), Bool{rnd(2) == 1}});
        d.pairs.push_back({text("stacked"), rnd(3) == 0 ? MarshalValue() : text("stack_" + std::to_string(i % 7))});
        d.pairs.push_back({text("opacity"), Float{0.25 * rnd(5)}});
        spend(110);
        return MarshalValue(std::move(d));
    };
    auto overview_tab = [&](int i) {
        List groups;
        const int n = 20 + rnd(60);
        for (int k = 0; k < n; ++k) groups.items.push_back(num(rnd(2000)));
        Tuple columns;
        for (const char* c : {"ICON", "DISTANCE", "NAME", "TYPE", "CORPORATION", "ALLIANCE", "VELOCITY"}) {
            columns.items.push_back(text(c));
        }
        spend(40 + 3 * static_cast<std::size_t>(n) + 60);
        return MarshalValue(Dict{{{text("name"), String{"\xE6\xA0\x87\xE7\xAD\xBE " + std::to_string(i)}},
                                  {text("groups"), std::move(groups)},
                                  {text("columns"), std::move(columns)},
                                  {text("color"), Tuple{{Float{rnd(256) / 255.0}, Float{rnd(256) / 255.0},
                                                         Float{rnd(256) / 255.0}, Float{1.0}}}}}});
    };

    Dict windows, overview, defaultoverview, shortcuts, chat, audio, ui;
    for (int i = 0; i < 40; ++i) windows.pairs.push_back({text("window_" + std::to_string(i)), window(i)});
    for (int i = 0; i < 12; ++i) overview.pairs.push_back({text("tab_" + std::to_string(i)), overview_tab(i)});
    for (int i = 0; i < 4; ++i) defaultoverview.pairs.push_back({text("preset_" + std::to_string(i)), overview_tab(i)});
    for (int i = 0; i < 300; ++i) {
        shortcuts.pairs.push_back({text("CmdAction" + std::to_string(i)),
                                   Tuple{{num(rnd(3)), num(rnd(3)), num(65 + rnd(26))}}});
        spend(30);
    }
    for (int i = 0; i < 30; ++i) {
        chat.pairs.push_back({String{"channel " + std::to_string(i)},
                              Tuple{{num(-1000000 - rnd(1000000)), Bool{rnd(2) == 1}, text("Local")}}});
        spend(40);
    }
    audio.pairs.push_back({text("masterVolume"), Float{0.8}});
    audio.pairs.push_back({text("uiVolume"), Float{0.5}});

    static const char* kUiPrefixes[] = {"shortcut", "slotOrder", "linkedWeapons_", "quickbar", "chatchannels",
                                         "market_",  "minEdit_market", "contracts_search_", "camera",
                                         "audio",    "neocom",    "inventory_", "fitting_", "probe_"};
    int serial = 0;
    while (budget > 0) {
        const std::string key = std::string(kUiPrefixes[rnd(std::size(kUiPrefixes))]) + std::to_string(serial++);
        MarshalValue value;
        switch (rnd(6)) {
            case 0: value = num(rnd(100000)); break;
            case 1: value = Bool{rnd(2) == 1}; break;
            case 2: value = Float{rnd(1000) / 7.0}; break;
            case 3: value = String{"\xE8\xAE\xBE\xE7\xBD\xAE value " + std::to_string(rnd(1000))}; break;
            case 4: {
                List l;
                for (int k = 0; k < 8; ++k) l.items.push_back(num(rnd(60000)));
                value = std::move(l);
                break;
            }
            default: {
                Dict d;
                d.pairs.push_back({text("visible"), Bool{true}});
                d.pairs.push_back({text("order"), num(rnd(50))});
                d.pairs.push_back({text("label"), text("item_" + std::to_string(rnd(999)))});
                value = std::move(d);
            }
        }
        spend(key.size() + 24);
        ui.pairs.push_back({text(key), std::move(value)});
    }

    Dict top;
    top.pairs.push_back({text("windows"), std::move(windows)});
    top.pairs.push_back({text("overview"), std::move(overview)});
    top.pairs.push_back({text("defaultoverview"), std::move(defaultoverview)});
    top.pairs.push_back({text("shortcuts"), std::move(shortcuts)});
    top.pairs.push_back({text("chatchannels"), std::move(chat)});
    top.pairs.push_back({text("audio"), std::move(audio)});
    top.pairs.push_back({text("ui"), std::move(ui)});
    top.pairs.push_back({text("version"), Int{21}});
    return top;
}

// ---------------------------------------------------------------------------------------------
// A map-mode encoder that writes every byte string of three or more bytes once, as a shared
// BUFFER, and each repeat as a REFERENCE: the shape of files the game writes with shared
// objects. Decoding its output gives the tree back unchanged.

class SharingEncoder {
public:
    std::string encode(const MarshalValue& v, bool checksum) {
        std::string body;
        write(body, v);
        std::string out = "\x7E";
        put32(out, static_cast<std::uint32_t>(next_id_ - 1));
        std::string map;
        for (std::uint32_t id = 1; id < next_id_; ++id) put32(map, id);
        if (checksum) {
            const std::uint32_t sum = adler32(body + map);
            out.push_back('\x1C');
            put32(out, sum);
        }
        return out + body + map;
    }

private:
    static void put32(std::string& out, std::uint32_t v) {
        char b[4];
        std::memcpy(b, &v, 4);
        out.append(b, 4);
    }
    static void length(std::string& out, std::size_t n) {
        if (n <= 254) {
            out.push_back(static_cast<char>(n));
        } else {
            out.push_back('\xFF');
            put32(out, static_cast<std::uint32_t>(n));
        }
    }
    void write(std::string& out, const MarshalValue& v) {
        if (const auto* b = v.get_if<Bytes>(); b && b->data.size() >= 3) {
            auto it = ids_.find(b->data);
            if (it != ids_.end()) {
                out.push_back('\x1B');
                length(out, it->second);
                return;
            }
            ids_.emplace(b->data, next_id_++);
            out.push_back('\x53');  // BUFFER with the shared flag
            length(out, b->data.size());
            out += b->data;
            return;
        }
        if (const auto* d = v.get_if<Dict>()) {
            out.push_back('\x16');
            length(out, d->pairs.size());
            for (const auto& p : d->pairs) {
                write(out, p.value);
                write(out, p.key);
            }
            return;
        }
        if (const auto* t = v.get_if<Tuple>()) {
            out.push_back('\x14');
            length(out, t->items.size());
            for (const auto& i : t->items) write(out, i);
            return;
        }
        if (const auto* l = v.get_if<List>()) {
            out.push_back('\x15');
            length(out, l->items.size());
            for (const auto& i : l->items) write(out, i);
            return;
        }
        auto plain = marshal_encode(v, {false, 1});
        out.append(plain->substr(2));
    }

    std::map<std::string, std::uint32_t> ids_;
    std::uint32_t next_id_ = 1;
};

inline std::string encode_with_sharing(const MarshalValue& v, bool checksum = false) {
    SharingEncoder e;
    return e.encode(v, checksum);
}

// ---------------------------------------------------------------------------------------------
// Crafted streams

inline void put_len(std::string& out, std::size_t n) {
    if (n <= 254) {
        out.push_back(static_cast<char>(n));
    } else {
        out.push_back('\xFF');
        const auto v = static_cast<std::uint32_t>(n);
        char b[4];
        std::memcpy(b, &v, 4);
        out.append(b, 4);
    }
}

inline void put_ref(std::string& out, std::size_t id) {
    out.push_back('\x1B');
    put_len(out, id);
}

// The expansion bomb: a LIST of n shared TUPLE2, each holding two references to the previous
// one; fully expanded the last one alone has 2^n nodes. Sequential mode; a few hundred bytes.
inline std::string expansion_bomb(int n = 64) {
    std::string s = "\x7D\x01\x15";
    put_len(s, static_cast<std::size_t>(n));
    s += "\x6C\x01\x01";
    for (int k = 1; k < n; ++k) {
        s.push_back('\x6C');
        put_ref(s, static_cast<std::size_t>(k - 1));
        put_ref(s, static_cast<std::size_t>(k - 1));
    }
    return s;
}

// The same in map mode (ids from 1, a map of n entries).
inline std::string expansion_bomb_map_mode(int n = 64) {
    std::string s = "\x7E";
    const auto count = static_cast<std::uint32_t>(n);
    s.append(reinterpret_cast<const char*>(&count), 4);
    s += "\x15";
    put_len(s, static_cast<std::size_t>(n));
    s += "\x6C\x01\x01";
    for (int k = 1; k < n; ++k) {
        s.push_back('\x6C');
        put_ref(s, static_cast<std::size_t>(k));
        put_ref(s, static_cast<std::size_t>(k));
    }
    for (std::uint32_t id = 1; id <= count; ++id) s.append(reinterpret_cast<const char*>(&id), 4);
    return s;
}

// Shared containers nested `depth` deep (each a shared TUPLE1 around the next), `chains` of
// them in a LIST: a reader that stores a deep copy in every slot does depth^2/2 copies per chain.
inline std::string nested_shared(std::size_t chains, int depth = 998) {
    std::string s = "\x7D\x01\x15";
    put_len(s, chains);
    for (std::size_t c = 0; c < chains; ++c) {
        s.append(static_cast<std::size_t>(depth - 1), '\x65');
        s.push_back('\x09');
    }
    return s;
}

// A map-mode LIST of n items, each CRC_CHECK (correct) + INT_1: a reader that sums the rest of
// the input for every check does n passes over it.
inline std::string many_map_checksums(std::size_t n) {
    // The stream with placeholder sums; then the sums are filled from the last to the first,
    // each from the suffix sums of the (already final) bytes after it:
    // for the range [r, L): A = 1 + sum b_k, B = (L - r) + sum b_k (L - k), over k >= r.
    std::string s = "\x7E";
    s.append(4, '\0');
    s += "\x15";
    put_len(s, n);
    const std::size_t first = s.size();
    for (std::size_t k = 0; k < n; ++k) s += std::string("\x1C\0\0\0\0\x09", 6);
    const std::uint64_t mod = 65521;
    const std::size_t L = s.size();
    std::uint64_t s1 = 0, t = 0;
    std::size_t i = L;
    for (std::size_t k = n; k-- > 0;) {
        const std::size_t sum_at = first + 6 * k + 1;
        const std::size_t range = sum_at + 4;
        while (i > range) {
            --i;
            const auto x = static_cast<unsigned char>(s[i]);
            s1 = (s1 + x) % mod;
            t = (t + x * ((L - i) % mod)) % mod;
        }
        const std::uint64_t A = (1 + s1) % mod;
        const std::uint64_t B = ((L - range) % mod + t) % mod;
        const auto sum = static_cast<std::uint32_t>((B << 16) | A);
        std::memcpy(&s[sum_at], &sum, 4);
    }
    return s;
}

// A shared BUFFER of `size` bytes and `refs` references to it.
inline std::string bytes_bomb(std::size_t size, std::size_t refs) {
    std::string s = "\x7D\x01\x15";
    put_len(s, refs + 1);
    s.push_back('\x53');
    put_len(s, size);
    s.append(size, 'b');
    for (std::size_t k = 0; k < refs; ++k) put_ref(s, 0);
    return s;
}

// Shared TUPLE1s each holding a reference to the previous one: the expanded tree gets one
// level deeper with every three bytes.
inline std::string deep_by_references(std::size_t n) {
    std::string s = "\x7D\x01\x15";
    put_len(s, n);
    s += "\x65\x01";
    for (std::size_t k = 1; k < n; ++k) {
        s.push_back('\x65');
        put_ref(s, k - 1);
    }
    return s;
}

// A LIST of `n` STR_TABLE entries of 63 bytes each (no references).
inline std::string string_table_flood(std::size_t n) {
    std::string s = "\x7D\x01\x15";
    put_len(s, n);
    for (std::size_t k = 0; k < n; ++k) s += "\x11\xB0";
    return s;
}

// A LIST of `n` NONEs: one node per byte, the most nodes a stream without references can give.
inline std::string none_flood(std::size_t n) {
    std::string s = "\x7D\x01\x15";
    put_len(s, n);
    s.append(n, '\x01');
    return s;
}

// Instances whose name is a reference to a shared BUFFER of invalid UTF-8 (3 bytes out per byte in).
inline std::string lossy_name_bomb(std::size_t size, std::size_t refs) {
    std::string s = "\x7D\x01\x15";
    put_len(s, refs + 1);
    s.push_back('\x53');
    put_len(s, size);
    s.append(size, '\xFF');
    for (std::size_t k = 0; k < refs; ++k) {
        s.push_back('\x17');
        put_ref(s, 0);
        s.push_back('\x01');
    }
    return s;
}

}  // namespace tavrik::gamesettings::corpus
