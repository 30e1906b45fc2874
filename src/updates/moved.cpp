/*
 * Recognises a version that waits for its health run when its folder turns up under a new path,
 * and moves or duplicates the bookkeeping to match. find_unchecked_elsewhere() only reads and
 * describes the source; adopt_unchecked() acts on that description, and note_checked_copy() later
 * uses the same one to report a copy's success. The installation uuid ties mark, record and side
 * folders together. Steps are ordered so that an interrupted take-over still leaves a mark, and
 * clear_taken_over_marks() and take_over_record() finish what was left over.
 */
#include "updates/moved.h"

#include <algorithm>

#include "core/log.h"
#include "core/uuid.h"
#include "updates/constants.h"
#include "updates/disk.h"
#include "updates/folders.h"
#include "updates/install.h"
#include "updates/journal.h"
#include "updates/path_text.h"

namespace tavrik::updates {

namespace fs = std::filesystem;

namespace {

// Whether the folder a mark or the record names is still there (whatever it holds now: a folder
// that is there keeps its own installation).
Result<bool> still_there(const fs::path& folder) {
    auto there = disk::look(folder);
    if (!there) return fail(disk::step_failed("无法读取原安装目录 " + shown_path(folder), there.error()));
    return *there != disk::Kind::Absent;
}

// By the record alone, when it names another folder whose installation has no mark.
Result<UncheckedElsewhere> recorded_elsewhere(const fs::path& install, const fs::path& updates_dir,
                                              const std::vector<MarkRead>& marks, const ManifestIdentity& identity) {
    // The weaker fallback: it matches by version number, so it runs only after no mark matched by
    // manifest.
    UncheckedElsewhere none;
    auto slot = read_install_journal(updates_dir);
    if (!slot) return fail(slot.error());
    if (slot->state != JournalRead::State::Record) return none;
    const InstallJournal& journal = slot->journal;
    if (journal.health == Health::Passed) return none;
    // The installation's mark tells by the manifest, better than the version does.
    for (const auto& read : marks) {
        // A mark with the record's uuid was already compared by find_unchecked_elsewhere() and did
        // not lead to this folder, so the version must not overrule it.
        if (read.state == MarkRead::State::Mark && read.mark.uuid == journal.uuid) return none;
    }
    // A missing place is expected here, since a moved folder has left it. Other errors stop the
    // search, because they don't show that the folder is gone.
    auto named = disk::canonical_place(journal.install);
    if (!named && named.error().cause() != ErrorCause::MissingFile) {
        return fail(disk::step_failed("无法读取原安装目录 " + shown_path(journal.install), named.error()));
    }
    // The record names this very folder, so nothing waits elsewhere.
    if (named && *named == install) return none;
    auto held = version_in(install);
    if (!held) return fail(held.error());
    // If the record put 1.3.0 in place and this folder holds 1.2.0, it isn't what that
    // installation left.
    if (held->version != journal.new_version) return none;
    // Builds a mark from the record, with this folder's own manifest as identity. It starts as
    // Moved and becomes Copied if the recorded folder still exists; the last field tells
    // adopt_unchecked() that there is no old mark to clear.
    UncheckedElsewhere found{
        UncheckedElsewhere::Kind::Moved,
        {named ? *named : journal.install, journal.old_version, journal.new_version, journal.uuid, identity},
        true};
    auto original = still_there(found.mark.install);
    if (!original) return fail(original.error());
    if (*original) found.kind = UncheckedElsewhere::Kind::Copied;
    return found;
}

}  // namespace

Result<UncheckedElsewhere> find_unchecked_elsewhere(const fs::path& install, const fs::path& updates_dir) {
    UncheckedElsewhere none;
    auto marks = unchecked_marks(updates_dir);
    if (!marks) return fail(marks.error());
    auto record = disk::look(journal_path(updates_dir));
    if (!record) {
        return fail(disk::step_failed("无法读取安装进度记录 " + shown_path(journal_path(updates_dir)), record.error()));
    }
    // The usual case ends here, before the install folder is read at all.
    if (marks->empty() && *record == disk::Kind::Absent) return none;

    auto manifest = look_at_manifest(install);
    if (!manifest) return fail(disk::step_failed("无法读取已安装程序的清单", manifest.error()));
    if (manifest->state != ManifestLook::State::Present) return none;
    // Holds the first match whose original still exists while the loop goes on, since a vanished
    // original is the stronger match. With marks for A (still there) and B (gone) and the same
    // manifest in both, the answer is Moved from B, even when A is listed first.
    std::optional<UncheckedElsewhere> copy;
    for (const auto& read : *marks) {
        // Damaged marks name no folder and no manifest, so there is nothing to compare.
        if (read.state != MarkRead::State::Mark) continue;
        const UncheckedMark& mark = read.mark;
        if (mark.install == install || !(mark.manifest == manifest->identity)) continue;
        // A copy that passed keeps its outcome, wherever the original went since.
        const auto& checked = mark.checked_copies;
        if (std::find(checked.begin(), checked.end(), install) != checked.end()) continue;
        auto original = still_there(mark.install);
        if (!original) return fail(original.error());
        if (!*original) return UncheckedElsewhere{UncheckedElsewhere::Kind::Moved, mark, false};
        if (!copy) copy = UncheckedElsewhere{UncheckedElsewhere::Kind::Copied, mark, false};
    }
    // Even a copy found through a mark goes before the record, because its manifest matched.
    if (copy) return *copy;
    if (*record == disk::Kind::Absent) return none;
    return recorded_elsewhere(install, updates_dir, *marks, manifest->identity);
}

// May be run again after a failure: folders already moved are skipped, and the mark and the record
// are simply written anew.
Result<> adopt_unchecked(const fs::path& install, const fs::path& updates_dir, const UncheckedElsewhere& found) {
    if (found.kind == UncheckedElsewhere::Kind::None) return {};
    const fs::path from = found.mark.install;
    UncheckedMark mark = found.mark;
    // Only the place changes at first. A move keeps uuid, versions and manifest, so the side
    // folders still belong to this mark.
    mark.install = install;
    if (found.kind == UncheckedElsewhere::Kind::Copied) {
        // Its own installation uuid: no folder of the original's installation is its.
        mark.uuid = new_uuid_v4();
        // The list tells which copies of the original have passed; this folder's mark starts
        // without any.
        mark.checked_copies.clear();
        if (auto written = write_unchecked_mark(updates_dir, mark); !written) return written;
        log::info(kLogTarget, "holding back a copy of a folder whose version waits for its health run",
                  {{"from", from.string()}, {"install", install.string()}});
        return {};
    }

    // The installation's folders come along first: a take-over cut short then finds them here.
    if (from.parent_path() != install.parent_path()) {
        // All three names end in the installation's uuid, so only this installation's folders are
        // touched. With an unchanged parent they are already in the right place.
        for (const char* prefix : {".tavrik-tools-backup-", ".tavrik-tools-update-", ".tavrik-tools-failed-"}) {
            const fs::path there = from.parent_path() / (prefix + mark.uuid);
            const fs::path here = install.parent_path() / (prefix + mark.uuid);
            auto kind = disk::look(there);
            if (!kind)
                return fail(disk::step_failed("无法读取原安装目录旁的文件夹 " + shown_path(there), kind.error()));
            // Either there was no such folder, or an earlier take-over that was cut short has
            // already moved it.
            if (*kind == disk::Kind::Absent) continue;
            if (auto moved = move_folder(there, here); !moved) {
                return fail(disk::step_failed(std::string(kCannotTakeOver) + " " + shown_path(there), moved.error()));
            }
        }
    }
    // Written before the old mark goes, so that the version is marked somewhere at each moment. A
    // stop after this leaves two marks with one uuid, which is what clear_taken_over_marks() looks
    // for.
    if (auto written = write_unchecked_mark(updates_dir, mark); !written) return written;
    auto slot = read_install_journal(updates_dir);
    if (!slot) return fail(slot.error());
    // A record with another uuid belongs to a different installation and stays as it is.
    if (slot->state == JournalRead::State::Record && slot->journal.uuid == mark.uuid) {
        InstallJournal journal = slot->journal;
        journal.install = install;
        if (auto written = write_install_journal(updates_dir, journal); !written) return written;
    }
    // A find made from the record had no mark at the old place.
    if (!found.from_record) {
        if (auto cleared = clear_unchecked_mark(updates_dir, from); !cleared) return cleared;
    }
    log::info(kLogTarget, "took over the unfinished installation of a moved folder",
              {{"from", from.string()}, {"install", install.string()}});
    return {};
}

// Does nothing for a moved folder, which has taken the mark along, or for a find made from the
// record, where the original has no mark to extend.
Result<> note_checked_copy(const fs::path& install, const fs::path& updates_dir, const UncheckedElsewhere& found) {
    if (found.kind != UncheckedElsewhere::Kind::Copied || found.from_record) return {};
    // Read again because `found` may be out of date by the time the health run ends; writing back
    // its old mark could revive one that was cleared meanwhile.
    auto original = read_unchecked_mark(updates_dir, found.mark.install);
    if (!original) return fail(original.error());
    // Finished meanwhile, or another installation's by now: nothing waits there.
    if (original->state != MarkRead::State::Mark || original->mark.uuid != found.mark.uuid) return {};
    UncheckedMark mark = original->mark;
    // Already listed, so a repeated call neither rewrites the mark nor adds a duplicate.
    if (std::find(mark.checked_copies.begin(), mark.checked_copies.end(), install) != mark.checked_copies.end()) {
        return {};
    }
    mark.checked_copies.push_back(install);
    return write_unchecked_mark(updates_dir, mark);
}

// Best effort: failures leave the old mark in place for a later call. Copies are not touched,
// because adopt_unchecked() gave them uuids of their own.
void clear_taken_over_marks(const fs::path& install, const fs::path& updates_dir, const UncheckedMark& own) {
    auto marks = unchecked_marks(updates_dir);
    if (!marks) return;
    for (const auto& read : *marks) {
        if (read.state != MarkRead::State::Mark || read.mark.uuid != own.uuid || read.mark.install == install) continue;
        auto there = disk::look(read.mark.install);
        // An unreadable place counts as still there; only a folder known to be gone loses its
        // mark.
        if (!there || *there != disk::Kind::Absent) continue;
        if (auto cleared = clear_unchecked_mark(updates_dir, read.mark.install); !cleared) {
            log::warn(kLogTarget, "could not clear the mark of a folder that was moved",
                      {{"path", read.mark.install.string()}, {"error", cleared.error().full_text()}});
        }
    }
}

// False means the record was left alone: it has another uuid, or the folder it names still exists,
// which also covers a record that already names `install`.
Result<bool> take_over_record(const fs::path& install, const fs::path& updates_dir, const UncheckedMark& own,
                              const InstallJournal& journal) {
    if (journal.uuid != own.uuid) return false;
    auto there = disk::look(journal.install);
    if (!there) return fail(disk::step_failed("无法读取原安装目录 " + shown_path(journal.install), there.error()));
    if (*there != disk::Kind::Absent) return false;
    // Everything but the folder is carried over, so the installation's progress is kept.
    InstallJournal taken = journal;
    taken.install = install;
    if (auto written = write_install_journal(updates_dir, taken); !written) return fail(written.error());
    log::info(kLogTarget, "took over the record of a folder that was moved",
              {{"from", journal.install.string()}, {"install", install.string()}});
    return true;
}

}  // namespace tavrik::updates
