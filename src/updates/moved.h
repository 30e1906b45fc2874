#pragma once

#include <filesystem>

#include "core/error.h"
#include "updates/journal.h"
#include "updates/marks.h"

// An install folder that the user renamed, moved or copied while a version that an
// installation put into it waited for its health run: the folder's mark (and the record) name
// the old place, and the folder has no mark of its own. A start from the new place finds the
// version by its bundle.json and holds it back all the same: it gives its folder a mark of its
// own and then finishes it as any folder with a mark.
namespace tavrik::updates {

struct UncheckedElsewhere {
    enum class Kind {
        None,    // the folder holds no version that waits for its health run elsewhere
        Moved,   // the marked folder is gone: this one is it, moved
        Copied,  // the marked folder is still there: this one is a copy of it
    };
    Kind kind = Kind::None;
    // The mark of the folder it came from; where only the record names that folder (a record
    // without a mark), a mark made from the record with this folder's manifest.
    UncheckedMark mark;
    bool from_record = false;
};

// Read only, for a canonical `install` without a mark of its own: compares its bundle.json with
// the manifest of every mark of another folder (a copy that passed its health run there is
// left out), and its version with the new version of the record of another folder, unless the
// installation's mark tells otherwise or its health run passed. None when nothing is marked or
// recorded, or the folder holds no bundle.json. An error when the disk cannot tell.
Result<UncheckedElsewhere> find_unchecked_elsewhere(const std::filesystem::path& install,
                                                    const std::filesystem::path& updates_dir);

// The message of a take-over whose folders could not come along.
inline constexpr const char* kCannotTakeOver = "无法把上次更新留在原安装目录旁的文件夹移到新位置";

// Under the locks, gives `install` a mark of its own for what `found` found. A moved folder
// takes over the installation: its backup, update and failed folders come beside it (when its
// parent changed), then the mark moves to it and the record names it, so nothing of it is left
// naming the old place. A copy gets a mark with an installation uuid of its own: it has its own
// health run and no backup, and the original keeps its mark, record and backup. Logs "took
// over the unfinished installation of a moved folder" or "holding back a copy of a folder whose
// version waits for its health run" (fields `from`, `install`).
Result<> adopt_unchecked(const std::filesystem::path& install, const std::filesystem::path& updates_dir,
                         const UncheckedElsewhere& found);

// After a copy's version passed its health run in the copy: the original's mark lists the copy,
// so that it is not held back again while the original waits.
Result<> note_checked_copy(const std::filesystem::path& install, const std::filesystem::path& updates_dir,
                           const UncheckedElsewhere& found);

// For a folder with a mark of its own: a take-over cut short after the mark was written leaves
// the old place's mark of the same installation, which goes (logged when that fails)...
void clear_taken_over_marks(const std::filesystem::path& install, const std::filesystem::path& updates_dir,
                            const UncheckedMark& own);
// ...and may leave the record of the installation naming the old place, gone: it is made to name
// this folder. Returns whether it was.
Result<bool> take_over_record(const std::filesystem::path& install, const std::filesystem::path& updates_dir,
                              const UncheckedMark& own, const InstallJournal& journal);

}  // namespace tavrik::updates
