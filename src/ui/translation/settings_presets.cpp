/*
 * Supplies the fixed dropdown choices and matches typed text against them. The lists are built on
 * first use and live until the program ends, so callers may keep the references.
 */
#include "ui/translation/settings_presets.h"

#include "core/text_trim.h"
#include "tools/translation_settings.h"

namespace tavrik::ui::toolbox_chat {

const std::vector<DropdownOption>& provider_presets() {
    static const std::vector<DropdownOption> presets = {
        {"OpenAI 兼容", ""},
        {"OpenAI", tools::kOpenAiBaseUrl},
        {"DeepSeek", tools::kDeepSeekBaseUrl},
    };
    return presets;
}

const std::vector<DropdownOption>& language_presets() {
    static const std::vector<DropdownOption> presets = {
        {"简体中文", "简体中文"}, {"繁體中文", "繁體中文"}, {"English", "English"},
        {"日本語", "日本語"},     {"Русский", "Русский"},
    };
    return presets;
}

// Trimming works on a view and leaves the caller's text alone. The DeepSeek address followed by
// "/v1//" loses both slashes and still matches; the comparison is case-sensitive.
std::string provider_name(std::string_view endpoint) {
    std::string_view address = text::trim(endpoint);
    while (!address.empty() && address.back() == '/') address.remove_suffix(1);
    if (address == tools::kOpenAiBaseUrl) return "OpenAI";
    const std::string deepseek = tools::kDeepSeekBaseUrl;
    if (address == deepseek || address == deepseek + "/v1") return "DeepSeek";
    return "OpenAI 兼容";
}

bool option_checked(const DropdownOption& option, std::string_view input_text) {
    return option.value == text::trim(input_text);
}

}  // namespace tavrik::ui::toolbox_chat
