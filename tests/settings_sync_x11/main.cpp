// Starts a private X server and a temporary HOME before the application exists, so that Qt
// connects to that display and the game-folders layer reads that home.

#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "support/temp_dir.h"
#include "x11/x_server.h"

namespace tavrik::test {
// The temporary HOME of this program (set up by main).
const std::filesystem::path* g_home = nullptr;
}  // namespace tavrik::test

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    auto server = tavrik::test::XServer::start({});
    if (!server) {
        std::fprintf(stderr, "cannot start Xvfb: %s\n", server.error().full_text().c_str());
        return 1;
    }
    tavrik::test::TempDir home;
    tavrik::test::g_home = &home.path();
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home.path() / ".config").c_str(), 1);
    ::unsetenv("LOCALAPPDATA");
    ::unsetenv("WINEPREFIX");
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    int code = 0;
    {
        QApplication app(argc, argv);
        code = RUN_ALL_TESTS();
    }
    return code;
}
