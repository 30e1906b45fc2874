/*
 * Keeps the system-wide hotkeys in line with a settings record and turns their events into
 * actions. apply_global_hotkeys compares the wanted table with hotkey_targets, registers and
 * unregisters the difference, and only then replaces the stored tables. The facility's callback
 * queues one pump pass on the toolbox's event loop. handle_window_shortcut takes the waiting
 * events, filters out repeats through pressed_hotkeys, looks the id up in hotkey_targets and acts
 * on the target. All of this state lives in toolbox.multibox.
 */
#include "ui/multibox/hotkeys.h"

#include <QMetaObject>
#include <QPointer>
#include <algorithm>
#include <vector>

#include "core/error_text.h"
#include "core/log.h"
#include "tools/window_shortcuts/hotkey_text.h"
#include "tools/window_shortcuts/shortcut_ops.h"
#include "ui/multibox/client_preview_demo/demo_clients.h"
#include "ui/multibox/recorder.h"
#include "ui/multibox/shortcut_settings.h"
#include "ui/toolbox/helpers.h"
#include "ui/toolbox/jobs.h"

namespace tavrik::ui::toolbox_shortcuts {

namespace ws = tools::window_shortcuts;
using Kind = ws::ShortcutTarget::Kind;

namespace {

constexpr const char* kNotRegistered = "快捷键无法注册 · ";
constexpr const char* kUpdateFailed = "快捷键更新失败";
constexpr const char* kUnavailable = "快捷键功能不可用";

// What the user reads about a registration failure: the binding as written and the
// cause's phrase; the facility's own text goes to the log.
Error registration_error(const Preferences& record, const ws::UsedHotkey& used, const Error& cause) {
    log::warn(kLogTarget, "hotkey registration failed", {{"error", cause.full_text()}});
    return user_error(kNotRegistered + hotkey_label(ws::binding_of(record, used.target)), cause);
}

// Saved hotkeys that went to another program since they were last reported: one toast.
void report_taken_hotkeys(Toolbox& toolbox, const Preferences& record, const ws::HotkeyTable& wanted) {
    auto& m = toolbox.multibox;
    // Ids that are no longer taken are forgotten, so a hotkey that is freed and later lost again
    // is reported anew.
    std::erase_if(m.reported_taken_hotkeys, [&](std::uint32_t id) { return !m.taken_hotkeys.contains(id); });
    std::string labels;
    for (const auto& [id, used] : wanted) {
        // The insert both tests and marks: an id already reported returns false and stays out of
        // the toast.
        if (!m.taken_hotkeys.contains(id) || !m.reported_taken_hotkeys.insert(id).second) continue;
        if (!labels.empty()) labels += "、";
        labels += hotkey_label(ws::binding_of(record, used.target));
    }
    if (labels.empty()) return;
    const std::string text = std::string("快捷键 ") + labels + " " + std::string(cause_text(ErrorCause::HotkeyTaken)) +
                             "，请更换；其他快捷键照常可用";
    toolbox::queue_toolbox_notification(toolbox, ToastKind::Error, QString::fromStdString(text));
}

// Runs a pump pass as soon as the current update ends, once however many events arrive.
void queue_hotkey_pass(Toolbox& toolbox) {
    auto& m = toolbox.multibox;
    if (m.hotkey_pass_queued) return;
    m.hotkey_pass_queued = true;
    // With the toolbox as context object, Qt drops the queued call if the toolbox is destroyed
    // first, so the raw pointer in the lambda is not used after that.
    QMetaObject::invokeMethod(
        &toolbox,
        [target = &toolbox] {
            // Cleared before the pass runs, so that an event arriving during the pass can queue
            // another one.
            target->multibox.hotkey_pass_queued = false;
            toolbox::hotkey_pump_loop_pass(*target);
        },
        Qt::QueuedConnection);
}

bool window_open(const WindowHandle& window) { return !window.isNull(); }

// Carries out one hotkey. The previews hotkey toggles all previews; the other two kinds pick a key
// among the switchable clients, then select it in demo mode or focus its window in live mode.
void act_on(Toolbox& toolbox, const ws::ShortcutTarget& target) {
    auto& m = toolbox.multibox;
    if (target.kind == Kind::Previews) {
        // Hidden previews are shown; otherwise any open preview means hide, and none open means
        // turn them all on.
        bool visible = true;
        if (!m.previews_hidden) {
            const bool any_open = std::any_of(m.preview_windows.begin(), m.preview_windows.end(),
                                              [](const auto& entry) { return window_open(entry.second); }) ||
                                  std::any_of(m.demo_preview_windows.begin(), m.demo_preview_windows.end(),
                                              [](const auto& entry) { return window_open(entry.second); });
            visible = !any_open;
        }
        set_all_previews(toolbox, visible);
        return;
    }

    std::vector<std::string> candidates;
    for (auto& key : listed_clients(toolbox)) {
        if (ws::options_of(m.window_shortcuts, key).switchable) candidates.push_back(std::move(key));
    }
    if (candidates.empty()) return;

    // Stays empty when no current client is known or its window is not listed; a cycle then starts
    // at the front.
    std::optional<std::string> current;
    if (m.demo_mode) {
        current = client_preview_demo::demo_key(m.selected_demo);
    } else if (m.current_client) {
        for (const auto& client : m.clients) {
            if (client.hwnd == *m.current_client) {
                current = tools::clients::client_key(client);
                break;
            }
        }
    }

    std::string chosen;
    if (target.kind == Kind::Cycle) {
        const auto at = current ? std::find(candidates.begin(), candidates.end(), *current) : candidates.end();
        // With candidates [A, B, C], A leads to B, while C, an unknown client or one that is not
        // switchable leads to A.
        chosen = (at == candidates.end() || at + 1 == candidates.end()) ? candidates.front() : *(at + 1);
    } else {
        // A direct hotkey does nothing while its client is not listed or not switchable.
        if (std::find(candidates.begin(), candidates.end(), target.client_key) == candidates.end()) return;
        chosen = target.client_key;
    }

    if (m.demo_mode) {
        if (const auto index = demo_index_of(chosen)) {
            m.selected_demo = *index;
            toolbox.notify();
        }
        return;
    }
    // A copy is passed, so the argument does not depend on m.clients staying unchanged during the
    // call.
    if (const ClientWindow* client = client_with_key(toolbox, chosen)) focus_client(toolbox, ClientWindow(*client));
}

}  // namespace

// Works on the difference: with A and B registered and B and C wanted, C is registered, A is
// unregistered and B is left alone. New hotkeys come first, so a conflict shows up while the old
// ones are still in place. hotkey_targets changes only after both loops succeed; an id that stays
// but has a new target is simply remapped there.
Result<> apply_global_hotkeys(Toolbox& toolbox, const Preferences& record) {
    auto& m = toolbox.multibox;
    auto wanted = ws::collect_used_hotkeys(record);
    if (!wanted) return fail(wanted.error());
    // An empty table makes the code below unregister everything. The record has been checked by
    // then, so an invalid one fails even during a suspension.
    if (m.hotkey_suspensions != 0) wanted->clear();

    // The facility is created only once there is something to register.
    if (!m.hotkey_manager && !wanted->empty()) {
        const auto& create = toolbox.services().create_hotkey_facility;
        if (!create) return fail(kUnavailable);
        auto facility = create();
        if (!facility) {
            log::warn(kLogTarget, "hotkey facility unavailable", {{"error", facility.error().full_text()}});
            return fail(user_error(kUnavailable, facility.error()));
        }
        m.hotkey_manager = std::move(*facility);
        m.hotkey_manager->on_events_waiting([target = QPointer<Toolbox>(&toolbox)] {
            if (target) queue_hotkey_pass(*target);
        });
    }

    // A saved hotkey that another program holds is left out, so that it blocks neither
    // the others nor a change to them; a new one fails the whole step.
    ws::HotkeyTable saved;
    // If the saved record cannot be collected, the table stays empty and every conflict counts as
    // a new one.
    if (auto collected = ws::collect_used_hotkeys(m.saved_window_shortcuts)) saved = std::move(*collected);
    std::unordered_set<std::uint32_t> taken;
    if (m.hotkey_manager) {
        platform::HotkeyFacility& facility = *m.hotkey_manager;
        std::vector<std::uint32_t> registered;
        for (const auto& [id, used] : *wanted) {
            // A hotkey left out as taken is not in hotkey_targets, so each later call tries it
            // again and picks it up once it is free.
            if (m.hotkey_targets.contains(id)) continue;
            if (auto done = facility.register_hotkey(id, used.hotkey); !done) {
                // The conflict is excused only if the saved record holds an equal entry under this
                // id; any other failure undoes this call's registrations.
                const auto was_saved = saved.find(id);
                if (done.error().cause() == ErrorCause::HotkeyTaken && was_saved != saved.end() &&
                    was_saved->second == used) {
                    log::warn(kLogTarget, "saved hotkey held by another program",
                              {{"error", done.error().full_text()}});
                    taken.insert(id);
                    continue;
                }
                for (const std::uint32_t undo : registered) (void)facility.unregister_hotkey(undo);
                return fail(registration_error(record, used, done.error()));
            }
            registered.push_back(id);
        }
        std::vector<std::uint32_t> unregistered;
        for (const auto& [id, target] : m.hotkey_targets) {
            if (wanted->contains(id)) continue;
            if (auto done = facility.unregister_hotkey(id); !done) {
                for (const std::uint32_t undo : registered) (void)facility.unregister_hotkey(undo);
                for (const std::uint32_t redo : unregistered) {
                    // hotkey_targets holds no hotkey, only the target, so the hotkey to restore is
                    // rebuilt from its id.
                    if (auto hotkey = ws::hotkey_of_identity(redo)) (void)facility.register_hotkey(redo, *hotkey);
                }
                log::warn(kLogTarget, "hotkey unregistration failed", {{"error", done.error().full_text()}});
                return fail(kUpdateFailed);
            }
            unregistered.push_back(id);
        }
    }

    m.hotkey_targets.clear();
    for (const auto& [id, used] : *wanted) {
        if (!taken.contains(id)) m.hotkey_targets.emplace(id, used.target);
    }
    // A mark left from before the change would make the next press of that hotkey look like a
    // repeat and be ignored.
    m.pressed_hotkeys.clear();
    // A suspension or a recording asks for nothing: what was taken stays as reported.
    if (!wanted->empty()) {
        m.taken_hotkeys = std::move(taken);
        report_taken_hotkeys(toolbox, record, *wanted);
    }
    return {};
}

void refresh_global_hotkeys(Toolbox& toolbox) {
    auto& m = toolbox.multibox;
    const Preferences saved = m.saved_window_shortcuts;
    if (auto applied = apply_global_hotkeys(toolbox, saved); !applied) m.hotkey_error = shown_text(applied.error());
}

void handle_window_shortcut(Toolbox& toolbox) {
    auto& m = toolbox.multibox;
    if (!m.demo_mode) {
        // The current client is brought up to date before any event is handled, so a cycle starts
        // from the game window in front. A foreground window that is not a listed client leaves
        // the last one in place.
        if (const auto foreground = toolbox.services().window_system->foreground_window()) {
            const auto handle = std::uint32_t(*foreground & 0xFFFFFFFFu);
            for (const auto& client : m.clients) {
                if (client.hwnd != handle) continue;
                if (m.current_client != handle) {
                    m.current_client = handle;
                    toolbox.notify();
                }
                break;
            }
        }
    }
    if (!m.hotkey_manager) return;
    // The cap bounds the work of one pass; further events stay untaken in the facility.
    for (std::size_t taken = 0; taken < kEventsPerPass; ++taken) {
        // The facility may go while a pass acts (never today); take it afresh each time.
        if (!m.hotkey_manager) return;
        const auto event = m.hotkey_manager->take_event();
        if (!event) return;
        // Releases are handled before the recording check, so a key let go during a recording does
        // not stay marked as pressed.
        if (!event->pressed) {
            m.pressed_hotkeys.erase(event->id);
            continue;
        }
        // Presses during a recording are taken and dropped, so they do not act once it ends.
        if (m.recording_shortcut) continue;
        // Repeated presses without a release in between count as one.
        if (!m.pressed_hotkeys.insert(event->id).second) continue;
        const auto found = m.hotkey_targets.find(event->id);
        if (found == m.hotkey_targets.end()) continue;
        // Copied, since the action may change hotkey_targets and invalidate the iterator.
        const ws::ShortcutTarget target = found->second;
        act_on(toolbox, target);
    }
}

}  // namespace tavrik::ui::toolbox_shortcuts
