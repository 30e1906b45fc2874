#pragma once

#include <string>
#include <string_view>
#include <vector>

// The choices the translation settings offer in their dropdowns.
namespace tavrik::ui::toolbox_chat {

struct DropdownOption {
    std::string label;  // shown in the menu
    std::string value;  // written into the input when chosen
};

// "OpenAI 兼容" (empty address), "OpenAI", "DeepSeek".
const std::vector<DropdownOption>& provider_presets();
// "简体中文", "繁體中文", "English", "日本語", "Русский" (label and value alike).
const std::vector<DropdownOption>& language_presets();

// The name of the provider an address belongs to: the address trimmed and stripped of
// its trailing slashes, compared exactly with the presets ("DeepSeek" also with "/v1"
// appended); "OpenAI 兼容" for anything else.
std::string provider_name(std::string_view endpoint);

// Whether a menu row carries the check mark: its value equals the input's trimmed text.
bool option_checked(const DropdownOption& option, std::string_view input_text);

}  // namespace tavrik::ui::toolbox_chat
