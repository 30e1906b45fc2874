#pragma once

#include <string>
#include <variant>

// One entry of the chat panel's translation cache.
namespace tavrik::ui::toolbox_chat {

struct TranslationPending {
    bool operator==(const TranslationPending&) const = default;
};
struct TranslationDone {
    std::string text;  // the translation
    bool operator==(const TranslationDone&) const = default;
};
struct TranslationFailed {
    std::string message;  // the error's own message, without its causes
    bool operator==(const TranslationFailed&) const = default;
};

using TranslationState = std::variant<TranslationPending, TranslationDone, TranslationFailed>;

}  // namespace tavrik::ui::toolbox_chat
