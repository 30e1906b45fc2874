#pragma once

#include <QString>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/error.h"
#include "platform/audio.h"
#include "platform/hotkeys.h"
#include "platform/preview_windows.h"
#include "platform/thumbnails.h"
#include "platform/window_system.h"
#include "tools/channels/game_api.h"
#include "ui/toolbox/seams.h"

class QThreadPool;
class QWidget;

// What the Toolbox is given instead of reaching for it itself, so that tests can put a
// manual clock, an in-memory desktop and a held job pool in their place.
namespace tavrik::ui::toolbox {

// The platform's folder picker: folders only, one choice.
class FolderPicker {
public:
    // The picker's answer: an error, nothing (cancelled) or the chosen folders.
    using Answer = Result<std::optional<std::vector<std::filesystem::path>>>;
    virtual ~FolderPicker() = default;
    // Asks the user; `done` runs once on the UI thread with the answer.
    virtual void pick_folder(QWidget* parent, const QString& prompt, std::function<void(Answer)> done) = 0;
};

// The Qt folder dialog (hidden folders shown: the game's Wine prefixes often are).
class DialogFolderPicker final : public FolderPicker {
public:
    void pick_folder(QWidget* parent, const QString& prompt, std::function<void(Answer)> done) override;
};

// Speech output: speaks a text on the calling (background) thread and returns when it
// has been spoken; volume 0 to 100.
class Speaker {
public:
    virtual ~Speaker() = default;
    virtual Result<> speak(const std::string& text, int volume, bool prefer_chinese_voice) = 0;
};

struct ToolboxServices {
    std::shared_ptr<const Clock> clock;
    std::shared_ptr<tools::clients::WindowSystem> window_system;
    QThreadPool* job_pool = nullptr;  // not owned
    std::shared_ptr<FolderPicker> folder_picker;
    std::shared_ptr<platform::AudioOutput> audio;  // may be null: no sound output
    std::shared_ptr<Speaker> speaker;              // may be null: no speech output
    std::shared_ptr<tools::channels::GameApi> game_api;  // may be null: intel gets no directory
    // Creates the hotkey facility at the first registration.
    std::function<Result<std::unique_ptr<platform::HotkeyFacility>>()> create_hotkey_facility;
    // Create the live-thumbnail host and the preview windows' window-system part when the
    // first preview opens.
    std::function<Result<std::unique_ptr<platform::ThumbnailHost>>()> create_thumbnail_host;
    std::function<Result<std::shared_ptr<platform::PreviewWindowSystem>>()> create_preview_window_system;

    // Loop periods and the fallback sound's limits (tests shorten them).
    std::chrono::milliseconds tick_period{2000};
    std::chrono::milliseconds hotkey_pump_period{80};
    platform::PlaybackLimits fallback_sound_limits{};
    // The preview windows' loops: the game-window test, the thumbnail check while the
    // picture is shown or not, the pause while the preview is hidden; and the shortest
    // time between two saves of moving preview rectangles.
    std::chrono::milliseconds preview_game_window_period{100};
    std::chrono::milliseconds preview_thumbnail_period{100};
    std::chrono::milliseconds preview_unavailable_period{1000};
    std::chrono::milliseconds preview_hidden_period{250};
    std::chrono::milliseconds layout_save_interval{500};

    // Where the Toolbox calls into the features built beside it.
    ToolboxSeams seams = default_toolbox_seams();
};

// The program's own services: the system clock, the X11 window system, the global thread
// pool, the Qt folder dialog, the process-wide sound output, speech through it, the game's
// web API, the hotkey facility of this platform.
ToolboxServices default_toolbox_services();

// Replaces what default_toolbox_services gives (tests start the main window with fakes);
// an empty function restores the program's own.
void set_toolbox_services_factory(std::function<ToolboxServices()> factory);
// The services a new Toolbox of the main window gets.
ToolboxServices make_toolbox_services();

}  // namespace tavrik::ui::toolbox
