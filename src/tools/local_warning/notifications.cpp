/*
 * Turns an alarm into a sound or a spoken text, and checks, tests and copies the sound files users
 * choose. An alarm enters at raise_local_alarm(), which first asks the history whether its key is
 * due and then runs announce_local_warning() through the given spawner or on a detached thread.
 * Playback and the import's test share one process-wide lock, so either may wait for the other.
 * The lock, the history and the pool are created once and never destroyed, because detached
 * threads can still use them during shutdown.
 */
#include "tools/local_warning/notifications.h"

#include <QString>
#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>

#include "core/files.h"
#include "core/log.h"
#include "core/uuid.h"

namespace tavrik::tools::local_warning {

namespace fs = std::filesystem;

namespace {

// One playback or import test at a time, process-wide.
std::mutex& alarm_sound_lock() {
    static auto* lock = new std::mutex;  // never destroyed: alarm threads may outlive main()
    return *lock;
}

bool valid_utf8(std::string_view text) {
    const QString decoded = QString::fromUtf8(text.data(), qsizetype(text.size()));
    // Decoding replaces malformed bytes with U+FFFD, so only well-formed UTF-8 survives the round
    // trip unchanged.
    return decoded.toUtf8() == QByteArray(text.data(), qsizetype(text.size()));
}

std::string lower_ascii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return text;
}

std::string player_error(const Error& error) {
    if (error.message() == platform::kOutputClosed) return kSoundQueueUnavailable;
    return kCannotPlayPrefix + error.full_text();
}

}  // namespace

Result<std::string> check_sound_file(const std::string& path) {
    const fs::path file(path);
    const std::string name = file.filename().string();
    if (name.empty() || name == "." || name == "..") return fail(kWrongSoundKind);
    const auto dot = name.rfind('.');
    // A name such as ".mp3" is all stem and has no extension. "siren." passes here but fails
    // below, as its extension is empty.
    if (dot == std::string::npos || dot == 0) return fail(kWrongSoundKind);
    const std::string extension = name.substr(dot + 1);
    if (!valid_utf8(extension)) return fail(kWrongSoundKind);
    const std::string lower = lower_ascii(extension);
    if (lower != "mp3" && lower != "wav" && lower != "wma") return fail(kWrongSoundKind);
    return lower;
}

Result<> play_alarm_sound(platform::AudioOutput& output, const std::string& path, std::uint8_t volume) {
    if (auto kind = check_sound_file(path); !kind) return fail(kind.error());
    // Silence counts as success before the file is looked for, so a missing file goes unreported
    // at volume 0.
    if (volume == 0) return {};
    // Held until play_file() returns, which is what makes sounds follow one another.
    std::lock_guard lock(alarm_sound_lock());
    std::error_code ec;
    const fs::path canonical = fs::canonical(fs::path(path), ec);
    if (ec) return fail(kSoundMissing);
    // Tested on the resolved path, so a symbolic link is judged by the name of its target.
    if (canonical.string().find('"') != std::string::npos) return fail(kSoundPathInvalid);
    const std::uint8_t limited = std::min<std::uint8_t>(volume, 100);
    if (auto played = output.play_file(canonical, float(limited) / 100.0f); !played) {
        return fail(player_error(played.error()));
    }
    return {};
}

QThreadPool* alarm_sound_pool() {
    static QThreadPool* pool = [] {
        auto* made = new QThreadPool;  // lives until the process ends, like the alarm threads
        made->setMaxThreadCount(1);
        return made;
    }();
    return pool;
}

Result<std::string> import_alarm_sound(platform::AudioOutput& output, const fs::path& data_dir,
                                       const std::string& source) {
    auto extension = check_sound_file(source);
    if (!extension) return fail(extension.error());
    std::error_code ec;
    const fs::file_status status = fs::status(fs::path(source), ec);
    if (ec) return fail(kSoundUnreadable);
    if (status.type() != fs::file_type::regular) return fail(kSoundSize);
    const std::uintmax_t size = fs::file_size(fs::path(source), ec);
    if (ec) return fail(kSoundUnreadable);
    // Checked before the probe, so an empty or oversized file is refused without being loaded.
    if (size == 0 || size > kMaxSoundBytes) return fail(kSoundSize);
    {
        // The scope releases the lock before the file is read and copied, so disk work does not
        // hold up an alarm.
        std::lock_guard lock(alarm_sound_lock());
        if (auto probed = output.probe_file(fs::path(source)); !probed) return fail(player_error(probed.error()));
    }
    // The limit is passed again because the file can change between the size check and this read.
    auto bytes = files::read_file(fs::path(source), kMaxSoundBytes, files::Links::Follow);
    if (!bytes) return fail(kSoundUnreadable);
    const fs::path folder = data_dir / kAlarmSoundsFolder;
    if (!files::create_dirs(folder)) return fail(kSoundNotSaved);
    std::string stem = fs::path(source).stem().string();
    if (stem.empty() || !valid_utf8(stem)) stem = "alarm";
    // The UUID keeps two imports of the same file name apart, so a new copy does not overwrite one
    // the settings may still name.
    const fs::path target = folder / (stem + "-" + new_uuid_v4() + "." + *extension);
    if (!files::replace_file(target, *bytes)) return fail(kSoundNotSaved);
    return QString::fromUtf8(target.string()).toStdString();
}

bool AlarmHistory::admit(const std::string& key, Clock::Instant now) {
    std::lock_guard lock(mutex_);
    // The age is cut to whole seconds: an entry 59.9 s old counts as 59 and stays, one 60 s old
    // goes.
    std::erase_if(announced_, [now](const auto& entry) {
        return std::chrono::duration_cast<std::chrono::seconds>(now - entry.second).count() > 59;
    });
    if (announced_.contains(key)) return false;
    announced_.emplace(key, now);
    return true;
}

AlarmHistory& alarm_history() {
    static auto* history = new AlarmHistory;  // never destroyed, like the alarm threads
    return *history;
}

std::string fill_template(const std::string& text, std::uint64_t count, const std::string& system) {
    auto replace_all = [](const std::string& in, std::string_view pattern, const std::string& with) {
        std::string out;
        std::size_t from = 0;
        // The search runs over the input, never the output, so inserted text is not expanded again
        // within a pass. "{system}: {count}" with 3 and "S" becomes "S: 3".
        for (auto at = in.find(pattern); at != std::string::npos; at = in.find(pattern, from)) {
            out.append(in, from, at - from);
            out += with;
            from = at + pattern.size();
        }
        out.append(in, from, std::string::npos);
        return out;
    };
    return replace_all(replace_all(text, "{count}", std::to_string(count)), "{system}", system);
}

std::uint8_t alarm_volume(float volume) {
    // The negated test also turns NaN into 0, which could not be converted to an integer.
    if (!(volume > 0.0f)) return 0;
    if (volume >= 100.0f) return 100;
    return std::uint8_t(volume);
}

void announce_local_warning(const AlarmServices& services, const AlarmJob& job) {
    if (!job.settings.voice_enabled) return;
    const std::uint8_t volume = alarm_volume(job.settings.volume);
    // The key's prefix picks the kind of alarm: only "local:" keys use the custom sound and the
    // local template; others are spoken with the general template.
    const bool local = job.key.starts_with("local:");
    if (local && !job.settings.local_alarm_sound.empty() && services.audio) {
        // A sound that fails to play falls through to speech, so the alarm is still heard. At
        // volume 0 playback reports success, and speech is skipped too.
        if (play_alarm_sound(*services.audio, job.settings.local_alarm_sound, volume)) return;
    }
    const std::string& pattern = local ? job.settings.local_voice_template : job.settings.voice_template;
    const std::string text = fill_template(pattern, job.count, job.system);
    if (!services.speak) return;
    if (auto spoken = services.speak(text, volume, false); !spoken) {
        log::warn(kNotificationsLogTarget, "local warning speech failed", {{"error", spoken.error().full_text()}});
    }
}

void raise_local_alarm(const AlarmServices& services, std::string key, std::string system, std::uint64_t count,
                       Settings settings) {
    // The key is recorded before anything is announced, so an announcement that fails still uses
    // up its minute.
    if (!services.history->admit(key, services.clock->monotonic())) return;
    AlarmJob job{std::move(settings), std::move(key), std::move(system), count};
    if (services.spawn) {
        // The services are copied into the closure, which keeps the audio output alive; the clock
        // and history are plain pointers and must outlive the announcement.
        services.spawn([services, job = std::move(job)] { announce_local_warning(services, job); });
        return;
    }
    try {
        // The thread constructor throws when the system cannot start a thread. The alarm is then
        // logged and dropped, and the caller carries on.
        std::thread([services, job = std::move(job)] { announce_local_warning(services, job); }).detach();
    } catch (const std::system_error& e) {
        log::warn(kNotificationsLogTarget, "could not start alarm thread", {{"error", e.what()}});
    }
}

}  // namespace tavrik::tools::local_warning
