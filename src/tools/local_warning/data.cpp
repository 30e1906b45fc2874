/*
 * Keeps the alarm settings, the character-to-system map and the window list, and tells observers
 * of changes through one coalesced signal. A single-shot timer drives the reading: it fires a
 * pass, the pass hands the reader to a job, and the job's completion stores the map and arms the
 * timer again. The period therefore runs from the end of one pass to the start of the next.
 */
#include "tools/local_warning/data.h"

#include <QString>

#include "core/jobs.h"

namespace tavrik::tools::local_warning {

bool is_warning_title(const std::string& title) {
    return title.size() >= 6 && title.compare(0, 6, "EVE - ") == 0 &&
           !QString::fromStdString(title.substr(6)).trimmed().isEmpty();
}

std::string character_of(const std::string& title) {
    if (title.size() >= 6 && title.compare(0, 6, "EVE - ") == 0) return title.substr(6);
    return title;
}

Data::Data(Options options, QObject* parent) : QObject(parent), options_(std::move(options)) {
    settings_ = load_settings(options_.data_dir, &load_error_, &settings_state_);
    loop_.setSingleShot(true);
    loop_.setInterval(0);
    connect(&loop_, &QTimer::timeout, this, &Data::run_local_systems_pass);
    if (options_.read_local_systems) loop_.start();
}

Data::~Data() = default;

std::string Data::system_for(const std::string& character) const {
    const auto it = systems_.find(character);
    return it == systems_.end() ? "本地" : it->second;
}

std::optional<std::uint32_t> Data::window_for(const std::string& title) const {
    for (const WarningWindow& window : windows_) {
        if (window.title == title) return window.hwnd;
    }
    return std::nullopt;
}

Result<> Data::save_alarm_settings(const Settings& settings) {
    // The settings in use and the wanted ones both go in, and only the returned result replaces
    // settings_, so a failed write leaves the old values in force.
    auto saved = save_settings_change(options_.data_dir, settings_state_, settings_, settings);
    if (!saved) return fail(saved.error());
    settings_ = std::move(*saved);
    return {};
}

Result<> Data::set_alarm_sound(const std::string& path) {
    Settings next = settings_;
    next.local_alarm_sound = path;
    auto saved = save_alarm_settings(next);
    notify();
    return saved;
}

Result<> Data::reset_alarm_sound() { return set_alarm_sound(std::string()); }

void Data::set_windows(std::vector<WarningWindow> windows) {
    windows_ = std::move(windows);
    notify();
}

void Data::store_local_systems(LocalSystems systems) {
    // An unchanged map stops here, so a quiet loop does not wake the observers every period.
    if (systems == systems_) return;
    systems_ = std::move(systems);
    notify();
}

void Data::run_local_systems_pass() {
    if (pass_running_ || !options_.read_local_systems) return;
    pass_running_ = true;
    run_job(
        this, [read = options_.read_local_systems]() -> Result<LocalSystems> { return read(); },
        [this](Result<LocalSystems> result) {
            pass_running_ = false;
            // A failed pass stores an empty map, so system_for() gives its fallback for all
            // characters until a later pass succeeds.
            store_local_systems(result ? std::move(*result) : LocalSystems{});
            schedule_pass();
        });
}

void Data::schedule_pass() {
    loop_.setInterval(int(options_.period.count()));
    loop_.start();
}

void Data::notify() {
    if (notice_pending_) return;
    notice_pending_ = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the signal, so a slot that calls notify() gets a further notice instead
        // of losing it.
        notice_pending_ = false;
        emit changed();
    });
}

}  // namespace tavrik::tools::local_warning
