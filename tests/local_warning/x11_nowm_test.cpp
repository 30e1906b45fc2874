// Capture for recognition on a desktop without a window manager, where a withdrawn
// window is still listed and its capture fails.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/wait.h"
#include "tools/local_warning/personnel/capture.h"
#include "x11/fake_client.h"
#include "x11/x_server.h"

namespace tavrik::tools::local_warning {
namespace {

const auto* const kServer =
    ::testing::AddGlobalTestEnvironment(new test::XServerEnvironment({.window_manager = false}));

TEST(DesktopCaptureWithoutWindowManager, AListedWindowThatCannotBeCapturedSaysWhy) {
    auto windows = platform::window_system();
    auto game = test::FakeClient::start({.title = "EVE - Game", .width = 320, .height = 200});
    ASSERT_TRUE(game) << game.error().full_text();
    auto frame = capture_eve_window(*windows, (*game)->window());
    ASSERT_TRUE(frame) << frame.error().message();
    EXPECT_EQ(frame->width, 320u);
    ASSERT_TRUE((*game)->command("hide"));
    auto hidden = capture_eve_window(*windows, (*game)->window());
    ASSERT_FALSE(hidden);
    EXPECT_TRUE(hidden.error().message().starts_with("无法捕获 EVE 窗口：")) << hidden.error().message();
}

}  // namespace
}  // namespace tavrik::tools::local_warning
