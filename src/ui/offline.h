#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>

namespace tavrik::ui::offline {

// The application-wide offline-translation state.
class Model final : public QObject {
    Q_OBJECT
public:
    Model(bool enabled, bool ready, QObject* parent = nullptr);

    std::optional<QString> last_error;  // text of the last failed model preparation
    bool downloading = false;           // a download percentage is known
    std::uint8_t progress = 0;          // download percentage, 0 to 100
    bool enabled = false;               // offline translation is on
    bool ready = false;                 // the model is prepared
    bool preparing = false;             // a preparation is running

    // Owners call this after every change; views redraw.
    void notify() { emit changed(); }

signals:
    void changed();
};

}  // namespace tavrik::ui::offline
