// The display tests start their own X server with openbox before the application, so
// that Qt runs on it.
#include <gtest/gtest.h>

#include <QApplication>

#include "x11_fixture.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!tavrik::test::start_display()) return 1;
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    int code = 0;
    {
        QApplication app(argc, argv);
        code = RUN_ALL_TESTS();
    }
    tavrik::test::stop_display();
    return code;
}
