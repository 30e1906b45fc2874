/*
 * Runs chat translation from click to cached result. translate_message first brings the cache in
 * line with the language and offline switch, then marks the message pending and starts a job;
 * apply_translation_result stores the outcome if the revision still matches. The model list
 * follows the same start-and-apply pattern, guarded by an in-flight flag and the endpoint. New
 * messages pass through apply_chat_messages, which prunes the filters and the cache. The shared
 * state lives in toolbox.chat.
 */
#include "ui/translation/chat_actions.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTimer>
#include <unordered_set>

#include "core/jobs.h"
#include "core/text_trim.h"
#include "tools/offline/translator.h"
#include "ui/kit/app_state.h"
#include "ui/toolbox/helpers.h"
#include "ui/translation/chat_messages.h"
#include "ui/translation/offline.h"
#include "ui/translation/settings_dialog.h"
#include "ui/translation/translation_jobs.h"

namespace tavrik::ui::toolbox_chat {

namespace {

std::optional<ChatServices>& replaced_services() {
    static std::optional<ChatServices> services;
    return services;
}

using toolbox::input_text;
using toolbox::InputName;

}  // namespace

ChatServices default_chat_services() {
    ChatServices services;
    // The setup is built inside the call, so the roots are looked up anew for each translation
    // rather than once when the services are created.
    services.translate_offline = [](const std::string& text) {
        tools::offline::TranslatorSetup setup;
        setup.roots = tools::offline::OfflineRoots::current();
        setup.cancel = translation_quit_flag();
        return tools::offline::translate_offline(setup, text);
    };
    services.translate_online = [](tools::chat_api::OnlineTranslationRequest request) {
        tools::chat_api::ChatApiOptions options;
        options.cancel = translation_quit_flag();
        return tools::chat_api::translate_online(std::move(request), options);
    };
    services.list_models = [](const std::string& endpoint, const std::string& key) {
        tools::chat_api::ChatApiOptions options;
        options.cancel = translation_quit_flag();
        return tools::chat_api::list_remote_models(endpoint, key, options);
    };
    return services;
}

const ChatServices& chat_services() {
    static const ChatServices own = default_chat_services();
    // The replacement is checked on every call, so a change applies to the next job. Jobs already
    // started keep the copy they captured.
    return replaced_services() ? *replaced_services() : own;
}

void set_chat_services(std::optional<ChatServices> services) { replaced_services() = std::move(services); }

bool offline_switch_on() {
    const offline::Model* model = AppState::instance().model();
    return model != nullptr && model->enabled;
}

std::string sync_target_language(Toolbox& toolbox) {
    const std::string language = input_text(toolbox, InputName::Language);
    const bool offline = offline_switch_on();
    auto& chat = toolbox.chat;
    // When only surrounding blanks differ, the stored language stays as it was and the cache
    // survives.
    if (offline == chat.translation_offline && text::trim(language) == text::trim(chat.target_language)) {
        return language;
    }
    chat.translation_offline = offline;
    chat.target_language = language;
    // Jobs still running carry the old number, so their results are dropped: one started at
    // revision 5 finds 6 and stores nothing. Clearing the map also removes their pending entries,
    // which therefore no longer count towards the limit.
    ++chat.translation_revision;
    chat.translations.clear();
    return language;
}

void translate_message(Toolbox& toolbox, const std::string& key, const std::string& text) {
    // Has to come before the lookup, because it may empty the cache; an entry made for another
    // language or mode must not block this translation.
    const std::string language = sync_target_language(toolbox);
    auto& chat = toolbox.chat;
    if (auto it = chat.translations.find(key); it != chat.translations.end()) {
        // A failed entry falls through, so clicking the message again retries it.
        if (!std::holds_alternative<TranslationFailed>(it->second)) return;
    }

    tools::chat_api::OnlineTranslationRequest request;
    request.endpoint = input_text(toolbox, InputName::Endpoint);
    request.key = std::string(text::trim(input_text(toolbox, InputName::Key)));
    request.model = input_text(toolbox, InputName::Model);
    request.language = language;
    request.text = text;
    const bool offline = chat.translation_offline;
    // Offline translation takes only the text, so these fields matter just for the online service.
    // The key may stay blank.
    if (!offline && (text::is_blank(request.endpoint) || text::is_blank(request.model) || text::is_blank(language))) {
        open_translation_settings(toolbox);
        toolbox::queue_toolbox_notification(toolbox, ToastKind::Info,
                                            QStringLiteral("请先填写翻译服务地址、模型和目标语言"));
        toolbox.notify();
        return;
    }

    int pending = 0;
    // Each pending entry adds 1. With three pending this message becomes the fourth; with four it
    // is refused and its cache entry stays unchanged.
    for (const auto& [_, state] : chat.translations) pending += std::holds_alternative<TranslationPending>(state);
    if (pending >= kMaxPendingTranslations) {
        toolbox::queue_toolbox_notification(toolbox, ToastKind::Info, QStringLiteral("已有 4 条消息正在翻译"));
        return;
    }

    // Set before the job starts, so that a second click finds the entry pending and returns early.
    chat.translations[key] = TranslationPending{};
    const std::uint64_t revision = chat.translation_revision;
    Toolbox* target = &toolbox;
    run_job(
        translation_pool(), target,
        [services = chat_services(), offline, request = std::move(request)]() mutable -> Result<std::string> {
            if (offline) return services.translate_offline(request.text);
            return services.translate_online(std::move(request));
        },
        [target, key, revision](Result<std::string> result) {
            apply_translation_result(*target, key, revision, std::move(result));
        });
    toolbox.notify();
}

void apply_translation_result(Toolbox& toolbox, const std::string& key, std::uint64_t revision,
                              Result<std::string> result) {
    auto& chat = toolbox.chat;
    if (chat.translation_revision == revision) {
        if (result) {
            chat.translations[key] = TranslationDone{std::move(*result)};
        } else {
            chat.translations[key] = TranslationFailed{result.error().message()};
        }
    }
    // Redraws even when an outdated result was dropped.
    toolbox.notify();
}

void fetch_model_list(Toolbox& toolbox) {
    auto& chat = toolbox.chat;
    if (chat.model_list_in_flight) return;
    const std::string endpoint(text::trim(input_text(toolbox, InputName::Endpoint)));
    const std::string key = input_text(toolbox, InputName::Key);
    // Stays set until apply_model_list clears it; further fetches return at once in the meantime.
    chat.model_list_in_flight = true;
    Toolbox* target = &toolbox;
    run_job(
        translation_pool(), target,
        [services = chat_services(), endpoint, key] { return services.list_models(endpoint, key); },
        [target, endpoint](Result<std::vector<std::string>> result) {
            apply_model_list(*target, endpoint, std::move(result));
        });
    toolbox.notify();
}

void apply_model_list(Toolbox& toolbox, const std::string& endpoint, Result<std::vector<std::string>> result) {
    auto& chat = toolbox.chat;
    // Cleared before the endpoint check, whatever the outcome; otherwise an outdated or failed
    // result would block all later fetches.
    chat.model_list_in_flight = false;
    // If the address was edited during the fetch, the result is dropped without a toast, even when
    // it is an error.
    if (text::trim(input_text(toolbox, InputName::Endpoint)) == endpoint) {
        if (result) {
            toolbox::queue_toolbox_notification(toolbox, ToastKind::Success,
                                                QStringLiteral("已获取 %1 个模型").arg(result->size()));
            // The toast above reads the size first, because this move gives the list away.
            chat.remote_models = std::move(*result);
            chat.remote_models_endpoint = endpoint;
        } else {
            toolbox::report_toolbox_error(toolbox, result.error());
        }
    }
    toolbox.notify();
}

void copy_translation(Toolbox& toolbox, const std::string& text) {
    QGuiApplication::clipboard()->setText(QString::fromStdString(text));
    toolbox::queue_toolbox_notification(toolbox, ToastKind::Success, QStringLiteral("译文已复制"));
}

void select_chat_channel(Toolbox& toolbox, const std::string& channel) {
    toolbox.chat.chat_channel_filter = channel;
    toolbox.notify();
}

void clear_chat_channel_filter(Toolbox& toolbox) {
    toolbox.chat.chat_channel_filter.reset();
    toolbox.notify();
}

void open_translation_settings(Toolbox& toolbox) {
    QTimer::singleShot(0, &toolbox, [target = QPointer<Toolbox>(&toolbox)] {
        // The toolbox's window can be gone by the time the deferred call runs, so it is checked
        // here and not when the call is queued.
        if (target && target->window) open_settings_dialog(*target, target->window);
    });
}

void apply_chat_messages(Toolbox& toolbox, std::vector<tools::logs::ChatMessage> messages) {
    auto& chat = toolbox.chat;
    // The character filter is settled first because the channel check depends on it. If the chosen
    // listener is gone but another still has the channel, only the character filter is reset. An
    // empty list resets both.
    if (chat.chat_character_filter) {
        const bool heard = std::any_of(messages.begin(), messages.end(),
                                       [&](const auto& m) { return m.listener == *chat.chat_character_filter; });
        if (!heard) chat.chat_character_filter.reset();
    }
    if (chat.chat_channel_filter) {
        const bool held = std::any_of(messages.begin(), messages.end(), [&](const auto& m) {
            return m.channel == *chat.chat_channel_filter &&
                   (!chat.chat_character_filter || m.listener == *chat.chat_character_filter);
        });
        if (!held) chat.chat_channel_filter.reset();
    }
    std::unordered_set<std::string> keys;
    for (const auto& m : messages) keys.insert(chat_message_identity(m));
    std::erase_if(chat.translations, [&](const auto& entry) {
        // Cache keys must equal chat_message_identity, or finished translations vanish at the next
        // update. Pending entries stay even when their message is gone, so they keep counting
        // towards the limit until their job reports back.
        return !std::holds_alternative<TranslationPending>(entry.second) && !keys.contains(entry.first);
    });
    // Comes last, since the filters and keys above are read from the list that is moved here.
    chat.chat_messages = std::move(messages);
    toolbox.notify();
}

}  // namespace tavrik::ui::toolbox_chat
