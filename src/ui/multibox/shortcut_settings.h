#pragma once

#include <QRectF>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "tools/window_shortcuts/shortcut_types.h"
#include "ui/toolbox/toolbox.h"

// The Toolbox's operations on the window-shortcut settings: the client keys in cycle
// order, the two ways of saving (everything but hotkeys, or everything), showing or
// hiding all previews, locking and closing one, the note editor with its hotkey
// suspension, preview rectangles, and bringing one client at a time to the front.
namespace tavrik::ui::toolbox_shortcuts {

using toolbox::Toolbox;
using tools::clients::ClientWindow;
using tools::window_shortcuts::Preferences;
using tools::window_shortcuts::PreviewLayout;

inline constexpr const char* kLogTarget = "tavrik::ui::toolbox::shortcuts";

// The six demo clients' keys ("EVE - <name>") in table order.
std::vector<std::string> demo_client_keys();
// The index of the demo client whose key this is.
std::optional<std::size_t> demo_index_of(const std::string& key);

// In demo mode the demo keys, else each listed client's key; sorted stably by `order`.
std::vector<std::string> listed_clients(const Toolbox& toolbox);
// The first listed client with this key.
const ClientWindow* client_with_key(const Toolbox& toolbox, const std::string& key);

// What users read of a failure: its Chinese messages and the short phrase of its cause
// (ui/kit/user_error.h). Whoever saw the failure logs its full text.
std::string shown_text(const Error& error);

// Shown when the shortcuts file cannot be written; the cause's phrase follows.
inline constexpr const char* kSaveFailed = "无法保存快捷键设置";

// Who asks for a commit: a client refresh shows a failure only when its text differs
// from that of the refresh's last failed commit.
enum class CommitSource { User, Refresh };

// Every save below writes the shortcuts file as MultiboxState::shortcuts_file says: a file
// that did not load at start is left alone by a client refresh, and read again by the first
// save of a change of the user's, which writes the change into what it holds (the program
// then runs with that), sets it aside first when it still does not parse, and fails while
// it cannot be read. A failure is kSaveFailed over the file system's error, which is logged.

// Saves everything but the hotkeys; re-registers only when the collected hotkeys
// change. True when saved; a failure is shown and the drag and note edits are put back.
bool update_shortcut_settings(Toolbox& toolbox);

// Registers and saves the edited settings whole; a failure drops every unsaved edit.
// Ends any recording.
void commit_shortcut_settings(Toolbox& toolbox, CommitSource source = CommitSource::User);

void set_all_previews(Toolbox& toolbox, bool visible);
bool toggle_preview_lock(Toolbox& toolbox, const std::string& key);
// Turns the preview option of the window's client off and closes the window.
void close_client_preview(Toolbox& toolbox, QWidget* window);

// Suspends the hotkeys and opens the note dialog in the main window.
void open_note_editor(Toolbox& toolbox, const std::string& key);
// Ends one suspension; the last one registers the saved hotkeys again.
void resume_global_hotkeys(Toolbox& toolbox);
// Stores or (for blank text) removes a note and saves; true when saved.
bool store_client_note(Toolbox& toolbox, const std::string& key, const std::string& trimmed);

// A preview's new rectangle: kept when 180..960 x 60..720 and finite, saved at once when
// no save happened within the last interval, else when the interval ends.
void update_preview_layout(Toolbox& toolbox, const std::string& key, const PreviewLayout& layout);
// Writes the layouts now when they differ from the saved ones (quit, arrangement).
void save_preview_layouts(Toolbox& toolbox);

// Brings a client to the front: at most one focus job at a time, the last request
// waiting behind it.
void focus_client(Toolbox& toolbox, const ClientWindow& client);
void apply_focus_result(Toolbox& toolbox, Result<> result);

// The open preview windows of the listed keys, in that order.
std::vector<std::pair<std::string, QWidget*>> listed_preview_windows(const Toolbox& toolbox,
                                                                     const std::vector<std::string>& keys);
struct PreviewRect {
    std::string key;
    QWidget* window = nullptr;
    QRectF rect;  // logical pixels
};
// Their rectangles; minimised and vanished windows are skipped.
std::vector<PreviewRect> read_preview_rects(const std::vector<std::pair<std::string, QWidget*>>& windows);

}  // namespace tavrik::ui::toolbox_shortcuts
