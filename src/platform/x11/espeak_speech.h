#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/speech.h"

// Speech through libespeak-ng: the text is rendered into PCM in this process (the library
// is not re-entrant, so rendering holds one process-wide lock), then played by the audio
// layer outside that lock. Not the `espeak-ng` program: without an audio device it exits 0
// having played nothing, so a lost announcement would pass as spoken.
namespace tavrik::platform::x11 {

class EspeakSpeech final : public Speech {
public:
    explicit EspeakSpeech(std::shared_ptr<AudioOutput> audio, std::chrono::milliseconds stall = kSpeechStall)
        : audio_(std::move(audio)), stall_(stall) {}

    Result<> speak_text(std::string_view text, std::uint16_t volume, bool prefer_chinese_voice) override;

    // Renders the text as the given call would speak it (for tests).
    static Result<Pcm> render(std::string_view text, bool prefer_chinese_voice);

    // The voice language of the user's locale (LC_ALL, LC_MESSAGES, LANG): "zh-cn" for
    // zh_CN.UTF-8, "en" when unset or "C"/"POSIX".
    static std::string default_voice_language();

private:
    std::shared_ptr<AudioOutput> audio_;
    std::chrono::milliseconds stall_;
};

}  // namespace tavrik::platform::x11
