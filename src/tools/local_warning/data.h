#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "tools/local_warning/settings.h"

// The local warning's shared model: the alarm settings, each character's current solar
// system from its Local chat log, and the game windows the toolbox lists.
namespace tavrik::tools::local_warning {

using LocalSystems = std::map<std::string, std::string>;

// One game window titled "EVE - " and a name.
struct WarningWindow {
    std::string title;
    std::uint32_t hwnd = 0;

    bool operator==(const WarningWindow&) const = default;
};

// One pass of the Local-systems loop, run on a background thread: the map of character
// to system. It keeps its own cache between passes; passes never overlap.
using LocalSystemsReader = std::function<LocalSystems()>;

class Data final : public QObject {
    Q_OBJECT
public:
    struct Options {
        std::filesystem::path data_dir;
        LocalSystemsReader read_local_systems;  // none: the loop does not run
        std::chrono::milliseconds period{2000};
    };

    // Loads the settings and starts the Local-systems loop (its first pass after the
    // current event).
    explicit Data(Options options, QObject* parent = nullptr);
    ~Data() override;

    const Settings& settings() const { return settings_; }
    // Why local-warning.json could not be read at start (the defaults are in use and the file
    // stays as it is); nothing when it loaded, was missing or did not parse.
    const std::optional<Error>& load_error() const { return load_error_; }
    const LocalSystems& systems() const { return systems_; }
    const std::vector<WarningWindow>& windows() const { return windows_; }
    const std::filesystem::path& data_dir() const { return options_.data_dir; }

    // The system named for a character, or "本地".
    std::string system_for(const std::string& character) const;
    // The first listed window whose title equals `title` byte for byte.
    std::optional<std::uint32_t> window_for(const std::string& title) const;

    // Writes the settings; on success they become `settings()`. Where the start did not load
    // the file, the first save reads it again and writes the change from the settings in use
    // into what it holds: those are `settings()` then (save_settings_change()).
    Result<> save_alarm_settings(const Settings& settings);
    // Store a new alarm sound path (or none); observers hear of it whatever the outcome.
    Result<> set_alarm_sound(const std::string& path);
    Result<> reset_alarm_sound();

    // The toolbox's game windows after a successful client-list refresh.
    void set_windows(std::vector<WarningWindow> windows);
    // The end of one loop pass: stores the map when it differs.
    void store_local_systems(LocalSystems systems);
    // One pass of the loop, started now (tests call it directly).
    void run_local_systems_pass();

    // Schedules one change notice for the observers.
    void notify();

signals:
    void changed();

private:
    void schedule_pass();

    Options options_;
    Settings settings_;
    settings_file::FileState settings_state_ = settings_file::FileState::Loaded;
    std::optional<Error> load_error_;
    LocalSystems systems_;
    std::vector<WarningWindow> windows_;
    QTimer loop_;
    bool pass_running_ = false;
    bool notice_pending_ = false;
};

// The windows of a client list offered to the local warning: titles at least 6 bytes
// long beginning "EVE - " whose rest is not blank.
bool is_warning_title(const std::string& title);

// A title without its leading "EVE - ".
std::string character_of(const std::string& title);

}  // namespace tavrik::tools::local_warning
