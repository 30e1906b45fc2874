#include "ui/translation/translation_jobs.h"

#include <QThreadPool>
#include <QWidget>

#include "ui/kit/app_state.h"

namespace tavrik::ui {

namespace {

std::atomic<bool>& quit_flag() {
    static std::atomic<bool> flag{false};
    return flag;
}

}  // namespace

QThreadPool* translation_pool() {
    static QThreadPool* pool = [] {
        auto* created = new QThreadPool();
        // One preparation, four translations, translations of an outdated setting still
        // running, and one model list.
        created->setMaxThreadCount(8);
        return created;
    }();
    return pool;
}

const std::atomic<bool>* translation_quit_flag() { return &quit_flag(); }

void register_translation_quit_hook() {
    quit_flag() = false;  // a new start of the application in this process
    AppState::instance().add_quit_hook([] { quit_flag() = true; });
}

}  // namespace tavrik::ui
