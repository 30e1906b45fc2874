#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "tools/offline/model_install.h"

class QTimer;
class QWidget;

namespace tavrik::ui::offline {

// The application-wide offline-translation state.
class Model final : public QObject {
    Q_OBJECT
public:
    Model(bool enabled, bool ready, QObject* parent = nullptr);
    ~Model() override;

    std::optional<QString> status;         // error text of the last failed model preparation
    std::optional<std::uint8_t> progress;  // last reported download percentage, 0 to 100
    bool enabled = false;                  // offline translation is on (the "enabled" marker)
    bool ready = false;                    // the model is installed
    bool busy = false;                     // a preparation started by this program runs

    // What a preparation and the switch work with: the program's own folders, sources
    // and quit flag unless a test gives its own.
    std::function<tools::offline::ModelSetup()> setup = default_setup;
    // The background task; tests hold it to watch the loop.
    std::function<Result<>(const tools::offline::ModelSetup&, const tools::offline::ProgressSender&)> prepare =
        tools::offline::prepare_offline_model;
    // The progress loop's period.
    std::chrono::milliseconds progress_period{120};

    // Owners call this after every change; views redraw.
    void notify() { emit changed(); }

    static tools::offline::ModelSetup default_setup();

    // Whether this build (or the test's setup) names a source a download can come from;
    // without one the card says so and nothing is started.
    bool has_source() const { return tools::offline::model_source_configured(setup()); }

    // One pass of the progress loop: takes the waiting percentages and, once the
    // preparation has ended, its result. False when the loop has ended.
    bool progress_pass();
    // Whether the loop's timer runs.
    bool progress_loop_running() const;

signals:
    void changed();

private:
    friend void start_model_download(Model& model);
    struct Preparation;
    std::shared_ptr<Preparation> preparation_;
    QTimer* progress_timer_ = nullptr;
};

// The click handler of "offline-install": starts one preparation on the translation
// pool and the 120 ms progress loop; nothing while one runs, nor in a build without a
// model source (the card shows tools::offline::kNoModelSource instead).
void start_model_download(Model& model);

// The change handler of "offline-enabled": switches the marker; a failure is shown as an
// error toast in the window and leaves the Model as it was.
void toggle_offline_translation(Model& model, bool checked, QWidget* window);

}  // namespace tavrik::ui::offline
