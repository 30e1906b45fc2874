// The X11 layer on a bare X server: no window manager.
#include <gtest/gtest.h>

#include "x11/x_server.h"
#include "x11_fixture.h"

namespace tavrik::test {
namespace {
const auto* const kServer = ::testing::AddGlobalTestEnvironment(new XServerEnvironment({.window_manager = false}));
}  // namespace
}  // namespace tavrik::test
