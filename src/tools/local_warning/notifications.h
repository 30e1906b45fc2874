#pragma once

#include <QThreadPool>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/error.h"
#include "platform/audio.h"
#include "tools/local_warning/settings.h"

// Alarms of the local warning: the alarm sound (checked, imported into alarm-sounds and
// played one at a time) and the announcement of an alarm by sound or speech, at most
// once a minute per alarm key.
namespace tavrik::tools::local_warning {

inline constexpr const char* kNotificationsLogTarget = "tavrik::tools::local_warning::notifications";

inline constexpr const char* kWrongSoundKind = "请选择 MP3、WAV 或 WMA 声音文件";
inline constexpr const char* kSoundQueueUnavailable = "声音播放队列不可用";
inline constexpr const char* kSoundMissing = "声音文件不存在，请重新选择";
inline constexpr const char* kSoundPathInvalid = "声音文件路径无效";
inline constexpr const char* kCannotPlayPrefix = "无法播放声音：";
inline constexpr const char* kSoundUnreadable = "无法读取声音文件";
inline constexpr const char* kSoundSize = "声音文件不能为空，且不能超过 32 MiB";
inline constexpr const char* kSoundNotSaved = "无法保存声音文件";
inline constexpr std::uintmax_t kMaxSoundBytes = 33'554'432;
inline constexpr const char* kAlarmSoundsFolder = "alarm-sounds";

// The lower-case extension (mp3, wav or wma) of a sound file's name.
Result<std::string> check_sound_file(const std::string& path);

// Plays the whole file at `volume` (0 silent, above 100 counts as 100); one sound at a
// time in the whole process.
Result<> play_alarm_sound(platform::AudioOutput& output, const std::string& path, std::uint8_t volume);

// Checks a chosen sound file, tests that it loads, and copies it into `alarm-sounds` of
// `data_dir` as "<stem>-<uuid>.<ext>"; gives the copy's path. Waits while another sound
// plays or is tested.
Result<std::string> import_alarm_sound(platform::AudioOutput& output, const std::filesystem::path& data_dir,
                                       const std::string& source);

// The pool for the jobs that play or test alarm sounds (the page's preview and import):
// they wait for one another, and a job waiting its turn must not hold a thread that
// scans and other jobs need. One thread, for as long as the process lives.
QThreadPool* alarm_sound_pool();

// Speaks a text (volume 0..100, Chinese voice required or the default voice) and
// returns when it has been heard.
using SpeakFunction = std::function<Result<>(std::string_view text, std::uint16_t volume, bool prefer_chinese_voice)>;

// Alarm keys announced within the last minute, on the monotonic clock.
class AlarmHistory final {
public:
    // Forgets keys 60 s old or older; false when the key is still remembered (nothing
    // is refreshed), else records it now and gives true.
    bool admit(const std::string& key, Clock::Instant now);

private:
    std::mutex mutex_;
    std::map<std::string, Clock::Instant> announced_;
};

AlarmHistory& alarm_history();

struct AlarmServices {
    std::shared_ptr<platform::AudioOutput> audio;
    SpeakFunction speak;
    const Clock* clock = &system_clock();
    AlarmHistory* history = &alarm_history();
    // Runs one announcement; none: on a new detached thread.
    std::function<void(std::function<void()>)> spawn;
};

struct AlarmJob {
    Settings settings;
    std::string key;
    std::string system;
    std::uint64_t count = 0;
};

// The announcement of one alarm (the body of its thread).
void announce_local_warning(const AlarmServices& services, const AlarmJob& job);

// The spoken text: "{count}" then "{system}" replaced, left to right.
std::string fill_template(const std::string& text, std::uint64_t count, const std::string& system);

// The volume an alarm plays at: clamped to 0..100, fraction dropped.
std::uint8_t alarm_volume(float volume);

// Announces the alarm on a thread of its own unless its key was announced within the
// last 60 s; returns at once.
void raise_local_alarm(const AlarmServices& services, std::string key, std::string system, std::uint64_t count,
                       Settings settings);

}  // namespace tavrik::tools::local_warning
