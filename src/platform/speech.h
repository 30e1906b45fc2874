#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "core/error.h"
#include "platform/audio.h"

// Spoken alarms and announcements: one operation that speaks a text and returns once it
// has been heard. The local warning speaks its alarms with the user's default voice; the
// toolbox's intel announcements ask for a Chinese voice.
namespace tavrik::platform {

// The longest the output may take none of a call's audio before the call stops it and fails.
inline constexpr std::chrono::milliseconds kSpeechStall{5000};

class Speech {
public:
    virtual ~Speech() = default;

    // Speaks `text` (UTF-8, plain text: no markup or phoneme input) at `volume` (0 to 100;
    // 0 speaks silently, more than 100 is refused) and returns when it has been played.
    // With `prefer_chinese_voice` a Mandarin voice is required (its absence is an error,
    // the default voice is not used instead); without it the user's default voice speaks
    // (the one of the locale's language). An empty text succeeds without sound. Blocks its
    // caller (never the UI thread) for the audio's length; fails when the output takes none
    // of it for 5 s. Never waits for another sound: safe to call from several threads at
    // once, and during an alarm sound; their audio overlaps.
    virtual Result<> speak_text(std::string_view text, std::uint16_t volume, bool prefer_chinese_voice) = 0;
};

// The speech of this build: libespeak-ng renders the text in-process, the audio layer
// plays it. `stall` is how long the output may take none of the audio (tests shorten it).
std::shared_ptr<Speech> create_speech(std::shared_ptr<AudioOutput> audio,
                                      std::chrono::milliseconds stall = kSpeechStall);

}  // namespace tavrik::platform
