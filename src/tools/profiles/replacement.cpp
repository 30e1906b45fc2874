/*
 * Swaps the contents of several files as one transaction and undoes earlier swaps when a later
 * step fails. Each target is first read into a snapshot while sizes are summed against the
 * operation's limit; then new contents are staged beside every target, every target is backed up,
 * and the staged files are renamed into place one by one. Targets, snapshots, contents and staged
 * paths are parallel lists joined by index. Staging and backups must be complete before the first
 * rename, because until then a failure needs no rollback.
 */
#include "tools/profiles/replacement.h"

#include <cstdio>

#include "core/uuid.h"
#include "tools/profiles/backups.h"
#include "tools/profiles/settings_root.h"

namespace tavrik::tools::profiles {

namespace {


// One target replaced in the commit: its index and the state it is expected to have now.
struct Applied {
    std::size_t index;
    // Starts as the staged file's state and becomes the target's own once the new contents are
    // seen there; the rollback writes over a target only while it still matches this.
    ProfileSnapshot snapshot;
};

class Transaction {
public:
    // Keeps references only, so the arguments must outlive the object. Snapshots and contents are
    // read at each target's index and need an entry for every target.
    Transaction(FileSystem& fs, const fs::path& root, const std::optional<SourceRef>& source,
                const std::vector<Profile>& targets, const std::vector<ProfileSnapshot>& snapshots,
                const std::vector<std::string>& contents)
        : fs_(fs), root_(root), source_(source), targets_(targets), snapshots_(snapshots), contents_(contents) {}

    // A staged file that was renamed no longer exists under its old name, so a failed removal is
    // expected here and ignored.
    ~Transaction() {
        // Every way out, success included, removes the staged files that are still there.
        for (const auto& path : staged_) (void)fs_.remove(path);
    }
    // A copy would remove the same staged files when destroyed, even while the other object still
    // needs them.
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    Result<ReplaceOutcome> run();

private:
    Result<> stage_all();
    Result<> back_up_all(std::vector<fs::path>& backups);
    Result<> commit();
    Result<> check_source();
    // The rollback failures, each "path: full text".
    std::vector<std::string> roll_back();
    Result<> restore_preflight(const Applied& record);

    FileSystem& fs_;
    const fs::path& root_;
    const std::optional<SourceRef>& source_;
    const std::vector<Profile>& targets_;
    const std::vector<ProfileSnapshot>& snapshots_;
    const std::vector<std::string>& contents_;
    std::vector<fs::path> staged_;
    // In commit order. An entry is added just before its rename, so it does not prove that the
    // target changed.
    std::vector<Applied> applied_;
};

// Stops at the first failure: files staged so far are in staged_ for the destructor, and
// stage_replacement() removes the one that failed.
Result<> Transaction::stage_all() {
    for (std::size_t i = 0; i < targets_.size(); ++i) {
        auto staged = stage_replacement(fs_, root_, targets_[i].path, contents_[i], snapshots_[i].attributes);
        if (!staged) return fail(staged.error());
        staged_.push_back(*staged);
    }
    return {};
}

// Checks each target right before its backup, so that the backup is taken from the state in the
// snapshot. The list is filled as it goes, and backups already made stay on disk when a later one
// fails.
Result<> Transaction::back_up_all(std::vector<fs::path>& backups) {
    for (std::size_t i = 0; i < targets_.size(); ++i) {
        if (auto same = ensure_unchanged(fs_, root_, targets_[i].path, snapshots_[i]); !same) return same;
        auto backup = create_backup(fs_, root_, targets_[i], snapshots_[i]);
        if (!backup) return fail(backup.error());
        backups.push_back(*backup);
    }
    // Making the later backups takes time, so a target checked early may have changed since; all
    // are checked again before the first rename.
    for (std::size_t i = 0; i < targets_.size(); ++i) {
        if (auto same = ensure_unchanged(fs_, root_, targets_[i].path, snapshots_[i]); !same) return same;
    }
    return {};
}

Result<> Transaction::check_source() {
    if (!source_) return {};
    return ensure_unchanged(fs_, root_, source_->profile.path, source_->snapshot);
}

// Goes target by target and stops at the first failure, leaving applied_ to tell roll_back() which
// targets to look at.
Result<> Transaction::commit() {
    for (std::size_t i = 0; i < targets_.size(); ++i) {
        const fs::path& target = targets_[i].path;
        if (auto same = check_source(); !same) return same;
        if (auto same = ensure_unchanged(fs_, root_, target, snapshots_[i]); !same) return same;
        if (auto info = inspect_under_root(fs_, root_, staged_[i]); !info) return fail(info.error());
        // The staged file is read back so that only the requested bytes can be renamed over the
        // target; its snapshot also becomes the first expected state.
        auto staged = read_profile(fs_, root_, staged_[i]);
        if (!staged) return fail(staged.error());
        if (staged->contents != contents_[i]) return fail("Staged replacement changed");
        // Recorded before the rename because replace_file() can fail after the rename itself
        // succeeded, when the folder flush fails; the rollback must know of that target too.
        applied_.push_back(Applied{i, std::move(*staged)});
        auto replaced = replace_file(fs_, staged_[i], target);
        // Renaming can move the status-change time, which stands in for the birth time on some
        // file systems, so the expected state is taken afresh from the target. If the old contents
        // are still there, the staged state is kept.
        if (auto now = read_profile(fs_, root_, target); now && now->contents == contents_[i]) {
            applied_.back().snapshot = std::move(*now);
        }
        if (!replaced) return replaced;
        if (auto same = ensure_unchanged(fs_, root_, target, applied_.back().snapshot); !same) return same;
    }
    // Earlier targets may have changed while later ones were renamed, so success needs the source
    // and every replaced target to match once more.
    if (auto same = check_source(); !same) return same;
    for (const auto& record : applied_) {
        if (auto same = ensure_unchanged(fs_, root_, targets_[record.index].path, record.snapshot); !same) return same;
    }
    return {};
}

// Puts the old contents and permission bits back by the same stage-and-rename path, so the target
// is never half written.
Result<> Transaction::restore_preflight(const Applied& record) {
    const fs::path& target = targets_[record.index].path;
    const ProfileSnapshot& preflight = snapshots_[record.index];
    auto staged = stage_replacement(fs_, root_, target, preflight.contents, preflight.attributes);
    if (!staged) return fail(staged.error());
    auto result = [&]() -> Result<> {
        // Checked again after staging, immediately before the rename, to keep the time in which
        // another program's change could be lost short.
        if (auto same = ensure_unchanged(fs_, root_, target, record.snapshot); !same) return same;
        if (auto replaced = replace_file(fs_, *staged, target); !replaced) return replaced;
        auto now = read_profile(fs_, root_, target);
        if (!now) return fail(now.error());
        // Only the contents are compared: the restored file is a new one, so its times differ from
        // the snapshot's.
        if (now->contents != preflight.contents) return fail("Rollback verification failed");
        return {};
    }();
    if (!result) (void)fs_.remove(*staged);
    return result;
}

// Works from the last replaced target to the first and carries on after a failure, so one target
// that cannot be restored does not keep the others from being restored.
std::vector<std::string> Transaction::roll_back() {
    std::vector<std::string> failures;
    for (auto it = applied_.rbegin(); it != applied_.rend(); ++it) {
        const fs::path& target = targets_[it->index].path;
        // Never changed: nothing to undo.
        if (ensure_unchanged(fs_, root_, target, snapshots_[it->index])) continue;
        // Changed by somebody else since: never written over.
        if (auto ours = ensure_unchanged(fs_, root_, target, it->snapshot); !ours) {
            failures.push_back(target.string() + ": " + ours.error().full_text());
            continue;
        }
        if (auto restored = restore_preflight(*it); !restored) {
            failures.push_back(target.string() + ": " + restored.error().full_text());
        }
    }
    return failures;
}

// Errors from staging and backups are returned as they are, since no target has been touched; only
// a failed commit() leads to the rollback and the long message.
Result<ReplaceOutcome> Transaction::run() {
    if (auto staged = stage_all(); !staged) return fail(staged.error());
    ReplaceOutcome outcome;
    if (auto backed = back_up_all(outcome.backups); !backed) return fail(backed.error());
    auto committed = commit();
    if (committed) {
        outcome.replaced = targets_.size();
        return outcome;
    }
    const auto failures = roll_back();
    std::string message = "Copy aborted: " + committed.error().full_text() + "; rollback failures: ";
    if (failures.empty()) {
        message += "none";
    } else {
        for (std::size_t i = 0; i < failures.size(); ++i) message += (i ? "; " : "") + failures[i];
    }
    message += "; backups preserved: [";
    for (std::size_t i = 0; i < outcome.backups.size(); ++i) {
        message += (i ? ", " : "") + quoted_path(outcome.backups[i]);
    }
    message += "]";
    return fail(std::move(message));
}

}  // namespace

// Works byte by byte: UTF-8 sequences pass through unchanged, while control bytes are escaped so
// that the message stays on one line.
std::string quoted_path(const fs::path& path) {
    std::string out = "\"";
    for (const char c : path.native()) {
        // Where char is signed, bytes from 0x80 up would be negative and be taken for control
        // characters below.
        const auto u = static_cast<unsigned char>(c);
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (u < 0x20 || u == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u{%x}", u);
            out += buf;
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

// On failure nothing stays behind under the staged name, as far as the removal succeeds; on
// success the caller owns the file and must rename or remove it.
Result<fs::path> stage_replacement(FileSystem& fs, const fs::path& root, const fs::path& target,
                                   std::string_view contents, std::uint32_t attributes) {
    if (!has_parent(target)) return fail("Profile has no parent");
    const fs::path parent = target.parent_path();
    auto info = inspect_under_root(fs, root, parent);
    if (!info) return fail(info.error());
    if (!info->is_dir() || info->is_symlink()) return fail("Invalid target parent");

    // In the target's own folder, so that the rename stays within one file system, which an atomic
    // rename needs.
    const fs::path staged = parent / (".tavrik-" + new_uuid_v4() + ".pending");
    auto created = fs.create(staged);
    if (!created) return fail(Error("Cannot reserve atomic replacement").caused_by(created.error()));
    const int fd = *created;
    // The lambda gathers the first failure without leaving the function, so the descriptor is
    // closed on every path. The sync comes last to cover both the bytes and the mode.
    auto written = [&]() -> Result<> {
        if (auto w = write_all(fs, fd, contents); !w) return w;
        if (auto m = fs.set_mode(fd, attributes); !m) return m;
        return fs.sync(fd);
    }();
    auto closed = fs.close(fd);
    // A close error counts only when writing succeeded; otherwise the earlier error is the one
    // reported.
    if (written && !closed) written = fail(closed.error());
    if (!written) {
        (void)fs.remove(staged);
        return fail(written.error());
    }
    return staged;
}

// Both paths are checked before anything is changed. An error does not mean that the target is
// untouched: the folder flush comes after the rename.
Result<> replace_file(FileSystem& fs, const fs::path& staged, const fs::path& target) {
    auto from = to_wide_path(staged.native());
    if (!from) return fail(from.error());
    auto to = to_wide_path(target.native());
    if (!to) return fail(to.error());
    if (auto renamed = fs.rename(*from, *to); !renamed) {
        return fail("Atomic replacement failed: " + renamed.error().full_text());
    }
    // The new entry is durable before anything relies on it.
    if (auto synced = fs.sync_dir(target.parent_path()); !synced) {
        return fail("Atomic replacement failed: " + synced.error().full_text());
    }
    return {};
}

// The running sum is handed back through `total`, so that the new contents can be added to it
// afterwards. The sum is checked after each file, which bounds how much is held in memory.
Result<std::vector<ProfileSnapshot>> preflight_targets(FileSystem& fs, const fs::path& root,
                                                       const std::vector<Profile>& targets, std::uint64_t start_bytes,
                                                       std::uint64_t& total) {
    total = start_bytes;
    if (total > MAX_OPERATION_BYTES) return fail("Operation exceeds total size limit");
    std::vector<ProfileSnapshot> snapshots;
    snapshots.reserve(targets.size());
    for (const auto& target : targets) {
        auto snapshot = read_profile(fs, root, target.path);
        if (!snapshot) return fail(snapshot.error());
        if (snapshot->read_only()) return fail("Target is read-only");
        total += snapshot->size;
        if (total > MAX_OPERATION_BYTES) return fail("Operation exceeds total size limit");
        snapshots.push_back(std::move(*snapshot));
    }
    return snapshots;
}

// A length or total exactly at its limit passes. The total has already grown when the second check
// fails, so it is not to be used after an error.
Result<> add_new_contents(std::uint64_t& total, std::size_t length) {
    if (length > MAX_PROFILE_BYTES) return fail("Profile exceeds size limit");
    total += length;
    if (total > MAX_OPERATION_BYTES) return fail("Operation exceeds total size limit");
    return {};
}

Result<ReplaceOutcome> commit_replacements(FileSystem& fs, const fs::path& root, const std::optional<SourceRef>& source,
                                           const std::vector<Profile>& targets,
                                           const std::vector<ProfileSnapshot>& snapshots,
                                           const std::vector<std::string>& contents) {
    Transaction transaction(fs, root, source, targets, snapshots, contents);
    return transaction.run();
}

// With a source of 1000 bytes, targets of 300 and 200 and new contents of 1100 and 1050, the total
// goes 1000, 1300, 1500, 2600, 3650.
Result<ReplaceOutcome> replace_profiles(FileSystem& fs, const fs::path& root, const std::optional<SourceRef>& source,
                                        const std::vector<Profile>& targets, const std::vector<std::string>& contents) {
    std::uint64_t start = 0;
    if (source) {
        start = source->snapshot.size;
    } else {
        // Without a source the new contents take its place in the sum, and are then added again
        // below as the bytes to write.
        for (const auto& c : contents) start += c.size();
    }
    std::uint64_t total = 0;
    auto snapshots = preflight_targets(fs, root, targets, start, total);
    if (!snapshots) return fail(snapshots.error());
    for (const auto& c : contents) {
        if (auto added = add_new_contents(total, c.size()); !added) return fail(added.error());
    }
    return commit_replacements(fs, root, source, targets, *snapshots, contents);
}

}  // namespace tavrik::tools::profiles
