#include <gtest/gtest.h>

#include "tools/local_warning/personnel/marker.h"

namespace tavrik::tools::local_warning {
namespace {

TEST(PixelColour, Placeholder) { EXPECT_EQ(pixel_color(255, 140, 0), MarkerColor::Orange); }

}  // namespace
}  // namespace tavrik::tools::local_warning
