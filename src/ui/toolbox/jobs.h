#pragma once

#include <QImage>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/jobs.h"
#include "ui/toolbox/toolbox.h"

// The Toolbox's background jobs and its two loops.
namespace tavrik::ui::toolbox {

// Runs `job` (a Result-returning callable holding copies of its inputs) on the Toolbox's
// job pool, then `completion(toolbox, result)` on the UI thread, unless the Toolbox has
// been released by then (the result is then dropped without a word). The caller has
// already tested and set its in-flight flag; the completion clears it first.
template <typename Job, typename Completion>
void run_toolbox_job(Toolbox& toolbox, Job job, Completion completion) {
    using R = std::invoke_result_t<Job&>;
    Toolbox* target = &toolbox;
    run_job(toolbox.services().job_pool, target, std::move(job),
            [target, completion = std::move(completion)](R result) mutable { completion(*target, std::move(result)); });
}

// Runs `step` on the Toolbox after the current update, if it still exists then.
void defer_toolbox_update(Toolbox& toolbox, std::function<void(Toolbox&)> step);

inline constexpr std::size_t kMaxCapturedClients = 12;
inline constexpr std::uint8_t kTicksPerCapture = 30;
inline constexpr long long kAlertLifetimeSeconds = 180;

// One client's capture: the picture decoded from its PNG, or the error's own message.
struct ClientCapture {
    ClientWindow client;
    std::variant<QImage, std::string> result;
};

// Starts the client-list job unless one runs or demo mode is on.
void refresh_client_list(Toolbox& toolbox);
// Its completion (the steps that belong to the client list itself; the shortcut and
// preview steps go through the seams).
void apply_client_refresh(Toolbox& toolbox, Result<std::vector<ClientWindow>> result);

// Starts a capture of the first 12 listed clients unless one runs, demo mode is on or no
// client is listed.
void capture_client_thumbnails(Toolbox& toolbox);
// The capture job's body: each client in turn; never fails.
std::vector<ClientCapture> capture_clients_job(tools::clients::WindowSystem& system,
                                               const std::vector<ClientWindow>& clients);
void apply_thumbnail_capture(Toolbox& toolbox, std::vector<ClientCapture> captures);

// Whether an alert raised at `raised_at` has lived its 180 whole seconds by `now`.
bool alert_expired(const Clock::WallTime& raised_at, const Clock::WallTime& now);

// One pass of the 2-second loop with its counter (0 on every 30th pass).
void toolbox_tick(Toolbox& toolbox, std::uint8_t counter);
// What the loop's timer runs: advances tick_counter, then toolbox_tick.
void toolbox_tick_loop_pass(Toolbox& toolbox);
// What the 80-millisecond loop's timer runs.
void hotkey_pump_loop_pass(Toolbox& toolbox);

// While not listening, polls the chat logs when the "logs" input is not blank.
void resume_monitoring(Toolbox& toolbox);

// The two deferred refreshes: after construction, and when the multi-client page opens.
void initial_client_refresh(Toolbox& toolbox);
void refresh_clients_on_previews_page(Toolbox& toolbox);

}  // namespace tavrik::ui::toolbox
