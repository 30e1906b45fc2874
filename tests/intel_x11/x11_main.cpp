// Starts a private X server (with openbox or without a window manager), then the
// QApplication on it through Qt's xcb platform, then the tests.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "x11/x_server.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    tavrik::test::XServer::Options options;
    options.window_manager = TAVRIK_X11_WINDOW_MANAGER != 0;
    options.width = 1920;
    options.height = 1080;
    auto server = tavrik::test::XServer::start(options);
    if (!server) {
        std::fprintf(stderr, "cannot start the X server: %s\n", server.error().full_text().c_str());
        return 1;
    }
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    int result;
    {
        QApplication app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    return result;
}
