#include "ui/translation/offline.h"

#include <QThreadPool>
#include <QTimer>
#include <QWidget>
#include <mutex>

#include "core/log.h"
#include "ui/kit/toast.h"
#include "ui/kit/user_error.h"
#include "ui/translation/translation_jobs.h"

namespace tavrik::ui::offline {

namespace to = tools::offline;

// The running preparation as the loop sees it: the receiving end and, once the task
// has ended, its result (stored before the sending end is dropped).
struct Model::Preparation {
    explicit Preparation(to::ProgressReceiver r) : receiver(std::move(r)) {}
    to::ProgressReceiver receiver;
    std::mutex mutex;
    std::optional<Result<>> result;
};

Model::Model(bool enabled_, bool ready_, QObject* parent) : QObject(parent), enabled(enabled_), ready(ready_) {
    progress_timer_ = new QTimer(this);
    connect(progress_timer_, &QTimer::timeout, this, [this] {
        if (!progress_pass()) progress_timer_->stop();
    });
}

Model::~Model() = default;

to::ModelSetup Model::default_setup() { return to::ModelSetup::standard(translation_quit_flag()); }

bool Model::progress_loop_running() const { return progress_timer_->isActive(); }

bool Model::progress_pass() {
    if (!preparation_) return false;
    auto taken = preparation_->receiver.take();
    if (!taken.percents.empty()) {
        progress = taken.percents.back();
        notify();
    }
    if (!taken.closed) return true;

    std::optional<Result<>> result;
    {
        std::lock_guard lock(preparation_->mutex);
        result = std::move(preparation_->result);
    }
    preparation_.reset();
    busy = false;
    ready = to::offline_model_ready(setup().translator.roots);
    if (result && *result) {
        status.reset();
    } else {
        // Users read the Chinese of the error; the library's English goes to the log.
        status = result ? user_error_text(result->error()) : QStringLiteral("模型准备意外中断，请重试");
        log::error("tavrik::ui::offline", "offline model preparation failed",
                   {{"error", result ? result->error().full_text() : std::string("background job failed")}});
    }
    notify();
    return false;
}

void start_model_download(Model& model) {
    if (model.busy) return;
    if (!model.has_source()) {
        // Nothing could be downloaded: no runtime is built, no request sent (the card
        // already says why).
        log::info("tavrik::ui::offline", "this build has no model source");
        return;
    }
    model.busy = true;
    model.progress.reset();
    model.status.reset();
    model.notify();

    auto [sender, receiver] = to::progress_channel();
    auto preparation = std::make_shared<Model::Preparation>(std::move(receiver));
    model.preparation_ = preparation;
    auto owned_sender = std::make_shared<to::ProgressSender>(std::move(sender));
    translation_pool()->start([prepare = model.prepare, setup = model.setup(), preparation, owned_sender]() mutable {
        Result<> result;
        try {
            result = prepare(setup, *owned_sender);
        } catch (const std::exception& e) {
            result = fail(Error("background job failed").caused_by(e.what()));
        } catch (...) {
            result = fail("background job failed");
        }
        {
            std::lock_guard lock(preparation->mutex);
            preparation->result = std::move(result);
        }
        owned_sender.reset();  // closes the channel: the loop now finds the result
    });
    model.progress_timer_->start(static_cast<int>(model.progress_period.count()));
}

void toggle_offline_translation(Model& model, bool checked, QWidget* window) {
    auto switched = to::set_offline_translation_enabled(model.setup().translator.roots, checked);
    if (!switched) {
        if (window != nullptr) {
            if (ToastHost* host = toast_host_of(window->window())) {
                host->push(ToastKind::Error, user_error_text(switched.error()));
            }
        }
        model.notify();  // the switch shows the old state again
        return;
    }
    model.enabled = checked;
    model.notify();
}

}  // namespace tavrik::ui::offline
