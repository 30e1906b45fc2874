#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "tools/logs/chat_message.h"
#include "ui/toolbox/translation_state.h"

// The Toolbox's chat panel and translation fields.
namespace tavrik::ui::toolbox {

struct ChatState {
    std::vector<tools::logs::ChatMessage> chat_messages;  // of the last successful poll
    std::optional<std::string> chat_character_filter;     // none: all characters
    std::optional<std::string> chat_channel_filter;       // none: all channels
    std::optional<std::string> chat_log_error;
    std::unordered_map<std::string, toolbox_chat::TranslationState> translations;  // by message identity
    std::uint64_t translation_revision = 0;
    std::string target_language;
    bool translation_offline = false;
    std::vector<std::string> remote_models;
    std::string remote_models_endpoint;
    bool model_list_in_flight = false;
};

}  // namespace tavrik::ui::toolbox
