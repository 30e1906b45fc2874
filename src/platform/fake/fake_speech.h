#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/speech.h"

// A speech stand-in for tests and the demo: it records what it was asked to say, answers
// with a chosen result, and can hold each call until the test lets it go.
namespace tavrik::platform::fake {

class FakeSpeech final : public Speech {
public:
    struct Call {
        std::string text;
        std::uint16_t volume = 0;
        bool prefer_chinese_voice = false;
        bool operator==(const Call&) const = default;
    };

    Result<> speak_text(std::string_view text, std::uint16_t volume, bool prefer_chinese_voice) override;

    // Calls made so far (thread-safe copy).
    std::vector<Call> calls() const;
    // The result of the following calls.
    void set_result(Result<> result);
    // While held, a call waits (after it was recorded) until released.
    void hold();
    void release();
    // How many calls are waiting now.
    int waiting() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Call> calls_;
    Result<> result_;
    bool held_ = false;
    int waiting_ = 0;
};

}  // namespace tavrik::platform::fake
