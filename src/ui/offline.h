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

    std::optional<QString> status;         // error text of the last failed model preparation
    std::optional<std::uint8_t> progress;  // last reported download percentage, 0 to 100
    bool enabled = false;                  // offline translation is on (the "enabled" marker)
    bool ready = false;                    // the model is installed
    bool busy = false;                     // a preparation started by this program runs

    // Owners call this after every change; views redraw.
    void notify() { emit changed(); }

signals:
    void changed();
};

}  // namespace tavrik::ui::offline
