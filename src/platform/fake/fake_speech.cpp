/*
 * A speaking thread records its call, then sleeps on a condition variable while the hold flag is
 * set, and returns whatever result is stored when it wakes. A test holds first, watches the
 * waiting count, then releases; one mutex guards all of this state.
 */
#include "platform/fake/fake_speech.h"

namespace tavrik::platform::fake {

Result<> FakeSpeech::speak_text(std::string_view text, std::uint16_t volume, bool prefer_chinese_voice) {
    std::unique_lock lock(mutex_);
    calls_.push_back({std::string(text), volume, prefer_chinese_voice});
    ++waiting_;
    changed_.notify_all();
    // The wait gives up the mutex, so release() and the getters can run meanwhile.
    changed_.wait(lock, [this] { return !held_; });
    --waiting_;
    changed_.notify_all();
    return result_;
}

std::vector<FakeSpeech::Call> FakeSpeech::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void FakeSpeech::set_result(Result<> result) {
    std::lock_guard lock(mutex_);
    result_ = std::move(result);
}

void FakeSpeech::hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
}

void FakeSpeech::release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
}

int FakeSpeech::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

}  // namespace tavrik::platform::fake
