#pragma once

namespace tavrik::ui::test {

// The X server's screen in device pixels, and the scale Qt gives it.
struct TestedScreen {
    int width = 1920;
    int height = 1080;
    double scale = 1.0;
};
inline TestedScreen& tested_screen() {
    static TestedScreen screen;
    return screen;
}

}  // namespace tavrik::ui::test
