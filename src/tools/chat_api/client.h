#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/http.h"

// The client of the user's OpenAI-compatible chat-completion service: its model list
// and one translation, each one HTTP exchange with no retry, run inside background jobs.
namespace tavrik::tools::chat_api {

inline constexpr std::size_t kMaxTranslationTextBytes = 32'000;
inline constexpr std::size_t kMaxResponseBytes = 2'000'000;

// The input of one online translation, as the caller gives it.
struct OnlineTranslationRequest {
    std::string endpoint;  // base address as typed, untrimmed
    std::string key;       // API key, already trimmed; may be empty
    std::string model;     // untrimmed
    std::string language;  // target language, untrimmed
    std::string text;      // the message, untrimmed
};

// What the calls take from outside; tests shorten the time and name their CA.
struct ChatApiOptions {
    std::chrono::milliseconds timeout{std::chrono::seconds(45)};  // the whole request
    http::Trust trust;                                            // the system's store by default
    const std::atomic<bool>* cancel = nullptr;                    // set when the program quits
};

// The system message of a translation into `language` (trimmed by the caller).
std::string translation_system_prompt(std::string_view language);

// The compact JSON body of a translation request.
std::string translation_request_body(const OnlineTranslationRequest& request);

// One JSON value from a successful answer's body (white space may follow it):
// "翻译服务返回无效 JSON" with the parser's error as cause.
Result<nlohmann::json> read_json_response(std::string_view body);

// The service's model ids, sorted by bytes, without duplicates, never empty.
Result<std::vector<std::string>> list_remote_models(std::string_view endpoint, std::string_view key,
                                                    const ChatApiOptions& options = {});

// The translation, trimmed and never empty.
Result<std::string> translate_online(OnlineTranslationRequest request, const ChatApiOptions& options = {});

}  // namespace tavrik::tools::chat_api
