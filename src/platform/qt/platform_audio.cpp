/*
 * Gives every caller the same Qt audio output, made on first use.
 */
#include "platform/platform.h"
#include "platform/qt/qt_audio_output.h"

namespace tavrik::platform {

std::shared_ptr<AudioOutput> audio_output() {
    static const auto output = std::make_shared<qt::QtAudioOutput>();
    return output;
}

}  // namespace tavrik::platform
