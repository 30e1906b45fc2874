#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "core/exit.h"

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int code = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        code = RUN_ALL_TESTS();
    }
    // Ends as the program does, past the libraries' exit-time clean-up.
    tavrik::end_process(code);
}
