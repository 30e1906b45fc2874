/*
 * Renders text to PCM with libespeak-ng and hands the samples to the audio output. speak_text
 * calls render, which under the process-wide lock initialises the library, selects the voice and
 * synthesises, while collect_samples appends to the Pcm passed along as user data. The lock is
 * released when render returns, so playback does not hold up another thread's rendering.
 */
#include "platform/x11/espeak_speech.h"

#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace tavrik::platform::x11 {

namespace {

// The library keeps global state and is not re-entrant: every use holds this lock. It is
// never destroyed, since a detached alarm thread may still be speaking after main() returns.
std::mutex& espeak_lock() {
    static auto* lock = new std::mutex;
    return *lock;
}

// "<the library's description> (0x100006FF)"
Error espeak_error(espeak_ng_STATUS status) {
    // Zero-filled, so if the library writes no description the text stays empty and the
    // hexadecimal code stands alone.
    char text[512] = {};
    espeak_ng_GetStatusCodeMessage(status, text, sizeof text);
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(status));
    return Error(text[0] != '\0' ? std::string(text) + " (" + code + ")" : std::string(code));
}

// Called by the library during synthesis, once for each block of samples. A call without samples
// marks the end and adds nothing.
int collect_samples(short* samples, int count, espeak_EVENT* events) {
    if (samples != nullptr && count > 0 && events != nullptr && events->user_data != nullptr) {
        auto* pcm = static_cast<Pcm*>(events->user_data);
        pcm->samples.insert(pcm->samples.end(), samples, samples + count);
    }
    return 0;  // go on
}

// Initialises the library once per process (under the lock); its result is kept, and
// like the lock never destroyed.
Result<int> ensure_initialised() {
    // The initialiser of a function static runs once. A failure is kept as well, so later calls
    // return the same error without trying again.
    static const auto* state = new Result<int>([]() -> Result<int> {
        espeak_ng_InitializePath(nullptr);
        espeak_ng_ERROR_CONTEXT context = nullptr;
        espeak_ng_STATUS status = espeak_ng_Initialize(&context);
        espeak_ng_ClearErrorContext(&context);
        if (status != ENS_OK) return fail(espeak_error(status));
        // In synchronous mode espeak_ng_Synthesize returns only after the callback has had all
        // samples, which is why render can pass the address of a local Pcm.
        status = espeak_ng_InitializeOutput(ENOUTPUT_MODE_SYNCHRONOUS, 0, nullptr);
        if (status != ENS_OK) return fail(espeak_error(status));
        espeak_SetSynthCallback(collect_samples);
        return espeak_ng_GetSampleRate();
    }());
    return *state;
}

// The voice is global library state, so render selects it for each text; otherwise the choice of
// the previous call would still apply.
Result<> select_voice(bool prefer_chinese_voice) {
    if (prefer_chinese_voice) {
        const espeak_ng_STATUS status = espeak_ng_SetVoiceByName("cmn");
        if (status != ENS_OK) return fail(espeak_error(status));
        return {};
    }
    const std::string language = EspeakSpeech::default_voice_language();
    espeak_VOICE wanted{};
    wanted.languages = language.c_str();
    // `wanted` only borrows the characters of `language`, which must stay alive during this call.
    // Without a matching voice, English is the fallback.
    if (espeak_ng_SetVoiceByProperties(&wanted) == ENS_OK) return {};
    const espeak_ng_STATUS status = espeak_ng_SetVoiceByName("en");
    if (status != ENS_OK) return fail(espeak_error(status));
    return {};
}

}  // namespace

std::string EspeakSpeech::default_voice_language() {
    std::string locale;
    // The first variable that is set and not empty wins, so an empty LC_ALL does not hide LANG.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            locale = value;
            break;
        }
    }
    // Cuts the encoding and the modifier: "de_DE.UTF-8" becomes "de_DE" here and "de-de" after the
    // loop. With neither present, the whole name is kept.
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale.empty() || locale == "C" || locale == "POSIX") return "en";
    for (char& c : locale) {
        if (c == '_') c = '-';
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return locale;
}

Result<Pcm> EspeakSpeech::render(std::string_view text, bool prefer_chinese_voice) {
    std::lock_guard guard(espeak_lock());
    auto rate = ensure_initialised();
    if (!rate) return fail(rate.error());
    if (auto voice = select_voice(prefer_chinese_voice); !voice) return fail(voice.error());
    Pcm pcm;
    pcm.sample_rate = *rate;
    pcm.channels = 1;
    // Comes after the setup steps, so an initialisation or voice error is reported even for empty
    // text.
    if (text.empty()) return pcm;
    // The size passed below counts the terminating zero, so "hi" is passed as 3.
    const std::string owned(text);  // the library wants a terminated string
    // Plain UTF-8: no SSML, no [[phoneme]] input.
    const espeak_ng_STATUS status =
        espeak_ng_Synthesize(owned.c_str(), owned.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, &pcm);
    if (status != ENS_OK) return fail(espeak_error(status));
    return pcm;
}

Result<> EspeakSpeech::speak_text(std::string_view text, std::uint16_t volume, bool prefer_chinese_voice) {
    // Checked before rendering, so a bad volume costs no synthesis.
    if (volume > 100) return fail("语音音量超出 0–100：" + std::to_string(volume));
    auto pcm = render(text, prefer_chinese_voice);
    if (!pcm) return fail(pcm.error());
    // Nothing to play counts as success, even when there is no audio output.
    if (pcm->samples.empty()) return {};
    if (!audio_) return fail("no audio output");
    PlaybackLimits limits;
    limits.stall = stall_;
    // The percentage becomes a factor from 0 to 1: 50 gives 0.5.
    return audio_->play_pcm(*pcm, static_cast<float>(volume) / 100.0f, limits);
}

}  // namespace tavrik::platform::x11

namespace tavrik::platform {

std::shared_ptr<Speech> create_speech(std::shared_ptr<AudioOutput> audio, std::chrono::milliseconds stall) {
    return std::make_shared<x11::EspeakSpeech>(std::move(audio), stall);
}

}  // namespace tavrik::platform
