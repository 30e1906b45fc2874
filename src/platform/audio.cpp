/*
 * Forwards the chime to play_resource and wraps a failure in one fixed message with its cause.
 */
#include "platform/audio.h"

namespace tavrik::platform {

Result<> play_warning_chime(AudioOutput& output, const PlaybackLimits& limits) {
    if (auto played = output.play_resource(kWarningChimeResource, 1.0f, limits); !played) {
        return fail(Error("无法播放预警提示音").caused_by(played.error()));
    }
    return {};
}

}  // namespace tavrik::platform
