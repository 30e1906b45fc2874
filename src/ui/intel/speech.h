#pragma once

#include <functional>
#include <string>

#include "core/error.h"
#include "platform/audio.h"
#include "ui/toolbox/services.h"

// The spoken intel announcement's job body and its fallback warning sound.
namespace tavrik::ui::toolbox {

class Toolbox;

inline constexpr const char* kFallbackFailed = "无法播放预警提示音";

// Plays the bundled warning chime at full volume through the audio layer, within its
// limits (see PlaybackLimits). No output, no device, a player error or a limit reached:
// "无法播放预警提示音" with the cause. Blocks a background thread; never call it on the UI
// thread.
Result<> play_fallback_alert_sound(platform::AudioOutput* audio, const platform::PlaybackLimits& limits);

// Speaks an announcement at volume 100 with a Chinese voice preferred. When speaking
// fails: WARN "could not play channel warning speech" with that error, then the
// fallback sound, whose result is the job's (a failed speech with a working fallback
// ends without error).
Result<> speak_intel_alert(Speaker* speaker, platform::AudioOutput* audio, const std::string& text,
                           const platform::PlaybackLimits& limits);

// The speech job for run_toolbox_job, holding its own references to the speaker and the
// audio output.
std::function<Result<>()> intel_speech_job(const Toolbox& toolbox, std::string text);

}  // namespace tavrik::ui::toolbox
