#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "tools/chat_api/client.h"
#include "tools/logs/chat_message.h"
#include "ui/toolbox/toolbox.h"

// The Toolbox's side of chat translation: the listeners behind the chat panel's
// controls and the translation settings, the translation cache with at most four
// translations pending, and the model-list fetch. Everything runs on the UI thread;
// the blocking calls run as jobs on the translation pool.
namespace tavrik::ui::toolbox_chat {

using toolbox::Toolbox;

inline constexpr int kMaxPendingTranslations = 4;

// The blocking calls the jobs make; tests put their own in place.
struct ChatServices {
    std::function<Result<std::string>(const std::string& text)> translate_offline;
    std::function<Result<std::string>(tools::chat_api::OnlineTranslationRequest request)> translate_online;
    std::function<Result<std::vector<std::string>>(const std::string& endpoint, const std::string& key)> list_models;
};
// The program's own: the data directory's model, the system's trust store, the quit flag.
ChatServices default_chat_services();
const ChatServices& chat_services();
// Replaces them (nullopt: the program's own again).
void set_chat_services(std::optional<ChatServices> services);

// Whether offline translation is switched on (false without a Model).
bool offline_switch_on();

// Takes the "language" input and the offline switch into the cache's settings; a change
// (letter case counts, surrounding blanks do not) empties the cache and advances the
// revision. Returns the input's text, untrimmed.
std::string sync_target_language(Toolbox& toolbox);

// A click on a message: starts its translation unless it is pending or done; online it
// needs the address, model and language (else the settings open with a hint); at most
// four pending.
void translate_message(Toolbox& toolbox, const std::string& key, const std::string& text);
// The job's completion: stored only while the revision is unchanged.
void apply_translation_result(Toolbox& toolbox, const std::string& key, std::uint64_t revision,
                              Result<std::string> result);

// "tool-chat-fetch-models": one fetch at a time, for the trimmed address.
void fetch_model_list(Toolbox& toolbox);
void apply_model_list(Toolbox& toolbox, const std::string& endpoint, Result<std::vector<std::string>> result);

// "tool-msg-copy-{}": the translation to the clipboard, and "译文已复制".
void copy_translation(Toolbox& toolbox, const std::string& text);

void select_chat_channel(Toolbox& toolbox, const std::string& channel);
void clear_chat_channel_filter(Toolbox& toolbox);

// "tool-service-toggle": the translation settings dialog over the Toolbox's window
// (after the current update; never a second one).
void open_translation_settings(Toolbox& toolbox);

// The chat part of a chat-log poll's completion: forgets filters that no new message
// matches, drops cached translations of messages that are gone (pending ones stay) and
// replaces the messages.
void apply_chat_messages(Toolbox& toolbox, std::vector<tools::logs::ChatMessage> messages);

}  // namespace tavrik::ui::toolbox_chat
