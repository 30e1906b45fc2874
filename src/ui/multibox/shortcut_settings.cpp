/*
 * Keeps the shortcut settings in two records: window_shortcuts, which the interface edits, and
 * saved_window_shortcuts, which is replaced when a save succeeds. A save first plans what to
 * write, then registers hotkeys where needed, then writes the file, and only after that becomes
 * the saved record; a failure puts back all or some of the edits. The full commit covers the
 * bindings, the update leaves them as saved, and the layout save takes only the preview
 * rectangles. The remaining code finds listed clients and their preview windows, suspends hotkeys
 * for the note dialog and runs focus jobs one at a time.
 */
#include "ui/multibox/shortcut_settings.h"

#include <QTimer>
#include <algorithm>
#include <cmath>

#include "core/error_text.h"
#include "core/log.h"
#include "core/settings_file.h"
#include "tools/window_shortcuts/shortcut_ops.h"
#include "tools/window_shortcuts/shortcuts_file.h"
#include "ui/kit/user_error.h"
#include "ui/multibox/client_preview/note_dialog.h"
#include "ui/multibox/client_preview_demo/demo_clients.h"
#include "ui/multibox/hotkeys.h"
#include "ui/toolbox/helpers.h"
#include "ui/toolbox/jobs.h"

namespace tavrik::ui::toolbox_shortcuts {

namespace ws = tools::window_shortcuts;
namespace demo = client_preview_demo;

namespace {

QString qtext(const std::string& text) { return QString::fromStdString(text); }

// The hotkeys a record binds, or its collection error's text: equal when registering
// either would ask for the same set.
bool same_hotkeys(const Preferences& a, const Preferences& b) {
    const auto left = ws::collect_used_hotkeys(a);
    const auto right = ws::collect_used_hotkeys(b);
    if (left.has_value() != right.has_value()) return false;
    if (!left) return left.error().full_text() == right.error().full_text();
    return *left == *right;
}

// Finds the client's options or inserts default ones. The reference must not be kept across an
// assignment to the whole record, which a commit or a merged save makes.
ws::ClientOptions& options_entry(Preferences& record, const std::string& key) {
    return record.options.try_emplace(key).first->second;
}

void show_error(Toolbox& toolbox, const std::string& text) {
    toolbox::queue_toolbox_notification(toolbox, ToastKind::Error, qtext(text));
}

// The timer is made once, as a child of the toolbox, and limits how often moved previews are
// written. Each timeout with a pending change saves and starts another interval. A timeout without
// one lets the timer stop, so the next change is written at once.
void start_layout_timer(Toolbox& toolbox) {
    auto& m = toolbox.multibox;
    if (m.layout_save_timer == nullptr) {
        m.layout_save_timer = new QTimer(&toolbox);
        m.layout_save_timer->setSingleShot(true);
        QObject::connect(m.layout_save_timer, &QTimer::timeout, &toolbox, [target = &toolbox] {
            auto& state = target->multibox;
            if (!state.layout_save_pending) return;
            state.layout_save_pending = false;
            target->seams().save_preview_layouts(*target);
            state.layout_save_timer->start();
        });
    }
    m.layout_save_timer->setInterval(int(toolbox.services().layout_save_interval.count()));
    m.layout_save_timer->start();
}

}  // namespace

std::vector<std::string> demo_client_keys() {
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < demo::kDemoClients.size(); ++i) keys.push_back(demo::demo_key(i));
    return keys;
}

// The inverse of demo_key(). A key that belongs to no demo client gives nullopt.
std::optional<std::size_t> demo_index_of(const std::string& key) {
    for (std::size_t i = 0; i < demo::kDemoClients.size(); ++i) {
        if (demo::demo_key(i) == key) return i;
    }
    return std::nullopt;
}

// Sorts the clients by the user's saved order. A key missing there gets the position order.size(),
// so it goes behind the known ones, and the stable sort keeps such keys in their original
// sequence. With the order B, A and the clients A, C, B, D the positions are 1, 2, 0, 2 and the
// result is B, A, C, D.
std::vector<std::string> listed_clients(const Toolbox& toolbox) {
    const auto& m = toolbox.multibox;
    std::vector<std::string> keys;
    if (m.demo_mode) {
        keys = demo_client_keys();
    } else {
        for (const auto& client : m.clients) keys.push_back(tools::clients::client_key(client));
    }
    const auto& order = m.window_shortcuts.order;
    auto position = [&order](const std::string& key) {
        const auto found = std::find(order.begin(), order.end(), key);
        return std::size_t(found - order.begin());
    };
    std::stable_sort(keys.begin(), keys.end(),
                     [&](const std::string& a, const std::string& b) { return position(a) < position(b); });
    return keys;
}

// The pointer leads into the client list and holds only until that list changes. Demo clients are
// not searched.
const ClientWindow* client_with_key(const Toolbox& toolbox, const std::string& key) {
    for (const auto& client : toolbox.multibox.clients) {
        if (tools::clients::client_key(client) == key) return &client;
    }
    return nullptr;
}

std::string shown_text(const Error& error) { return user_error_text(error).toStdString(); }

namespace {

// The log gets the full error text, the caller an error with the message meant for the user.
Error save_failed(const Error& error) {
    log::warn(kLogTarget, "failed to save window shortcuts", {{"error", error.full_text()}});
    return user_error(kSaveFailed, error);
}

// Decides what a save of `record` writes (ws::plan_window_shortcuts()), and makes `record`
// that. Nothing for a client refresh while the file has not loaded: what it holds is the
// user's, the refresh's record only the defaults and what the refresh added to them.
Result<> plan_save(Toolbox& toolbox, Preferences& record, CommitSource source, std::optional<ws::ShortcutsSave>& save) {
    auto& m = toolbox.multibox;
    if (m.shortcuts_file != settings_file::FileState::Loaded && source == CommitSource::Refresh) {
        log::debug(kLogTarget, "left window shortcuts that did not load as they are");
        // `save` stays empty here. write_save() takes that as success with nothing to write, so
        // the refresh can still register its hotkeys.
        return {};
    }
    auto planned = ws::plan_window_shortcuts(m.shortcuts_path, m.shortcuts_file, m.saved_window_shortcuts, record);
    if (!planned) return fail(save_failed(planned.error()));
    // The caller's record becomes the planned one, so that the hotkeys registered and the record
    // kept as saved match what is written. This copy has to come before the move below.
    record = planned->record;
    save = std::move(*planned);
    return {};
}

Result<> write_save(Toolbox& toolbox, std::optional<ws::ShortcutsSave>& save) {
    if (!save) return {};
    auto& m = toolbox.multibox;
    if (auto written = ws::write_window_shortcuts(m.shortcuts_path, *save, toolbox.clock().now()); !written) {
        return fail(save_failed(written.error()));
    }
    // After a successful write the file matches a known record, so later refresh commits are no
    // longer held back by plan_save().
    m.shortcuts_file = settings_file::FileState::Loaded;
    return {};
}

// A save that read the file again wrote what it holds with the changes: the program runs
// with those settings from now on, its hotkeys and previews included.
void take_saved_file(Toolbox& toolbox, const std::optional<ws::ShortcutsSave>& save) {
    if (!save || !save->save.merged) return;
    auto& m = toolbox.multibox;
    m.window_shortcuts = save->record;
    // The hidden flag exists both in the record and beside it. Both must change together, as the
    // next update copies the outer one over the record's.
    m.previews_hidden = save->record.previews_hidden;
    // Deferred because the callers set saved_window_shortcuts only after this function returns.
    toolbox::defer_toolbox_update(toolbox, [](Toolbox& t) {
        t.seams().refresh_global_hotkeys(t);
        t.seams().open_client_previews(t);
        t.notify();
    });
}

}  // namespace

// Saves the edits that are not bindings. It starts from the saved record and copies the listed
// fields over it, so `next` and `previews` keep their saved state even if the live record differs.
// Returns false when planning, registering or writing failed.
bool update_shortcut_settings(Toolbox& toolbox) {
    auto& m = toolbox.multibox;
    Preferences record = m.saved_window_shortcuts;
    record.options = m.window_shortcuts.options;
    record.order = m.window_shortcuts.order;
    record.notes = m.window_shortcuts.notes;
    record.layouts = m.window_shortcuts.layouts;
    record.allow_drag = m.window_shortcuts.allow_drag;
    record.previews_hidden = m.previews_hidden;
    m.window_shortcuts.previews_hidden = m.previews_hidden;

    std::optional<ws::ShortcutsSave> save;
    Result<> done = plan_save(toolbox, record, CommitSource::User, save);
    // A combination taken by another program is not retried by saves that change no hotkey.
    if (done && !m.recording_shortcut && !same_hotkeys(record, m.saved_window_shortcuts)) {
        // Skipped during a recording, which needs the hotkeys to stay released. Registering comes
        // before the write, so a refused combination leaves the file as it was.
        done = apply_global_hotkeys(toolbox, record);
    }
    if (done) done = write_save(toolbox, save);
    if (done) {
        take_saved_file(toolbox, save);
        m.saved_window_shortcuts = std::move(record);
        m.hotkey_error.reset();
        toolbox.notify();
        return true;
    }

    // Only the notes and the drag settings are rolled back. Order, layouts, the hidden flag and
    // each client's preview switch keep their live values, so a caller that changed one of these
    // must undo it itself if needed.
    m.window_shortcuts.notes = m.saved_window_shortcuts.notes;
    m.window_shortcuts.allow_drag = m.saved_window_shortcuts.allow_drag;
    for (auto& [key, options] : m.window_shortcuts.options) {
        const auto saved = m.saved_window_shortcuts.options.find(key);
        // A client without a saved entry goes back to having no drag setting of its own.
        options.allow_drag = saved == m.saved_window_shortcuts.options.end() ? std::nullopt : saved->second.allow_drag;
    }
    if (!m.recording_shortcut) toolbox.seams().refresh_global_hotkeys(toolbox);
    // Set after the refresh, so that the error kept is the one of the failed save.
    const std::string text = shown_text(done.error());
    m.hotkey_error = text;
    show_error(toolbox, text);
    toolbox.notify();
    return false;
}

// Saves the whole live record, bindings included, and ends any recording. Hotkeys are registered
// before the file is written. If either step fails, the live record returns to the saved one and
// the old hotkeys are registered again.
void commit_shortcut_settings(Toolbox& toolbox, CommitSource source) {
    auto& m = toolbox.multibox;
    m.recording_shortcut.reset();
    Preferences copy = m.window_shortcuts;
    std::optional<ws::ShortcutsSave> save;
    Result<> done = plan_save(toolbox, copy, source, save);
    if (done) done = apply_global_hotkeys(toolbox, copy);
    if (done) done = write_save(toolbox, save);
    if (done) {
        take_saved_file(toolbox, save);
        m.saved_window_shortcuts = copy;
        m.hotkey_error.reset();
        m.refresh_commit_error.reset();
        toolbox.notify();
        return;
    }
    // Every unsaved edit goes, but a moved preview's rectangle is where the preview is:
    // it stays to be written by the next save or at quit.
    auto layouts = std::move(m.window_shortcuts.layouts);
    m.window_shortcuts = m.saved_window_shortcuts;
    m.window_shortcuts.layouts = std::move(layouts);
    // Cleared before the refresh, so that an error found afterwards comes from restoring the old
    // hotkeys. The message then names both failures.
    m.hotkey_error.reset();
    toolbox.seams().refresh_global_hotkeys(toolbox);
    std::string text = shown_text(done.error());
    if (m.hotkey_error) text += "；恢复原快捷键失败 · " + *m.hotkey_error;
    m.hotkey_error = text;
    // The refresh commits again every 2 seconds while its failure lasts: shown once.
    const bool repeated = source == CommitSource::Refresh && m.refresh_commit_error == text;
    // Stored after the comparison above. A successful commit clears it, so the same failure is
    // shown again if it returns later.
    if (source == CommitSource::Refresh) m.refresh_commit_error = text;
    if (!repeated) show_error(toolbox, text);
    toolbox.notify();
}

// Showing also switches on the preview of each listed client that was off. Hiding sets just the
// common flag and leaves the clients' own switches alone.
void set_all_previews(Toolbox& toolbox, bool visible) {
    auto& m = toolbox.multibox;
    if (visible) {
        for (const auto& key : listed_clients(toolbox)) options_entry(m.window_shortcuts, key).preview = true;
    }
    m.previews_hidden = !visible;
    // The windows follow before the save, so they react even when the save fails. The failed save
    // does not turn them back.
    toolbox.seams().open_client_previews(toolbox);
    update_shortcut_settings(toolbox);
}

// Negates the setting in effect for the client and stores the result as its own value, which from
// then on is set explicitly. If the save fails, update_shortcut_settings() restores the drag
// setting.
bool toggle_preview_lock(Toolbox& toolbox, const std::string& key) {
    auto& m = toolbox.multibox;
    const bool current = ws::effective_drag(m.window_shortcuts, key);
    options_entry(m.window_shortcuts, key).allow_drag = !current;
    return update_shortcut_settings(toolbox);
}

// Finds the client behind the window, switches its preview off and lets the common opening code
// close the window. The window thus goes only after the setting was saved.
void close_client_preview(Toolbox& toolbox, QWidget* window) {
    auto& m = toolbox.multibox;
    std::optional<std::string> key;
    if (m.demo_mode) {
        for (const auto& [index, handle] : m.demo_preview_windows) {
            // The null test is needed because the handle of a destroyed window is null too and
            // would equal a null argument.
            if (handle.data() == window && window != nullptr) key = demo::demo_key(index);
        }
    } else {
        for (const auto& [hwnd, handle] : m.preview_windows) {
            if (handle.data() != window || window == nullptr) continue;
            for (const auto& client : m.clients) {
                // A live window is stored under its client's hwnd, while settings use the client
                // key. If the client has left the list there is no key, and the call ends with the
                // log line below.
                if (client.hwnd == hwnd) {
                    key = tools::clients::client_key(client);
                    break;
                }
            }
        }
    }
    if (!key) {
        log::debug(kLogTarget, "preview already closed");
        return;
    }
    auto& options = options_entry(m.window_shortcuts, *key);
    const bool remembered = options.preview;
    options.preview = false;
    if (update_shortcut_settings(toolbox)) {
        toolbox.seams().open_client_previews(toolbox);
    } else {
        // The failed update does not roll back the preview switch, so it is put back here and the
        // preview stays open.
        options_entry(m.window_shortcuts, *key).preview = remembered;
        toolbox.notify();
    }
}

// Releases the hotkeys while a note is typed, then opens the dialog. Once it is open,
// resume_global_hotkeys() has to be called exactly once for this suspension, or the hotkeys stay
// off.
void open_note_editor(Toolbox& toolbox, const std::string& key) {
    auto& m = toolbox.multibox;
    // Raised before applying, because the count is what keeps the hotkeys off.
    ++m.hotkey_suspensions;
    const Preferences saved = m.saved_window_shortcuts;
    if (auto applied = apply_global_hotkeys(toolbox, saved); !applied) {
        // Lowered directly, as resume_global_hotkeys() would try to register again right after the
        // failure.
        --m.hotkey_suspensions;
        toolbox::report_toolbox_error(toolbox, applied.error());
        return;
    }
    const auto note = m.window_shortcuts.notes.find(key);
    const std::string text = note == m.window_shortcuts.notes.end() ? std::string() : note->second;
    if (auto opened = client_preview::open_note_dialog(toolbox, key, text); !opened) {
        resume_global_hotkeys(toolbox);
        toolbox::report_toolbox_error(toolbox, opened.error());
    }
}

void resume_global_hotkeys(Toolbox& toolbox) {
    auto& m = toolbox.multibox;
    if (m.hotkey_suspensions == 0) {
        // A resume without a suspension must not wrap the count and keep every hotkey off.
        log::warn(kLogTarget, "hotkey suspension resumed without one open");
        return;
    }
    // `before` holds the count ahead of the decrement. With two suspensions open, the first resume
    // sees 2 and returns, and the second sees 1 and registers. A running recording keeps the
    // hotkeys released even then.
    const std::uint32_t before = m.hotkey_suspensions--;
    if (before != 1 || m.recording_shortcut) return;
    const Preferences saved = m.saved_window_shortcuts;
    if (auto applied = apply_global_hotkeys(toolbox, saved); !applied) {
        m.hotkey_error = shown_text(applied.error());
        toolbox::report_toolbox_error(toolbox, applied.error());
    }
}

// Expects a text that is already trimmed. An empty one removes the entry, so no empty notes are
// kept. A failed save brings the saved notes back.
bool store_client_note(Toolbox& toolbox, const std::string& key, const std::string& trimmed) {
    auto& notes = toolbox.multibox.window_shortcuts.notes;
    if (trimmed.empty()) {
        notes.erase(key);
    } else {
        notes[key] = trimmed;
    }
    return update_shortcut_settings(toolbox);
}

void update_preview_layout(Toolbox& toolbox, const std::string& key, const PreviewLayout& layout) {
    auto& m = toolbox.multibox;
    if (!ws::layout_in_range(layout)) return;
    auto& layouts = m.window_shortcuts.layouts;
    // A report of the same rectangle causes neither a write nor a new interval.
    if (const auto found = layouts.find(key); found != layouts.end() && found->second == layout) return;
    layouts[key] = layout;
    // A moving preview reports many rectangles: at most one write an interval, the
    // last rectangle when the interval ends.
    if (m.layout_save_timer != nullptr && m.layout_save_timer->isActive()) {
        m.layout_save_pending = true;
        return;
    }
    // The first change after a pause is written at once. The timer then holds back those that
    // follow.
    toolbox.seams().save_preview_layouts(toolbox);
    start_layout_timer(toolbox);
}

// Writes the saved record with just the live rectangles in it, so other unsaved edits do not reach
// the file. A failure is only logged: the live rectangles stay, still differ from the saved ones,
// and the next call tries again.
void save_preview_layouts(Toolbox& toolbox) {
    auto& m = toolbox.multibox;
    // Cleared also for a direct call, so that a running timer does not save the same change once
    // more.
    m.layout_save_pending = false;
    if (m.window_shortcuts.layouts == m.saved_window_shortcuts.layouts) return;
    Preferences copy = m.saved_window_shortcuts;
    copy.layouts = m.window_shortcuts.layouts;
    std::optional<ws::ShortcutsSave> save;
    Result<> done = plan_save(toolbox, copy, CommitSource::User, save);
    if (done) done = write_save(toolbox, save);
    if (!done) {
        log::error(kLogTarget, "failed to save preview layout", {{"error", done.error().full_text()}});
        return;
    }
    take_saved_file(toolbox, save);
    m.saved_window_shortcuts = std::move(copy);
}

// Marks the client as current at once and focuses its window in a job. While a job runs, only the
// latest request is kept: after A, B, C in quick succession, B is overwritten and C follows A.
void focus_client(Toolbox& toolbox, const ClientWindow& client) {
    auto& m = toolbox.multibox;
    m.current_client = client.hwnd;
    toolbox.notify();
    if (m.focus_in_flight) {
        m.pending_focus = client;
        return;
    }
    m.focus_in_flight = true;
    toolbox::run_toolbox_job(
        toolbox,
        [system = toolbox.services().window_system, client] {
            return tools::clients::focus_game_window(*system, client);
        },
        [](Toolbox& t, Result<> result) { apply_focus_result(t, std::move(result)); });
}

void apply_focus_result(Toolbox& toolbox, Result<> result) {
    auto& m = toolbox.multibox;
    m.focus_in_flight = false;
    if (!result) toolbox::report_toolbox_error(toolbox, result.error());
    // Taken out and reset first, because a moved-from optional still counts as filled and the
    // request would run again after the next job. In demo mode the waiting request is dropped.
    auto pending = std::move(m.pending_focus);
    m.pending_focus.reset();
    if (pending && !m.demo_mode) focus_client(toolbox, *pending);
    toolbox.notify();
}

// Keeps the sequence of `keys` and skips those without an open window. A closed window leaves a
// null handle and is skipped too. The raw pointers are valid only as long as the windows exist.
std::vector<std::pair<std::string, QWidget*>> listed_preview_windows(const Toolbox& toolbox,
                                                                     const std::vector<std::string>& keys) {
    const auto& m = toolbox.multibox;
    std::vector<std::pair<std::string, QWidget*>> out;
    for (const auto& key : keys) {
        if (m.demo_mode) {
            const auto index = demo_index_of(key);
            if (!index) continue;
            const auto found = m.demo_preview_windows.find(*index);
            if (found != m.demo_preview_windows.end() && found->second) out.emplace_back(key, found->second.data());
        } else {
            const ClientWindow* client = client_with_key(toolbox, key);
            if (client == nullptr) continue;
            const auto found = m.preview_windows.find(client->hwnd);
            if (found != m.preview_windows.end() && found->second) out.emplace_back(key, found->second.data());
        }
    }
    return out;
}

std::vector<PreviewRect> read_preview_rects(const std::vector<std::pair<std::string, QWidget*>>& windows) {
    std::vector<PreviewRect> out;
    for (const auto& [key, window] : windows) {
        auto bounds = window_screen_bounds(WindowHandle(window));
        // Skips a window whose bounds could not be read or that has none. The result can be
        // shorter than the input, so each entry carries its own key and window.
        if (!bounds || !*bounds) continue;
        out.push_back({key, window, **bounds});
    }
    return out;
}

}  // namespace tavrik::ui::toolbox_shortcuts
