// Global hotkeys on Xvfb with openbox.
#include "x11_fixture.h"

namespace tavrik::test {
namespace {}
}  // namespace tavrik::test
