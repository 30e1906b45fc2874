/*
 * Builds the services channel intel hands to the Toolbox: a Speaker adapter that shares ownership
 * of the platform speech it forwards to, and the web-backed GameApi.
 */
#include "ui/intel/intel_services.h"

#include <algorithm>

#include "tools/channels/web_game_api.h"

namespace tavrik::ui::toolbox::intel {

namespace {

class SpeechSpeaker final : public Speaker {
public:
    explicit SpeechSpeaker(std::shared_ptr<platform::Speech> speech) : speech_(std::move(speech)) {}
    Result<> speak(const std::string& text, int volume, bool prefer_chinese_voice) override {
        // Clamping has to come before the cast: 150 becomes 100 and -5 becomes 0, whereas a direct
        // cast would wrap -5 to 65531.
        return speech_->speak_text(text, static_cast<std::uint16_t>(std::clamp(volume, 0, 100)), prefer_chinese_voice);
    }

private:
    std::shared_ptr<platform::Speech> speech_;
};

}  // namespace

std::shared_ptr<Speaker> speech_speaker(std::shared_ptr<platform::Speech> speech) {
    return std::make_shared<SpeechSpeaker>(std::move(speech));
}

std::shared_ptr<Speaker> default_speaker(std::shared_ptr<platform::AudioOutput> audio) {
    return speech_speaker(platform::create_speech(std::move(audio)));
}

std::shared_ptr<tools::channels::GameApi> default_game_api() { return std::make_shared<tools::channels::WebGameApi>(); }

}  // namespace tavrik::ui::toolbox::intel
