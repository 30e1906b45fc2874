/*
 * Speaks an alert and turns to a warning chime when speech fails, so an error comes back only if
 * both fail. The job built here carries its services and text with it and can run after the call
 * that made it has returned.
 */
#include "ui/intel/speech.h"

#include "core/log.h"
#include "ui/toolbox/toolbox.h"

namespace tavrik::ui::toolbox {

Result<> play_fallback_alert_sound(platform::AudioOutput* audio, const platform::PlaybackLimits& limits) {
    if (audio == nullptr) return fail(Error(kFallbackFailed).caused_by("no audio output"));
    return platform::play_warning_chime(*audio, limits);
}

Result<> speak_intel_alert(Speaker* speaker, platform::AudioOutput* audio, const std::string& text,
                           const platform::PlaybackLimits& limits) {
    // A null speaker is treated as failed speech, so the chime still gets its chance.
    Result<> spoken = speaker != nullptr ? speaker->speak(text, 100, true) : fail("no speech output");
    if (spoken) return {};
    log::warn(kLogTarget, "could not play channel warning speech", {{"error", spoken.error().full_text()}});
    return play_fallback_alert_sound(audio, limits);
}

std::function<Result<>()> intel_speech_job(const Toolbox& toolbox, std::string text) {
    const ToolboxServices& s = toolbox.services();
    return [speaker = s.speaker, audio = s.audio, limits = s.fallback_sound_limits, text = std::move(text)] {
        return speak_intel_alert(speaker.get(), audio.get(), text, limits);
    };
}

}  // namespace tavrik::ui::toolbox
