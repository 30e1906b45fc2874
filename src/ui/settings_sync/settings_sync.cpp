/*
 * Keeps the selection, the loaded characters and the undo record, and runs loading, copying and
 * undoing as pool jobs. Each operation sets in_flight_, hands its job copies of the values it
 * needs, and ends in a finish step that clears in_flight_ and stores the outcome. in_flight_ is
 * what keeps two operations from overlapping, so every path through a finish step has to reset it.
 * Changes reach the page through notify(), and a successful copy leaves the record that
 * start_undo() works from.
 */
#include "ui/settings_sync/settings_sync.h"

#include <QTimer>
#include <algorithm>

#include "core/jobs.h"
#include "platform/platform.h"
#include "tools/profiles/settings_root.h"

namespace tavrik::ui::settings_sync {

namespace pg = tools::profile_groups;
namespace pf = tools::profiles;
using reference_dialog::DialogKind;

namespace {}  // namespace

SyncServices SyncServices::system() {
    SyncServices services;
    services.files = &pf::real_file_system();
    services.processes = platform::process_list();
    // The game folders are asked for at each call, so a later load works with what the platform
    // layer reports then.
    services.settings_root = [] { return pf::find_settings_root(*platform::game_folders()); };
    services.search_note = [](const std::optional<std::filesystem::path>& root) {
        return pf::settings_search_note(*platform::game_folders(), root);
    };
    services.names = pf::NamesApi{std::string(pf::game_api_base_url()), {}, std::chrono::seconds(20)};
    services.cache = &pf::character_name_cache();
    services.pool = QThreadPool::globalInstance();
    return services;
}

SettingsSync::SettingsSync(RoleSelectState* source_select, reference_dialog::DialogState* dialog, SyncServices services,
                           QObject* parent)
    : QObject(parent), source_select_(source_select), dialog_(dialog), services_(std::move(services)) {
    // Services without a pool get the global one, so run_job() has a pool to work with.
    if (!services_.pool) services_.pool = QThreadPool::globalInstance();
}

template <typename Job, typename Finish>
void SettingsSync::spawn_sync_job(Job job, Finish finish) {
    run_job(services_.pool, this, std::move(job),
            [finish = std::move(finish)](auto result) mutable { finish(std::move(result)); });
}

void SettingsSync::notify() {
    if (notify_pending_) return;
    notify_pending_ = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the signal, so that a change made by a slot during it schedules another
        // pass. Three notify() calls in one handler give one changed.
        notify_pending_ = false;
        emit changed();
    });
}

void SettingsSync::show(const char* title, const QString& body, DialogKind kind) {
    if (dialog_) dialog_->show_dialog(QString::fromUtf8(title), body, kind);
}

QString SettingsSync::search_note() const {
    return services_.search_note ? qstr(services_.search_note(root_)) : QString();
}

// The pointers lead into characters_ and hold only until the next successful load refills it.
std::vector<const pf::ProfileEntry*> SettingsSync::candidates() const {
    std::vector<const pf::ProfileEntry*> out;
    for (const auto& c : characters_) {
        if (c.key != source_) out.push_back(&c);
    }
    return out;
}

bool SettingsSync::same_folders() const {
    if (characters_.empty()) return true;
    const auto& first = characters_.front();
    return std::all_of(characters_.begin(), characters_.end(), [&](const pf::ProfileEntry& c) {
        return c.server_folder == first.server_folder && c.settings_folder == first.settings_folder;
    });
}

bool SettingsSync::can_copy() const {
    // A running operation is not considered here; the page tests that separately.
    return root_ && !source_.empty() && !targets_.empty() &&
           std::any_of(options_.begin(), options_.end(), [](bool on) { return on; });
}

void SettingsSync::refresh_characters() {
    if (in_flight_) return;
    in_flight_ = SyncOperation::Loading;
    load_error_.reset();
    notify();
    // Runs on a pool thread, so it works on its own copy of the services and leaves the members
    // alone.
    auto job = [services = services_]() -> Result<pf::ProfileScan> {
        const auto root = services.settings_root ? services.settings_root() : std::nullopt;
        return pf::load_characters(*services.files, root, services.names, *services.cache);
    };
    spawn_sync_job(std::move(job), [this](Result<pf::ProfileScan> result) { finish_load(result); });
}

void SettingsSync::finish_load(const Result<pf::ProfileScan>& result) {
    in_flight_.reset();
    // A failed load keeps the previous characters, root and selection and only sets the error
    // text.
    if (!result) {
        load_error_ = qstr(result.error().message());
        notify();
        return;
    }
    const auto& scan = *result;
    // Two absent roots count as the same. With a different root the old selection is dropped, so
    // that an equal key under the new root is not chosen unasked.
    const bool same_root = root_.has_value() == scan.root.has_value() && (!root_ || pf::same_path(*root_, *scan.root));
    if (!same_root) {
        source_.clear();
        targets_.clear();
    }
    root_ = scan.root;
    // Characters with a known name, and those whose name could not be asked for (shown by id).
    characters_.clear();
    for (const auto& entry : scan.entries) {
        // An entry with id 123 and display name 123 is kept only when name_failed is set.
        if (entry.kind == "char" && (entry.display_name != entry.id || entry.name_failed)) characters_.push_back(entry);
    }
    // The list is still usable here; load_error_ then carries a note shown beside it.
    if (scan.names_failed) load_error_ = QString::fromUtf8(pf::kNamesFailedNote.data(), pf::kNamesFailedNote.size());
    const auto listed = [&](const std::string& key) {
        return std::any_of(characters_.begin(), characters_.end(), [&](const auto& c) { return c.key == key; });
    };
    // The source is settled before the targets are pruned, because it may take over one of them:
    // with source A gone and B and C listed, B becomes the source and targets {B, C} shrink to
    // {C}.
    if (!listed(source_)) source_ = characters_.empty() ? std::string() : characters_.front().key;
    for (auto it = targets_.begin(); it != targets_.end();) {
        it = (*it == source_ || !listed(*it)) ? targets_.erase(it) : std::next(it);
    }
    notify();
}

void SettingsSync::start_copy() {
    if (in_flight_ || !root_) {
        notify();
        return;
    }
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < SYNC_OPTIONS.size(); ++i) {
        if (options_[i]) keys.emplace_back(SYNC_OPTIONS[i].key);
    }
    if (keys.empty() || targets_.empty()) {
        show(kCopyRefusedTitle, QString::fromUtf8(kCopyRefusedBody), DialogKind::Info);
        notify();
        return;
    }
    in_flight_ = SyncOperation::Copying;
    // One vector, in the set's sorted order, goes to both the job and finish_copy(), which pairs
    // targets with backups by index.
    std::vector<std::string> targets(targets_.begin(), targets_.end());
    auto job = [services = services_, root = *root_, source = source_, targets, keys]() -> Result<pg::CopyJobResult> {
        return pg::copy_selected_categories(*services.files, *services.processes, root, source, targets, keys);
    };
    spawn_sync_job(std::move(job), [this, root = *root_, targets](Result<pg::CopyJobResult> result) {
        // An error becomes a failed result with its message and no backups, so finish_copy() has a
        // single failure path.
        finish_copy(root, targets, result ? *result : pg::CopyJobResult{false, result.error().message(), {}});
    });
    notify();
}

void SettingsSync::finish_copy(const std::filesystem::path& root, const std::vector<std::string>& targets,
                               const pg::CopyJobResult& result) {
    in_flight_.reset();
    if (!result.ok) {
        show("复制失败", qstr(result.text), DialogKind::Error);
    } else {
        show("复制完成", qstr(result.text), DialogKind::Success);
        // A failed copy leaves the earlier record in place. Pairing stops at the shorter list, so
        // a target without a backup is not recorded.
        LastCopy record{root, {}};
        for (std::size_t i = 0; i < targets.size() && i < result.backups.size(); ++i) {
            record.targets.push_back({targets[i], result.backups[i]});
        }
        last_copy_ = std::move(record);
    }
    notify();
}

void SettingsSync::start_undo() {
    if (in_flight_ || !last_copy_) {
        notify();
        return;
    }
    in_flight_ = SyncOperation::Undoing;
    // The job takes a copy; last_copy_ itself stays until finish_undo() knows how far the undo
    // got.
    auto job = [services = services_, record = *last_copy_]() -> Result<pg::UndoJobResult> {
        return pg::undo_last_copy(*services.files, *services.processes, record.root, record.targets);
    };
    spawn_sync_job(std::move(job), [this](Result<pg::UndoJobResult> result) {
        finish_undo(result ? *result : pg::UndoJobResult{false, result.error().message(), 0});
    });
    notify();
}

void SettingsSync::finish_undo(const pg::UndoJobResult& result) {
    in_flight_.reset();
    if (!result.ok) {
        show("撤销失败", qstr(result.text), DialogKind::Error);
        // Only the targets not yet restored stay in the record: a retry never writes the
        // copy's bytes back over a restored target.
        if (last_copy_) {
            auto& targets = last_copy_->targets;
            // restored counts from the front of the record: with three targets and two restored,
            // only the third stays. The min() keeps the erase within the list.
            targets.erase(targets.begin(),
                          targets.begin() + static_cast<long>(std::min(result.restored, targets.size())));
        }
    } else {
        show("撤销完成", qstr(result.text), DialogKind::Success);
        last_copy_.reset();
    }
    notify();
}

void SettingsSync::toggle_all_targets() {
    std::set<std::string> all;
    for (const auto* c : candidates()) all.insert(c->key);
    // Clears only when every candidate is already chosen; with one missing, all are chosen.
    // Without candidates the test holds and the targets become empty.
    const bool every = std::all_of(all.begin(), all.end(), [&](const auto& key) { return targets_.contains(key); });
    targets_ = every ? std::set<std::string>() : std::move(all);
    notify();
}

void SettingsSync::set_target_selected(const std::string& key, bool on) {
    if (on) {
        targets_.insert(key);
    } else {
        targets_.erase(key);
    }
    notify();
}

void SettingsSync::set_sync_option(std::size_t index, bool on) {
    // An index past the options changes nothing.
    if (index < options_.size()) options_[index] = on;
    notify();
}

void SettingsSync::on_sync_source_selected(const std::optional<QString>& value) {
    // A cleared choice leaves the source as it was.
    if (!value) return;
    source_ = value->toStdString();
    // The new source may have been a target; removing it keeps the settings from being copied onto
    // their own character.
    targets_.erase(source_);
    notify();
}

}  // namespace tavrik::ui::settings_sync
