// Starts a private X server with openbox, then the QApplication on it through Qt's xcb
// platform, then the tests.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "x11/x_server.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    auto server = tavrik::test::XServer::start({.window_manager = true, .width = 1920, .height = 1080});
    if (!server) {
        std::fprintf(stderr, "cannot start the X server: %s\n", server.error().full_text().c_str());
        return 1;
    }
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    int code = 0;
    {
        QApplication app(argc, argv);
        code = RUN_ALL_TESTS();
    }
    return code;
}
