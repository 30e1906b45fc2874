// Writes the soak run's client picture as a binary PPM:
//
//   tavrik_soak_picture FILE
//
// An 800 x 600 game window with a 12-row member list at (40, 64) and the line
// "all quiet" at (400, 64), inside the regions of the soak run's recognition tab.
#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>

#include "member_list.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    using namespace tavrik::test;
    const QImage list = render_member_list(fixture_rows(12), 240);
    const QImage keyword = render_text_line("all quiet", kKeywordText, 200, 24);
    const QImage client = render_client(800, 600, list, 40, 64, keyword, 400, 64);
    if (!write_ppm(client, argv[1])) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
