#pragma once

#include <QObject>
#include <QString>

#include <optional>
#include <string>
#include <vector>

#include "updates/release_notes.h"

class QWidget;

namespace tavrik::ui::updater {

// A required update: the version found and the checked manifest's releases.
struct RequiredUpdate {
    std::string version;
    std::vector<updates::ReleaseNotes> releases;
};

// The application-wide update state.
class Updater final : public QObject {
    Q_OBJECT
public:
    Updater(updates::ReleaseHistory release_history, bool auto_update, QObject* parent = nullptr);

    QString status;                                // shown after the version; empty when nothing to say
    std::optional<RequiredUpdate> required_update;  // a newer release marked force_update was found
    updates::ReleaseHistory release_history;       // by version, ascending
    bool auto_update = false;                      // this installation can update itself
    bool checking = false;
    bool update_ready = false;

    void notify() { emit changed(); }

signals:
    void changed();
};

// The releases of a required update newer than the running version, newest first.
std::vector<updates::ReleaseNotes> newer_releases(const RequiredUpdate& update);

// Opens the release-history view over `window`.
void open_release_history(QWidget* window);

}  // namespace tavrik::ui::updater
