#include <gtest/gtest.h>

#include <QCoreApplication>

#include "core/exit.h"

int main(int argc, char** argv) {
    int code = 0;
    {
        QCoreApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        code = RUN_ALL_TESTS();
    }
    // Ends as the program does, past the libraries' exit-time clean-up.
    tavrik::end_process(code);
}
