// Starts a private X server of the screen size the command line names (--screen=WxH@scale)
// with openbox, then the QApplication on it through Qt's xcb platform with that scale for
// the screen (QT_SCREEN_SCALE_FACTORS, as a desktop sets it for a high-density screen) and
// the program's theme, then the tests.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "screen_test.h"
#include "ui/kit/theme.h"
#include "x11/x_server.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    auto& screen = tavrik::ui::test::tested_screen();
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--screen=", 9) == 0 &&
            std::sscanf(argv[i] + 9, "%dx%d@%lf", &screen.width, &screen.height, &screen.scale) == 3) {
            continue;
        }
        std::fprintf(stderr, "usage: %s --screen=<width>x<height>@<scale>\n", argv[0]);
        return 2;
    }
    auto server =
        tavrik::test::XServer::start({.window_manager = true, .width = screen.width, .height = screen.height});
    if (!server) {
        std::fprintf(stderr, "cannot start the X server: %s\n", server.error().full_text().c_str());
        return 1;
    }
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("QT_SCREEN_SCALE_FACTORS", std::to_string(screen.scale).c_str(), 1);
    ::unsetenv("QT_SCALE_FACTOR");
    ::unsetenv("QT_AUTO_SCREEN_SCALE_FACTOR");
    int code = 0;
    {
        QApplication app(argc, argv);
        tavrik::ui::apply_theme(app);  // as the program starts: its fonts and sizes
        code = RUN_ALL_TESTS();
    }
    return code;
}
