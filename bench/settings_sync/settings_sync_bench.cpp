// refresh_characters of the settings-sync page until the page is drawn with 199 target rows:
// 200 character profiles, their backup folder and a cache folder beside them, every name
// cached (no request). "first" builds a new page each run; "again" refreshes a page whose rows
// stand. Medians of the runs. Run: build/bench/settings_sync/tavrik_settings_sync_bench [runs]

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/fake/fake_process_list.h"
#include "support/closed_port.h"
#include "ui/kit/reference_dialog.h"
#include "ui/settings_sync/sync_page.h"

namespace fs = std::filesystem;
namespace ss = tavrik::ui::settings_sync;

namespace {

void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Refreshes and waits until the load has ended and the page has drawn itself.
double refresh_and_draw(ss::SettingsSync& sync, ss::SettingsSyncPage& page) {
    QElapsedTimer timer;
    timer.start();
    sync.refresh_characters();
    while (sync.in_flight()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    QCoreApplication::processEvents();
    const QPixmap drawn = page.grab();
    if (page.target_rows().size() != 199 || drawn.isNull()) {
        std::fprintf(stderr, "page shows %zu rows\n", page.target_rows().size());
        std::exit(1);
    }
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::atoi(argv[1]) : 21;

    const fs::path base = fs::temp_directory_path() / ("tavrik-sync-bench-" + std::to_string(::getpid()));
    const fs::path root = base / "CCP" / "EVE";
    tavrik::tools::profiles::CharacterNameCache cache;
    std::map<std::int64_t, std::string> names;
    for (int i = 0; i < 200; ++i) {
        const std::int64_t id = 90000000 + i;
        write_file(root / "tq/settings_Default" / ("core_char_" + std::to_string(id) + ".dat"), std::string(4096, 'x'));
        names[id] = "Pilot " + std::to_string(i);
        for (int b = 0; b < 2; ++b) {
            write_file(root / "tq/settings_Default/tavrik-backups" /
                           ("core_char_" + std::to_string(id) + ".dat." + std::to_string(b) + ".bak"),
                       "b");
        }
    }
    for (int i = 0; i < 2000; ++i) write_file(root / "tq/cache" / std::to_string(i), "c");
    cache.replace(names);

    tavrik::ui::reference_dialog::DialogState dialog;
    ss::RoleSelectState select;
    ss::SyncServices services;
    services.files = &tavrik::tools::profiles::real_file_system();
    services.processes = std::make_shared<tavrik::platform::fake::FakeProcessList>();
    services.settings_root = [root] { return std::optional<fs::path>(root); };
    const tavrik::test::ClosedPort names_server;  // names are looked up and refused at once
    services.names = {names_server.url(), {}, std::chrono::seconds(1)};
    services.cache = &cache;

    std::vector<double> first, again;
    for (int r = 0; r < runs; ++r) {
        ss::SettingsSync sync(&select, &dialog, services);
        ss::SettingsSyncPage page(&sync);
        page.resize(1000, 700);
        first.push_back(refresh_and_draw(sync, page));
        again.push_back(refresh_and_draw(sync, page));
    }
    std::printf(
        "refresh_characters to the drawn page, 199 target rows, %d runs: first %.1f ms, again %.1f ms "
        "(medians)\n",
        runs, median(first), median(again));
    fs::remove_all(base);
    return 0;
}
