/*
 * Ties the local warning to the Toolbox: builds its data object and recognition page from the
 * Toolbox's services, wraps the page in a widget and passes on the matching client windows. The
 * data must be in toolbox.local_warning before create_ocr_page runs, and the page in
 * toolbox.ocr_page before the view is made. Both are recovered with qobject_cast, so an absent one
 * leads to a null page, an empty view or a skipped update.
 */
#include "ui/local_warning/seams.h"

#include <QVBoxLayout>

#include "core/data_dir.h"
#include "platform/game_folders.h"
#include "platform/ocr.h"
#include "tools/local_warning/page.h"
#include "tools/logs/chat_log_dir.h"
#include "tools/logs/local_systems.h"
#include "tools/preferences/preferences.h"
#include "ui/kit/user_error.h"
#include "ui/local_warning/local_warning.h"
#include "ui/toolbox/helpers.h"
#include "ui/toolbox/toolbox.h"

namespace tavrik::ui::local_warning {

namespace lw = tools::local_warning;

tools::local_warning::LocalSystemsReader local_systems_reader() {
    // Passes never overlap, so the cache is never used by two at once.
    auto cache = std::make_shared<tools::logs::LocalLogCache>();
    // The captured shared pointer keeps the cache alive as long as the reader or a copy of it
    // exists. The folder is worked out again on each pass instead of being fixed here.
    return [cache]() -> lw::LocalSystems {
        std::optional<std::filesystem::path> saved;
        // Preferences that fail to load and an empty log_directory count the same: saved stays
        // unset.
        if (auto preferences = tools::preferences::load_preferences();
            preferences && !preferences->log_directory.empty()) {
            saved = preferences->log_directory;
        }
        const auto dir = tools::logs::default_chat_log_dir(saved, *platform::game_folders());
        // Without a folder the pass yields an empty result and leaves the cache untouched.
        if (!dir) return {};
        return tools::logs::track_local_systems(*cache, *dir);
    };
}

namespace {

// A settings file of the local warning that could not be read leaves its defaults in use and
// the file as it is: the user hears why once, when the window shows.
void tell_unreadable(toolbox::Toolbox& toolbox, const std::optional<Error>& error) {
    if (!error) return;
    toolbox::queue_toolbox_notification(toolbox, ToastKind::Error, user_error_text(*error));
}

}  // namespace

QObject* create_local_warning_data(toolbox::Toolbox& toolbox) {
    lw::Data::Options options;
    options.data_dir = data_dir();
    options.read_local_systems = local_systems_reader();
    auto* data = new lw::Data(std::move(options));
    tell_unreadable(toolbox, data->load_error());
    return data;
}

QObject* create_ocr_page(toolbox::Toolbox& toolbox) {
    auto* data = qobject_cast<lw::Data*>(toolbox.local_warning);
    if (data == nullptr) return nullptr;
    const toolbox::ToolboxServices& services = toolbox.services();
    lw::PageServices page;
    page.data = data;
    // Hands over the creating function itself, so no engine is made at this point.
    page.recognition = {services.window_system, platform::create_ocr_engine};
    page.alarms.audio = services.audio;
    // Without a speaker, alarms.speak stays unset. The lambda holds its own copy of the speaker
    // handle.
    if (services.speaker) {
        page.alarms.speak = [speaker = services.speaker](std::string_view text, std::uint16_t volume,
                                                         bool prefer_chinese_voice) {
            return speaker->speak(std::string(text), int(volume), prefer_chinese_voice);
        };
    }
    // A raw pointer shared by page and alarms: the clock must outlive the page.
    page.clock = services.clock.get();
    page.alarms.clock = services.clock.get();
    auto* created = new lw::OcrPage(std::move(page));
    tell_unreadable(toolbox, created->tabs_load_error());
    return created;
}

// The box exists even without a page, so the caller gets a widget in either case.
QWidget* local_warning_view(toolbox::Toolbox& toolbox, QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName("tool-local-warning-view");
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    if (auto* page = qobject_cast<lw::OcrPage*>(toolbox.ocr_page)) {
        layout->addWidget(new OcrPageView(*page, dialog_sound_picker(), box));
    }
    return box;
}

void sync_warning_windows(toolbox::Toolbox& toolbox, const std::vector<tools::clients::ClientWindow>& clients) {
    auto* data = qobject_cast<lw::Data*>(toolbox.local_warning);
    if (data == nullptr) return;
    // The list is built afresh and handed over even when no title matches, so windows that have
    // closed do not linger in the list passed on.
    std::vector<lw::WarningWindow> windows;
    for (const auto& client : clients) {
        if (lw::is_warning_title(client.title)) windows.push_back({client.title, client.hwnd});
    }
    data->set_windows(std::move(windows));
}

}  // namespace tavrik::ui::local_warning
