/*
 * Checks two lookups over the translation settings presets: the service name derived from an
 * endpoint, and whether a preset counts as chosen for the typed text. The first drops outer spaces
 * and trailing slashes before it compares, the second drops only the spaces, so an address can
 * have a name while its option stays unchecked.
 */
#include "ui/translation/settings_presets.h"

#include <gtest/gtest.h>

#include "tools/translation_settings.h"

namespace tavrik::ui::toolbox_chat {
namespace {

// Only the ends are normalised, never the case: the upper-case address falls through to the
// compatible label, like an empty or local one.
TEST(ProviderName, RecognisesThePresetsExactlyAfterTrimmingSlashes) {
    const std::string openai = tools::kOpenAiBaseUrl;
    const std::string deepseek = tools::kDeepSeekBaseUrl;
    struct Case {
        std::string endpoint;
        const char* name;
    } cases[] = {
        {openai, "OpenAI"},
        {"  " + openai + "/ ", "OpenAI"},
        {openai + "//", "OpenAI"},
        {deepseek, "DeepSeek"},
        {deepseek + "/v1", "DeepSeek"},
        {deepseek + "/v1/", "DeepSeek"},
        {"HTTPS://API.OPENAI.COM/V1", "OpenAI 兼容"},
        {"", "OpenAI 兼容"},
        {"http://localhost:8080/v1", "OpenAI 兼容"},
    };
    for (const auto& c : cases) EXPECT_EQ(provider_name(c.endpoint), c.name) << c.endpoint;
}

TEST(OptionChecked, ComparesTheTrimmedInputExactly) {
    const auto& providers = provider_presets();
    ASSERT_EQ(providers.size(), 3u);
    const std::string openai = tools::kOpenAiBaseUrl;
    EXPECT_TRUE(option_checked(providers[1], " " + openai + " "));
    EXPECT_FALSE(option_checked(providers[1], openai + "/"));  // still "OpenAI" on the button
    EXPECT_TRUE(option_checked(providers[0], "   "));          // the empty address checks "OpenAI 兼容"
    const auto& languages = language_presets();
    ASSERT_EQ(languages.size(), 5u);
    EXPECT_TRUE(option_checked(languages[2], "English"));
    EXPECT_FALSE(option_checked(languages[2], "english"));
}

}  // namespace
}  // namespace tavrik::ui::toolbox_chat
