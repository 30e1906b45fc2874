#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/process_list.h"
#include "tools/profile_groups/sync_jobs.h"
#include "tools/profiles/characters.h"
#include "tools/profiles/file_system.h"
#include "ui/kit/reference_dialog.h"
#include "ui/settings_sync/role_option.h"

// The settings-sync page's state and everything that changes it: loading the characters,
// copying the chosen setting groups to the chosen characters, undoing the last copy (one at a
// time), and the selection actions behind the page's controls. Testable without a display.
namespace tavrik::ui::settings_sync {

inline QString qstr(const std::string& text) { return QString::fromStdString(text); }

enum class SyncOperation { Loading, Copying, Undoing };

// The six sync options, in page order: the key handed to the copy and the row's label.
struct SyncOption {
    std::string_view key;
    const char* label;
};
inline constexpr std::array<SyncOption, 6> SYNC_OPTIONS = {{
    {"overview", "概览配置"},
    {"windows", "窗口布局"},
    {"shortcuts", "快捷键"},
    {"chat", "聊天频道"},
    {"market", "市场筛选"},
    {"audio", "音频与图像"},
}};

// The undo record of the last successful copy: its settings root and, per target in the copy's
// order, the backup that copy made of it.
struct LastCopy {
    std::filesystem::path root;
    std::vector<tools::profile_groups::UndoTarget> targets;

    bool operator==(const LastCopy&) const = default;
};

// What the page works with; tests give their own.
struct SyncServices {
    tools::profiles::FileSystem* files = nullptr;
    std::shared_ptr<platform::ProcessList> processes;
    // Finds the settings root (runs inside the load job).
    std::function<std::optional<std::filesystem::path>()> settings_root;
    // Where the settings were looked for and how to point elsewhere, shown beneath
    // "未找到角色配置" (the loaded root, if any, is given); none when empty.
    std::function<std::string(const std::optional<std::filesystem::path>& root)> search_note;
    tools::profiles::NamesApi names;
    tools::profiles::CharacterNameCache* cache = nullptr;
    QThreadPool* pool = nullptr;

    // The machine's: its file system and process list, the game-folders layer, the build's
    // web API address, the process's name cache and the global thread pool.
    static SyncServices system();
};

// Dialog texts.
inline constexpr const char* kCopyRefusedTitle = "无法复制配置";
inline constexpr const char* kCopyRefusedBody = "请选择目标角色和同步项目。";

class SettingsSync final : public QObject {
    Q_OBJECT
public:
    SettingsSync(RoleSelectState* source_select, reference_dialog::DialogState* dialog, SyncServices services,
                 QObject* parent = nullptr);

    // --- state (read by the page)
    const std::vector<tools::profiles::ProfileEntry>& characters() const { return characters_; }
    const std::string& source() const { return source_; }
    const std::vector<std::string>& source_keys() const { return source_keys_; }
    void set_source_keys(std::vector<std::string> keys) { source_keys_ = std::move(keys); }
    const std::optional<std::filesystem::path>& root() const { return root_; }
    const std::optional<QString>& load_error() const { return load_error_; }
    const std::optional<LastCopy>& last_copy() const { return last_copy_; }
    const std::set<std::string>& targets() const { return targets_; }
    const std::array<bool, 6>& options() const { return options_; }
    const std::optional<SyncOperation>& in_flight() const { return in_flight_; }
    RoleSelectState* source_select() const { return source_select_; }
    // The note beneath "未找到角色配置" for the current root; empty when there is none.
    QString search_note() const;

    // --- what the page derives
    // The listed characters other than the source.
    std::vector<const tools::profiles::ProfileEntry*> candidates() const;
    // Every listed character has the first one's server and settings folder.
    bool same_folders() const;
    // root present, a source, a target and an option.
    bool can_copy() const;

    // --- actions
    void refresh_characters();
    void start_copy();
    void start_undo();
    void toggle_all_targets();
    void set_target_selected(const std::string& key, bool on);
    void set_sync_option(std::size_t index, bool on);
    void on_sync_source_selected(const std::optional<QString>& value);

    // --- finishing steps of the jobs
    void finish_load(const Result<tools::profiles::ProfileScan>& result);
    void finish_copy(const std::filesystem::path& root, const std::vector<std::string>& targets,
                     const tools::profile_groups::CopyJobResult& result);
    void finish_undo(const tools::profile_groups::UndoJobResult& result);

signals:
    // The state changed: the page draws again (one coalesced signal per pass of the event loop).
    void changed();

private:
    void notify();
    void show(const char* title, const QString& body, reference_dialog::DialogKind kind);
    // Runs the job on the pool and the finishing step on this thread while the view exists.
    template <typename Job, typename Finish>
    void spawn_sync_job(Job job, Finish finish);

    QPointer<RoleSelectState> source_select_;
    QPointer<reference_dialog::DialogState> dialog_;
    SyncServices services_;

    std::vector<tools::profiles::ProfileEntry> characters_;
    std::string source_;
    std::vector<std::string> source_keys_;
    std::optional<std::filesystem::path> root_;
    std::optional<QString> load_error_;
    std::optional<LastCopy> last_copy_;
    std::set<std::string> targets_;
    std::array<bool, 6> options_ = {true, true, true, true, true, true};
    std::optional<SyncOperation> in_flight_;
    bool notify_pending_ = false;
};

}  // namespace tavrik::ui::settings_sync
