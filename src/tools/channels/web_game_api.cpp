/*
 * Fetches JSON from the game's web API and turns it into id lists and system records. The public
 * calls go through request(), which takes the client from client(), sends the message and hands
 * back the body of a 2xx answer; parse() and then a shape check turn that body into values.
 * Failures travel back as Result errors, so a malformed answer yields no partial list. Threads
 * share the client slot, which mutex_ guards.
 */
#include "tools/channels/web_game_api.h"

#include <nlohmann/json.hpp>

namespace tavrik::tools::channels {

namespace {

using Json = nlohmann::json;

Result<http::Client> build_client(const WebGameApiOptions& options) {
    http::ClientOptions client;
    client.trust.ca_file = options.ca_file;
    client.user_agent = std::string(kGameApiUserAgent);
    client.default_headers.push_back({std::string(kCompatibilityDateHeader), std::string(kCompatibilityDate)});
    return http::Client::create(std::move(client));
}

Error decode_error(std::string what) { return Error("error decoding response body").caused_by(std::move(what)); }

Result<Json> parse(const std::string& body) {
    // With exceptions turned off, the library reports bad text as a discarded value, which has to
    // be caught here before it is read.
    Json value = Json::parse(body, nullptr, false);
    if (value.is_discarded()) return fail(decode_error("not valid JSON"));
    return value;
}

Result<std::vector<std::uint64_t>> read_ids(const Json& value, std::string_view what) {
    if (!value.is_array()) return fail(decode_error("expected " + std::string(what) + " as an array"));
    std::vector<std::uint64_t> ids;
    ids.reserve(value.size());
    for (const Json& item : value) {
        // The parser stores integers without a minus sign as unsigned, so 42 passes while -1, 1.5
        // and "7" fail the whole list.
        if (!item.is_number_unsigned())
            return fail(decode_error("expected an unsigned integer in " + std::string(what)));
        ids.push_back(item.get<std::uint64_t>());
    }
    return ids;
}

}  // namespace

// Building happens once, under the lock, and the Result is kept even when it is an error. The
// caller gets a copy, so the lock is released before a transfer starts and threads do not wait
// here for one another's transfers.
Result<http::Client> WebGameApi::client() {
    std::lock_guard lock(mutex_);
    if (!client_) client_ = build_client(options_);
    return *client_;  // copies share the connections
}

Result<std::string> WebGameApi::request(std::string method, std::string_view path, std::string body) {
    auto client = this->client();
    if (!client) return fail(client.error());
    http::Request request;
    request.method = std::move(method);
    request.url = options_.base_url + std::string(path);
    request.https_only = options_.base_url.starts_with("https://");
    if (request.method != "GET") {
        request.headers.push_back({"Content-Type", "application/json"});
        request.body = std::move(body);
    }
    request.limits.connect = options_.time_limit;
    request.limits.total = options_.time_limit;
    request.limits.max_body = options_.max_answer_bytes;
    auto answer = client->perform(request);
    if (answer) answer = http::check_status(std::move(*answer));
    if (!answer) return fail(answer.error().error);
    // Error statuses were already turned into failures by check_status; this catches what is left
    // outside 2xx, such as a 302.
    if (answer->status < 200 || answer->status > 299) {
        return fail(
            decode_error("unexpected status " + std::to_string(answer->status) + " (redirects are not followed)"));
    }
    return std::move(answer->body);
}

Result<std::vector<std::uint64_t>> WebGameApi::system_ids() {
    auto body = request("GET", "/universe/systems/", {});
    if (!body) return fail(body.error());
    auto value = parse(*body);
    if (!value) return fail(value.error());
    return read_ids(*value, "solar system ids");
}

Result<std::vector<SolarSystem>> WebGameApi::system_names(std::span<const std::uint64_t> ids) {
    auto body = request("POST", "/universe/names/", Json(std::vector<std::uint64_t>(ids.begin(), ids.end())).dump());
    if (!body) return fail(body.error());
    auto value = parse(*body);
    if (!value) return fail(value.error());
    if (!value->is_array()) return fail(decode_error("expected the names as an array"));
    std::vector<SolarSystem> systems;
    systems.reserve(value->size());
    for (const Json& item : *value) {
        // For an item that is not an object both iterators are set to end(). The test below checks
        // is_object() first and both ends next, so neither iterator is dereferenced unless it
        // points at a member.
        const auto id = item.is_object() ? item.find("id") : item.end();
        const auto name = item.is_object() ? item.find("name") : item.end();
        if (!item.is_object() || id == item.end() || name == item.end() || !id->is_number_unsigned() ||
            !name->is_string()) {
            return fail(decode_error("expected each name as an object with an unsigned \"id\" and a string \"name\""));
        }
        systems.push_back({id->get<std::uint64_t>(), name->get<std::string>()});
    }
    return systems;
}

Result<std::vector<std::uint64_t>> WebGameApi::route(std::uint64_t origin, std::uint64_t destination) {
    const nlohmann::ordered_json body = {{"preference", "Shorter"}, {"security_penalty", 50u}};
    auto answer = request("POST", "/route/" + std::to_string(origin) + "/" + std::to_string(destination), body.dump());
    if (!answer) return fail(answer.error());
    auto value = parse(*answer);
    if (!value) return fail(value.error());
    // contains() comes before at(), which would throw on a missing key.
    if (!value->is_object() || !value->contains("route"))
        return fail(decode_error("expected an object with \"route\""));
    return read_ids(value->at("route"), "the route");
}

}  // namespace tavrik::tools::channels
