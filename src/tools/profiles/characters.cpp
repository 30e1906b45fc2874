/*
 * Builds the profile list for the settings-sync page and gives characters their names from the
 * game's web API. find_settings_root picks the folder; load_characters lists the profiles below
 * it, sends the ids missing from the cache through ask_names, stores the enlarged map and only
 * then builds the entries. The name cache is the state shared between loads, and its mutex is held
 * for the copy and the swap, not while a request runs. settings_search_note explains the search
 * afterwards, so it fits only when given the same LOCALAPPDATA value as the search.
 */
#include "tools/profiles/characters.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <set>

#include "core/http.h"
#include "core/json.h"
#include "core/log.h"
#include "tools/profiles/listing.h"

#ifndef TAVRIK_GAME_API_BASE
#error "TAVRIK_GAME_API_BASE is set by the build (src/tools/CMakeLists.txt)"
#endif

namespace tavrik::tools::profiles {

namespace {

constexpr std::string_view kLogTarget = "tavrik::tools::profiles::characters";

// Accepts a text only when all of it is one decimal number that fits 64 bits. "12a" fails because
// parsing stops before the end; an empty text or 9223372036854775808 fails through the error code.
std::optional<std::int64_t> parse_id(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Writes the half-open range [from, to) as a JSON array of numbers: ids {3, 5, 8} with from 0 and
// to 2 give "[3,5]".
std::string batch_body(const std::vector<std::int64_t>& ids, std::size_t from, std::size_t to) {
    std::string body = "[";
    for (std::size_t i = from; i < to; ++i) {
        if (i > from) body += ',';
        body += std::to_string(ids[i]);
    }
    return body + "]";
}

// The (id, name) pairs of a good answer; nothing when the request failed.
std::optional<std::vector<std::pair<std::int64_t, std::string>>> ask_names(const http::Client& client,
                                                                           const NamesApi& api, std::string body) {
    // No redirect is followed, so an answer that points elsewhere counts as a failed request
    // instead of sending the ids on to another address.
    http::Request request;
    request.method = "POST";
    request.url = api.base_url + "/latest/universe/names/?datasource=tranquility";
    request.headers = {{"content-type", "application/json"}};
    request.body = std::move(body);
    request.https_only = true;
    request.max_redirects = 0;
    request.limits.total = api.limit;
    request.limits.max_body = kMaxNamesAnswerBytes;
    auto response = client.perform(request);
    if (!response) {
        log::warn(kLogTarget, "character names request failed", {{"error", response.error().full_text()}});
        return std::nullopt;
    }
    if (response->status < 200 || response->status > 299) {
        log::warn(kLogTarget, "character names request failed", {{"status", std::to_string(response->status)}});
        return std::nullopt;
    }
    auto parsed = json::parse_strict(response->body);
    if (!parsed || !parsed->is_array()) {
        log::warn(kLogTarget, "character names answer is not a list");
        return std::nullopt;
    }
    // An element without a usable id and a text name is passed over, and the batch still succeeds.
    // Its character then shows its id without being marked as failed.
    std::vector<std::pair<std::int64_t, std::string>> names;
    for (const auto& element : *parsed) {
        if (!element.is_object()) continue;
        const auto id = element.find("id");
        const auto name = element.find("name");
        if (id == element.end() || name == element.end() || !name->is_string()) continue;
        // Signed and unsigned numbers are read apart because the map's key is signed: an unsigned
        // value above INT64_MAX would turn negative in the cast, so it is dropped.
        if (id->is_number_integer() && !id->is_number_unsigned()) {
            names.emplace_back(id->get<std::int64_t>(), name->get<std::string>());
        } else if (id->is_number_unsigned() && id->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
            names.emplace_back(static_cast<std::int64_t>(id->get<std::uint64_t>()), name->get<std::string>());
        }
    }
    return names;
}

// The value is copied at once, since the pointer from getenv may stop being valid when the
// environment changes.
std::optional<std::string> local_app_data_variable() {
    const char* value = std::getenv("LOCALAPPDATA");
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

// The path with the home folder written as "~".
std::string home_relative(const fs::path& path, const std::optional<fs::path>& home) {
    if (home && !home->empty()) {
        // Purely a text comparison, with no disk access. With home /home/u, /home/u/x/y gives
        // "x/y" and is shown as "~/x/y", while /srv/x gives "../../srv/x" and is shown in full.
        // The "." case is the home folder itself, which is also shown in full.
        const fs::path below = path.lexically_relative(*home);
        if (!below.empty() && below != "." && *below.begin() != "..") return "~/" + below.string();
    }
    return path.string();
}

}  // namespace

std::string_view game_api_base_url() { return TAVRIK_GAME_API_BASE; }

// Hands out a copy so that the caller can look names up, and wait for requests, without holding
// the lock.
std::map<std::int64_t, std::string> CharacterNameCache::copy() const {
    std::lock_guard lock(mutex_);
    return names_;
}

// Swaps the whole map instead of merging, so a caller has to start from copy() and add to it, or
// earlier names are lost.
void CharacterNameCache::replace(std::map<std::int64_t, std::string> names) {
    std::lock_guard lock(mutex_);
    names_ = std::move(names);
}

CharacterNameCache& character_name_cache() {
    static CharacterNameCache cache;
    return cache;
}

std::optional<fs::path> find_settings_root(const platform::GameFolders& folders,
                                           const std::optional<std::string>& local_app_data) {
    // Returned without checking that it exists; load_characters does that through real_path. The
    // prefixes below are not tried even when this folder is missing.
    if (local_app_data) return fs::path(*local_app_data) / "CCP/EVE";
    for (const auto& prefix : folders.prefixes()) {
        const fs::path candidate = prefix.local_app_data() / "CCP" / "EVE";
        std::error_code ec;
        // The error-code overload keeps a folder that cannot be examined from throwing; it counts
        // as not found and the next prefix is tried.
        if (fs::is_directory(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

std::optional<fs::path> find_settings_root(const platform::GameFolders& folders) {
    return find_settings_root(folders, local_app_data_variable());
}

std::string settings_search_note(const platform::GameFolders& folders,
                                 const std::optional<std::string>& local_app_data,
                                 const std::optional<fs::path>& root) {
    // A root that was found wins over the variable, because that folder is the one really
    // searched. Two places a and b read "已查找：a、b"; without any place the first line is left out.
    std::vector<std::string> places;
    if (root) {
        places.push_back(home_relative(*root, folders.home()));
    } else if (local_app_data) {
        places.push_back(home_relative(fs::path(*local_app_data) / "CCP/EVE", folders.home()));
    } else {
        places = folders.search_places();
    }
    std::string note;
    if (!places.empty()) {
        note = "已查找：";
        for (std::size_t i = 0; i < places.size(); ++i) note += (i > 0 ? "、" : "") + places[i];
        note += "\n";
    }
    // This choice depends on the variable alone, even when a root was given: WINEPREFIX would have
    // no effect while LOCALAPPDATA decides the folder.
    note += local_app_data ? "已设置 LOCALAPPDATA，不再查找 Wine 前缀"
                           : "游戏的 Wine 前缀在别处时，请将 WINEPREFIX 设为该前缀的路径，再启动本程序";
    return note;
}

std::string settings_search_note(const platform::GameFolders& folders, const std::optional<fs::path>& root) {
    return settings_search_note(folders, local_app_data_variable(), root);
}

// An error is returned only when the listing fails or no HTTP client can be made. A failed names
// request is recorded in the scan instead.
Result<ProfileScan> load_characters(FileSystem& files, const std::optional<fs::path>& root, const NamesApi& api,
                                    CharacterNameCache& cache) {
    ProfileScan scan;
    if (!root) return scan;
    // A root that cannot be reached (links followed) means the game has no settings here yet.
    if (!files.real_path(*root)) return scan;
    auto listing = list_profiles(files, *root);
    if (!listing) return fail(listing.error().message());

    // Work goes on in a private copy; ids already known are not asked for again. User profiles,
    // and ids that do not fit 64 bits, never enter a request.
    auto names = cache.copy();
    std::vector<std::int64_t> unknown;
    for (const auto& profile : *listing) {
        if (profile.kind != ProfileKind::Char) continue;
        if (auto id = parse_id(profile.id); id && !names.contains(*id)) unknown.push_back(*id);
    }
    // One character can have a file in several settings folders and so appear more than once.
    // std::unique removes only neighbours, hence the sort first: {7, 3, 7} becomes {3, 7}.
    std::sort(unknown.begin(), unknown.end());
    unknown.erase(std::unique(unknown.begin(), unknown.end()), unknown.end());

    std::set<std::int64_t> failed;
    // The client is made only when a name is missing, so a load with all names cached needs
    // neither the CA file nor the network.
    if (!unknown.empty()) {
        http::ClientOptions options;
        options.trust.ca_file = api.ca_file;
        auto client = http::Client::create(options);
        if (!client) return fail(client.error().message());
        // 2500 ids make the ranges [0, 1000), [1000, 2000) and [2000, 2500). A failed range is
        // noted and the next one is still sent.
        for (std::size_t from = 0; from < unknown.size(); from += NAME_BATCH_SIZE) {
            const std::size_t to = std::min(unknown.size(), from + NAME_BATCH_SIZE);
            auto answer = ask_names(*client, api, batch_body(unknown, from, to));
            if (!answer) {
                failed.insert(unknown.begin() + static_cast<long>(from), unknown.begin() + static_cast<long>(to));
                continue;
            }
            for (auto& [id, name] : *answer) names[id] = std::move(name);
        }
    }
    // Passed as a copy, since names is still read below. Names from good batches are kept even if
    // another batch failed, and failed ids stay out, so the next load asks for them again.
    cache.replace(names);

    scan.root = *root;
    scan.names_failed = !failed.empty();
    for (const auto& profile : *listing) {
        ProfileEntry entry;
        entry.key = profile.key;
        const auto slash = profile.key.find('/');
        // The key "tq/settings_Default/core_char_1.dat" gives "tq". A key without a slash, as when
        // the root is itself a settings folder, is used whole.
        entry.server_folder = slash == std::string::npos ? profile.key : profile.key.substr(0, slash);
        entry.settings_folder = profile.settings_folder;
        entry.kind = std::string(profile_kind_text(profile.kind));
        entry.id = profile.id;
        // The id stands in first, so a profile without a known name can still be told apart.
        entry.display_name = profile.id;
        if (auto id = parse_id(profile.id)) {
            if (auto it = names.find(*id); it != names.end()) entry.display_name = it->second;
            entry.name_failed = profile.kind == ProfileKind::Char && failed.contains(*id);
        }
        scan.entries.push_back(std::move(entry));
    }
    return scan;
}

}  // namespace tavrik::tools::profiles
