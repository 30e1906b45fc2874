#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "updates/check.h"
#include "updates/release_notes.h"
#include "updates/settings.h"

class QWidget;

namespace tavrik::ui::updater {

// The status line of a build that has no update source.
inline constexpr const char* kNoUpdateSource = "此版本未配置更新源";

// A required update: the version found and the checked manifest's releases.
struct RequiredUpdate {
    std::string version;
    std::vector<updates::ReleaseNotes> releases;
};

// The application-wide update state: the status line, the release history, and whether a
// check runs, an update waits to be installed at quit, or a mandatory update is known.
class Updater final : public QObject {
    Q_OBJECT
public:
    // One check, run off the UI thread: the prepare flag in, the report out.
    using CheckRunner = std::function<updates::UpdateCheckReport(bool prepare)>;

    Updater(updates::ReleaseHistory release_history, bool auto_update, updates::UpdateSettings settings = {},
            QObject* parent = nullptr);

    QString status;                                 // shown after the version; empty when nothing to say
    std::optional<RequiredUpdate> required_update;  // a downloaded update marked force_update
    updates::ReleaseHistory release_history;        // by version, ascending; only grows
    bool auto_update = false;                       // this installation can update itself
    bool checking = false;                          // a check is running
    bool update_ready = false;                      // the last check left an update staged
    bool has_source = false;                        // this build names an update server

    void notify() { emit changed(); }

    const updates::UpdateSettings& settings() const { return settings_; }
    const CheckRunner& check_runner() const { return run_check_; }
    // Replaces the check (tests); the replacement stands in for an update source.
    void set_check_runner(CheckRunner runner) {
        run_check_ = std::move(runner);
        has_source = true;
    }

    // The periodic check: first after `first`, then every `period` after the previous start;
    // never for a build without an update source.
    void start_check_loop(std::chrono::milliseconds first, std::chrono::milliseconds period);
    bool check_loop_running() const { return first_.isActive() || every_.isActive(); }

signals:
    void changed();

private:
    updates::UpdateSettings settings_;
    CheckRunner run_check_;
    QTimer first_;
    QTimer every_;
};

// Starts one check unless one runs or a mandatory update is known: prepare mode when this
// installation can update itself, else check mode. A build without an update source
// checks nothing and says so (kNoUpdateSource). The settings page's check button calls
// the first form (the application's Updater; nothing when there is none).
void check_for_updates();
void check_for_updates(Updater& updater);
// Click handler of "tools-check-update".
void on_check_for_updates();

// Applies one check's report (on the UI thread).
void finish_update_check(Updater& updater, const updates::UpdateCheckReport& report);

// The periodic check of the application: 3 s after start, then every 1800 s.
void update_check_loop(Updater& updater, std::chrono::milliseconds first = std::chrono::seconds(3),
                       std::chrono::milliseconds period = std::chrono::seconds(1800));

// The install-at-quit hook: starts the update helper when a package waits; a failure is
// logged and recorded for the next start.
void on_install_update(const updates::UpdateSettings& settings);

// The releases of a required update newer than the running version, newest first.
std::vector<updates::ReleaseNotes> newer_releases(const RequiredUpdate& update);

// Opens the release-history dialog over `window`.
void open_release_history(QWidget* window);

}  // namespace tavrik::ui::updater
