#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/http.h"
#include "loopback_server.h"
#include "support/temp_dir.h"

// The loopback server answering as the game's web API from the star-map fixture
// (tests/tools/loopback_server/handlers/game_api.py).
namespace tavrik::test {

inline std::unique_ptr<LoopbackServer> start_game_api_server(const std::filesystem::path& pki,
                                                             std::optional<int> limit = std::nullopt) {
    LoopbackServer::Options options;
    options.pki = pki;
    nlohmann::json api = {{"path", "/"}, {"prefix", true}, {"handler", "game_api"}, {"universe", TAVRIK_UNIVERSE_DIR}};
    if (limit) api["limit"] = *limit;
    options.routes = {{{"path", "/_fault"}, {"handler", "game_api_fault"}}, api};
    auto server = LoopbackServer::start(options);
    if (!server) throw std::runtime_error(server.error().full_text());
    return std::move(*server);
}

// Makes the next `count` requests below `path` answer with a fault (no count: all).
inline void set_fault(const LoopbackServer& server, nlohmann::json fault) {
    http::ClientOptions options;
    options.trust.ca_file = server.ca_file();
    auto client = http::Client::create(options);
    http::Request request;
    request.method = "POST";
    request.url = server.url("/_fault");
    request.body = fault.dump();
    auto answer = client->perform(request);
    if (!answer || answer->status != 200) throw std::runtime_error("fault command failed");
}

inline void clear_faults(const LoopbackServer& server) { set_fault(server, nlohmann::json::object()); }

}  // namespace tavrik::test
