#pragma once

#include <memory>

#include "platform/speech.h"
#include "tools/channels/game_api.h"
#include "ui/toolbox/services.h"

// What channel intel gives the Toolbox's services: the speaker of its announcements and
// the game's web API.
namespace tavrik::ui::toolbox::intel {

// The Toolbox's speaker over the platform's speech (volume clamped to 0..100).
std::shared_ptr<Speaker> speech_speaker(std::shared_ptr<platform::Speech> speech);

// The program's own: speech rendered by libespeak-ng and played by `audio`; the game's
// web API at its built-in HTTPS address with the system's CA store.
std::shared_ptr<Speaker> default_speaker(std::shared_ptr<platform::AudioOutput> audio);
std::shared_ptr<tools::channels::GameApi> default_game_api();

}  // namespace tavrik::ui::toolbox::intel
