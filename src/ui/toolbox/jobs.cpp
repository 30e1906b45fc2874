/*
 * Keeps the client list, thumbnails and current alerts up to date from timer passes and page
 * changes. A tick drops expired alerts, polls the chat logs or tries to resume listening, and
 * starts the client-list job; thumbnails follow on a slower count. Listing and capturing run on
 * the job pool with copied inputs, and their completions alone write the results into
 * toolbox.multibox on the UI thread. One in-flight flag per job keeps a second run from starting
 * before the first has been applied.
 */
#include "ui/toolbox/jobs.h"

#include <QMetaObject>
#include <QPointer>
#include <algorithm>
#include <chrono>
#include <unordered_set>

#include "core/log.h"
#include "ui/kit/user_error.h"
#include "ui/toolbox/helpers.h"

namespace tavrik::ui::toolbox {

namespace clients = tools::clients;

void defer_toolbox_update(Toolbox& toolbox, std::function<void(Toolbox&)> step) {
    // Queued on the Toolbox itself: a Toolbox released meanwhile takes the call with it.
    QMetaObject::invokeMethod(
        &toolbox, [target = &toolbox, step = std::move(step)] { step(*target); }, Qt::QueuedConnection);
}

void refresh_client_list(Toolbox& toolbox) {
    auto& m = toolbox.multibox;
    if (m.refresh_in_flight || m.demo_mode) return;
    m.refresh_in_flight = true;
    run_toolbox_job(
        toolbox, [system = toolbox.services().window_system] { return clients::list_game_windows(*system); },
        [](Toolbox& t, Result<std::vector<ClientWindow>> result) { apply_client_refresh(t, std::move(result)); });
}

void apply_client_refresh(Toolbox& toolbox, Result<std::vector<ClientWindow>> result) {
    auto& m = toolbox.multibox;
    // Cleared ahead of the early returns below; left set, it would make refresh_client_list refuse
    // every later pass.
    m.refresh_in_flight = false;
    // Demo mode may have been switched on while the job ran; the real listing is then discarded so
    // that it can't replace the demo clients.
    if (m.demo_mode) {
        toolbox.notify();
        return;
    }
    if (!result) {
        // A failure that would repeat every 2 seconds is shown once.
        const std::string text = result.error().full_text();
        if (m.client_list_error != text) {
            report_toolbox_error(toolbox, result.error());
            m.client_list_error = text;
        }
        // After a failure the previous clients and their thumbnails stay in place.
        toolbox.notify();
        return;
    }
    // Forgetting the text after a success lets the same failure be reported again if it returns.
    m.client_list_error.reset();
    const auto& seams = toolbox.seams();
    // These two seams run while m.clients still holds the previous list, so old and new can be
    // compared; the two after the assignment find the new list in place.
    seams.sync_warning_windows(toolbox, *result);
    const bool keys_changed = seams.migrate_client_keys(toolbox, *result);
    m.clients = std::move(*result);
    seams.settle_client_shortcuts(toolbox, keys_changed);
    seams.open_client_previews(toolbox);
    std::unordered_set<std::uint32_t> listed;
    for (const auto& client : m.clients) listed.insert(client.hwnd);
    std::erase_if(m.thumbnails, [&listed](const auto& entry) { return !listed.contains(entry.first); });
    // With no picture left, capturing starts now rather than at the next counter 0, which can be
    // 30 passes of 2 seconds, a full minute, away.
    if (toolbox.page == ToolPage::Multibox && m.thumbnails.empty()) capture_client_thumbnails(toolbox);
    toolbox.notify();
}

void capture_client_thumbnails(Toolbox& toolbox) {
    auto& m = toolbox.multibox;
    if (m.capture_in_flight || m.demo_mode || m.clients.empty()) return;
    m.capture_in_flight = true;
    // The job gets its own copy because a refresh may replace m.clients meanwhile. The min keeps
    // the end iterator in range: 5 clients give 5, 20 give 12.
    std::vector<ClientWindow> batch(m.clients.begin(), m.clients.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                                               kMaxCapturedClients, m.clients.size())));
    run_toolbox_job(
        toolbox,
        [system = toolbox.services().window_system, batch = std::move(batch)] {
            return Result<std::vector<ClientCapture>>(capture_clients_job(*system, batch));
        },
        [](Toolbox& t, Result<std::vector<ClientCapture>> captures) {
            // A failed result becomes an empty list, so apply_thumbnail_capture still runs and
            // clears the flag.
            apply_thumbnail_capture(t, captures ? std::move(*captures) : std::vector<ClientCapture>{});
        });
}

std::vector<ClientCapture> capture_clients_job(clients::WindowSystem& system, const std::vector<ClientWindow>& batch) {
    std::vector<ClientCapture> captures;
    captures.reserve(batch.size());
    for (const auto& client : batch) {
        auto png = clients::capture_client_window(system, client);
        if (!png) {
            log::debug(kLogTarget, "client capture failed", {{"error", png.error().full_text()}});
            captures.push_back({client, user_error_text(png.error()).toStdString()});
            continue;
        }
        // Decoded here, so that the UI thread only stores the picture.
        QImage picture = QImage::fromData(*png, "PNG");
        if (picture.isNull()) {
            captures.push_back({client, std::string(clients::kCaptureFailed)});
        } else {
            captures.push_back({client, std::move(picture)});
        }
    }
    return captures;
}

void apply_thumbnail_capture(Toolbox& toolbox, std::vector<ClientCapture> captures) {
    auto& m = toolbox.multibox;
    m.capture_in_flight = false;
    if (!m.demo_mode) {
        for (auto& capture : captures) {
            // A client that went away or changed while the job ran is dropped.
            const bool listed = std::any_of(m.clients.begin(), m.clients.end(), [&](const ClientWindow& c) {
                // The system can reuse a window handle, so the process id and title must match too
                // before a picture is stored under it.
                return c.hwnd == capture.client.hwnd && c.pid == capture.client.pid && c.title == capture.client.title;
            });
            if (!listed) continue;
            const std::uint32_t handle = capture.client.hwnd;
            if (auto* error = std::get_if<std::string>(&capture.result)) {
                // Only the error is stored; an earlier thumbnail for this handle remains.
                m.thumbnail_errors[handle] = std::move(*error);
            } else {
                m.thumbnail_errors.erase(handle);
                m.thumbnails[handle] = std::move(std::get<QImage>(capture.result));
            }
        }
    }
    toolbox.notify();
}

bool alert_expired(const Clock::WallTime& raised_at, const Clock::WallTime& now) {
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - raised_at).count();
    return age >= kAlertLifetimeSeconds;
}

void toolbox_tick(Toolbox& toolbox, std::uint8_t counter) {
    auto& intel = toolbox.intel;
    if (!intel.intel_alerts.empty()) {
        const auto now = toolbox.clock().now();
        const auto removed = std::erase_if(
            intel.intel_alerts, [&now](const IntelAlert& alert) { return alert_expired(alert.raised_at, now); });
        if (removed > 0) toolbox.notify();
    }
    // While listening, every tick polls whichever page is open; otherwise only the two chat-log
    // pages try to resume.
    if (intel.channel_monitor) {
        toolbox.seams().poll_chat_logs(toolbox, false, false);
    } else if (toolbox.page == ToolPage::ChatTranslation || toolbox.page == ToolPage::ChannelIntel) {
        resume_monitoring(toolbox);
    }
    if (!toolbox.multibox.refresh_in_flight) refresh_client_list(toolbox);
    if (toolbox.page == ToolPage::Multibox && counter == 0) capture_client_thumbnails(toolbox);
}

void toolbox_tick_loop_pass(Toolbox& toolbox) {
    // The counter runs from 0 to 29: 28 becomes 29, then (29 + 1) % 30 gives 0, the value on which
    // toolbox_tick captures thumbnails.
    toolbox.tick_counter = static_cast<std::uint8_t>((toolbox.tick_counter + 1) % kTicksPerCapture);
    toolbox_tick(toolbox, toolbox.tick_counter);
}

void hotkey_pump_loop_pass(Toolbox& toolbox) { toolbox.seams().handle_window_shortcut(toolbox); }

void resume_monitoring(Toolbox& toolbox) {
    if (toolbox.intel.channel_monitor) return;
    if (toolbox.input(InputName::Logs).text().trimmed().isEmpty()) return;
    toolbox.seams().poll_chat_logs(toolbox, false, false);
}

void initial_client_refresh(Toolbox& toolbox) {
    // Demo mode lists no clients: its fixed clients' previews open at once instead.
    if (toolbox.multibox.demo_mode) toolbox.seams().open_client_previews(toolbox);
    refresh_client_list(toolbox);
}

void refresh_clients_on_previews_page(Toolbox& toolbox) {
    // This runs deferred, so the user may have left the page already.
    if (toolbox.page != ToolPage::Multibox) return;
    refresh_client_list(toolbox);
    // The refresh finishes later, so this captures the clients known now. If there are none it
    // does nothing, and apply_client_refresh starts the capture once the list arrives.
    capture_client_thumbnails(toolbox);
}

}  // namespace tavrik::ui::toolbox
