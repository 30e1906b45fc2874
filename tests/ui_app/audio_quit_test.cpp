#include "fixture.h"
#include "platform/audio.h"
#include "platform/platform.h"

namespace tavrik::ui::test {

class AudioQuit : public AppFixture {};

// The application shuts the sound output down when it quits, so that its stream has
// closed before the application object goes.
TEST_F(AudioQuit, QuittingShutsTheSoundOutputDown) {
    start_app({.health = false, .require_system_tray = false});
    request_quit();
    const auto played = platform::audio_output()->play_pcm({.samples = {0, 0}}, 1.0f);
    ASSERT_FALSE(played);
    EXPECT_EQ(played.error().full_text(), platform::kOutputClosed);
}

}  // namespace tavrik::ui::test
