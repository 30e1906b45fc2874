#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/http.h"
#include "tools/channels/game_api.h"

// The game's public web API over HTTPS: the solar systems, their names and routes.
namespace tavrik::tools::channels {

inline constexpr std::string_view kGameApiBase = "https://esi.evetech.net";
inline constexpr std::string_view kGameApiUserAgent = "Tavrik/1.0.0";
inline constexpr std::string_view kCompatibilityDateHeader = "x-compatibility-date";
inline constexpr std::string_view kCompatibilityDate = "2025-09-30";

struct WebGameApiOptions {
    std::string base_url = std::string(kGameApiBase);  // no trailing slash
    std::filesystem::path ca_file;                     // empty: the system's CA store
    // Each request, from sending until the whole answer is read.
    std::chrono::milliseconds time_limit{5000};
    // The largest answer read; a longer one fails like a bad answer.
    std::uint64_t max_answer_bytes = 4 * 1024 * 1024;
};

// Every request carries the user agent "Tavrik/1.0.0" and "x-compatibility-date:
// 2025-09-30"; JSON bodies go as application/json. Redirects are refused. An answer with
// a status of 400 to 599 fails with the client's status error, any other that is not a
// 2xx answer with the JSON described fails as a bad answer ("error decoding response
// body" over what was wrong). Safe to use from several threads; connections are kept.
class WebGameApi final : public GameApi {
public:
    // The client (with its CA store) is built at the first request; when it cannot be,
    // that request and every later one fail with that error.
    explicit WebGameApi(WebGameApiOptions options = {}) : options_(std::move(options)) {}

    Result<std::vector<std::uint64_t>> system_ids() override;
    Result<std::vector<SolarSystem>> system_names(std::span<const std::uint64_t> ids) override;
    Result<std::vector<std::uint64_t>> route(std::uint64_t origin, std::uint64_t destination) override;

private:
    Result<std::string> request(std::string method, std::string_view path, std::string body);
    Result<http::Client> client();

    WebGameApiOptions options_;
    std::mutex mutex_;
    std::optional<Result<http::Client>> client_;
};

}  // namespace tavrik::tools::channels
