#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

// The preparation's progress: percentages sent from its worker, taken by the user
// interface's loop. Dropping the sending end closes the channel, which is how the loop
// learns that the preparation has ended.
namespace tavrik::tools::offline {

namespace detail {
struct ProgressState {
    std::mutex mutex;
    std::vector<std::uint8_t> waiting;
    bool closed = false;
};
}  // namespace detail

class ProgressSender final {
public:
    explicit ProgressSender(std::shared_ptr<detail::ProgressState> state) : state_(std::move(state)) {}
    ProgressSender(ProgressSender&&) noexcept = default;
    ProgressSender& operator=(ProgressSender&&) = delete;
    ProgressSender(const ProgressSender&) = delete;
    ProgressSender& operator=(const ProgressSender&) = delete;
    ~ProgressSender() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        state_->closed = true;
    }

    void send(std::uint8_t percent) const {
        std::lock_guard lock(state_->mutex);
        state_->waiting.push_back(percent);
    }

private:
    std::shared_ptr<detail::ProgressState> state_;
};

class ProgressReceiver final {
public:
    explicit ProgressReceiver(std::shared_ptr<detail::ProgressState> state) : state_(std::move(state)) {}

    struct Taken {
        std::vector<std::uint8_t> percents;  // in the order sent
        bool closed = false;                 // the sender is gone and nothing more will come
    };
    // Everything waiting, and whether the channel has closed, in one step.
    Taken take() const {
        std::lock_guard lock(state_->mutex);
        Taken taken{std::move(state_->waiting), state_->closed};
        state_->waiting.clear();
        return taken;
    }

private:
    std::shared_ptr<detail::ProgressState> state_;
};

inline std::pair<ProgressSender, ProgressReceiver> progress_channel() {
    auto state = std::make_shared<detail::ProgressState>();
    return {ProgressSender(state), ProgressReceiver(state)};
}

}  // namespace tavrik::tools::offline
