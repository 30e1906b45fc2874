/*
 * Exercises the folder moves of an update on real directory trees: putting a new version in place,
 * going back to the old one, and removing an installation that is no longer needed. The fixture
 * makes a 1.0.0 and a 1.1.0 installation and takes a snapshot of each, so a test can say exactly
 * which version lies under which name after a move. The failure cases check the error's text and
 * also that the trees are still whole.
 */
#include "updates/folders.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/log.h"
#include "release.h"
#include "support/temp_dir.h"
#include "tree.h"

namespace tavrik::updates {

namespace fs = std::filesystem;
using test::TempDir;

namespace {

// A complete installation of `version` at `folder`, its files listed in its bundle.json.
void make_installation(const fs::path& folder, const std::string& version) {
    // The version is part of each file's content, so snapshots of two versions never compare
    // equal.
    test::write_text(folder / "Tavrik-Tools", "program " + version);
    test::write_text(folder / "lib" / "data", "data " + version);
    // The call gets only the folder, the version and the program's name, so the files to be listed
    // must already be on disk.
    ASSERT_TRUE(test::release::write_bundle_json(folder, version, "Tavrik-Tools"));
}

class FolderMoves : public ::testing::Test {
protected:
    void SetUp() override {
        make_installation(install_, "1.0.0");
        make_installation(fresh_, "1.1.0");
        // Taken before anything moves; the tests compare against these and not against the
        // folders, whose content changes places.
        old_tree_ = test::snapshot(install_);
        new_tree_ = test::snapshot(fresh_);
    }

    TempDir dir_;
    fs::path install_ = dir_ / "Tavrik-Tools";
    // Lies one level deeper than the other paths, in an update folder of its own, and ends in the
    // same name as the installed folder.
    fs::path fresh_ = dir_ / ".tavrik-tools-update-u" / "Tavrik-Tools";
    fs::path backup_ = dir_ / ".tavrik-tools-backup-u";
    fs::path failed_ = dir_ / ".tavrik-tools-failed-u";
    std::map<std::string, std::string> old_tree_;
    std::map<std::string, std::string> new_tree_;
};

}  // namespace

TEST_F(FolderMoves, SwapThenRestoreMovesWholeTrees) {
    ASSERT_TRUE(swap_install_folder(install_, fresh_, backup_));
    EXPECT_EQ(test::snapshot(install_), new_tree_);
    EXPECT_EQ(test::snapshot(backup_), old_tree_);
    EXPECT_FALSE(fs::exists(fresh_));

    auto failed_at = restore_previous_version(install_, backup_, failed_);
    ASSERT_TRUE(failed_at);
    // The result tells where the failed version ended up. Here that is the name asked for, but it
    // can also be the backup's name, as a later test shows.
    EXPECT_EQ(*failed_at, failed_);
    EXPECT_EQ(test::snapshot(install_), old_tree_);
    EXPECT_EQ(test::snapshot(failed_), new_tree_);
    EXPECT_FALSE(fs::exists(backup_));
}

TEST_F(FolderMoves, ATakenNameStopsTheMoveBeforeAnythingMoves) {
    // An empty folder is enough to count as taken.
    fs::create_directory(backup_);
    auto swapped = swap_install_folder(install_, fresh_, backup_);
    ASSERT_FALSE(swapped);
    EXPECT_EQ(swapped.error().full_text(), "旧版本备份路径已存在");
    EXPECT_EQ(test::snapshot(install_), old_tree_);

    // backup_ is still the empty folder made above. The error names the failed version's path, so
    // that check comes before the empty backup could be put in place of the installation.
    fs::create_directory(failed_);
    auto restored = restore_previous_version(install_, backup_, failed_);
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().full_text(), "失败版本保留路径已存在");
    EXPECT_EQ(test::snapshot(install_), old_tree_);
}

// The steps share one set of folders and build on each other: the first two must leave both trees
// as SetUp made them, or the swap in the third has nothing to work with.
TEST_F(FolderMoves, TheInstallPathAlwaysHoldsACompleteVersion) {
    // The new folder is missing: nothing moves.
    auto missing = swap_install_folder(install_, dir_ / "nowhere", backup_);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "无法移动旧版本，可能有程序仍在使用文件");
    EXPECT_EQ(test::snapshot(install_), old_tree_);

    // The old version cannot be put at the backup name after the exchange: it is exchanged back.
    auto unplaced = swap_install_folder(install_, fresh_, dir_ / "no-such-folder" / "backup");
    ASSERT_FALSE(unplaced);
    EXPECT_EQ(unplaced.error().message(), "无法安装新版本，旧版已恢复");
    EXPECT_EQ(test::snapshot(install_), old_tree_);
    EXPECT_EQ(test::snapshot(fresh_), new_tree_);

    // After a swap, the failed version cannot take its name: the old version is back all the
    // same and the failed one stays under the backup's name.
    ASSERT_TRUE(swap_install_folder(install_, fresh_, backup_));
    log::ScopedCapture capture;
    // The missing parent folder makes the move to the failed name impossible. That is reported as
    // a warning and by the returned path, not as an error, since the old version is back.
    auto failed_at = restore_previous_version(install_, backup_, dir_ / "no-such-folder" / "failed");
    ASSERT_TRUE(failed_at);
    EXPECT_EQ(*failed_at, backup_);
    EXPECT_EQ(test::snapshot(install_), old_tree_);
    EXPECT_EQ(test::snapshot(backup_), new_tree_);
    EXPECT_TRUE(capture.contains(log::Level::Warn, "failed version kept under the backup name"));

    // The backup is gone: the failed version stays installed.
    fs::remove_all(backup_);
    // install_ holds the 1.0.0 tree brought back in the step above, so that is the tree which has
    // to stay.
    auto no_backup = restore_previous_version(install_, backup_, failed_);
    ASSERT_FALSE(no_backup);
    EXPECT_EQ(no_backup.error().message(), "无法移出失败版本，旧版本备份已保留");
    EXPECT_EQ(test::snapshot(install_), old_tree_);
}

TEST_F(FolderMoves, OnlyAnUnchangedInstallationIsRemoved) {
    ASSERT_TRUE(remove_verified_installation(install_));
    EXPECT_FALSE(fs::exists(install_));

    // Each change is made to a complete installation and must be refused. "data 1.0.1" is as long
    // as the recorded "data 1.0.0", so a comparison of sizes alone would miss that edit.
    const struct {
        const char* name;
        std::function<void(const fs::path&)> change;
        const char* message;
    } cases[] = {
        {"user file", [](const fs::path& f) { test::write_text(f / "notes.txt", "mine"); }, "旧版包含未记录的文件"},
        {"user folder", [](const fs::path& f) { fs::create_directory(f / "saves"); }, "旧版包含未记录的目录"},
        {"file in listed folder", [](const fs::path& f) { test::write_text(f / "lib" / "x", ""); },
         "旧版包含未记录的文件"},
        {"link", [](const fs::path& f) { fs::create_symlink("/etc", f / "lib" / "etc"); }, "旧版包含未记录的文件"},
        {"changed file", [](const fs::path& f) { test::write_text(f / "lib" / "data", "data 1.0.1"); },
         "旧版文件已修改"},
        {"missing file", [](const fs::path& f) { fs::remove(f / "lib" / "data"); },
         "No such file or directory (os error 2)"},
        {"file turned link",
         [](const fs::path& f) {
             fs::remove(f / "lib" / "data");
             // The link leads to an existing regular file, so the path can still be opened; the
             // refusal concerns the entry's type or size, not a missing file.
             fs::create_symlink(f / "Tavrik-Tools", f / "lib" / "data");
         },
         "文件类型或大小无效"},
        {"duplicate record",
         [](const fs::path& f) {
             auto text = test::read_text(f / "bundle.json");
             // Copies the first record, from its opening brace to the first closing one, and
             // inserts it behind itself: [A,B] becomes [A,A,B]. This relies on "path" being the
             // first key, written without a space after the brace, and on records without nested
             // objects.
             const auto start = text.find("{\"path\"");
             const auto end = text.find('}', start) + 1;
             text.insert(end, "," + text.substr(start, end - start));
             test::write_text(f / "bundle.json", text);
         },
         "旧版清单包含重复文件"},
        {"no manifest", [](const fs::path& f) { fs::remove(f / "bundle.json"); },
         "当前程序不是可自动更新的完整安装包，请下载工具箱完整安装包"},
    };
    for (const auto& c : cases) {
        const fs::path folder = dir_ / c.name;
        make_installation(folder, "1.0.0");
        c.change(folder);
        // Taken after the change, so it includes the user's own additions. Equality afterwards
        // shows that the refusal came before anything was deleted, not halfway through.
        const auto before = test::snapshot(folder);
        auto removed = remove_verified_installation(folder);
        ASSERT_FALSE(removed) << c.name;
        EXPECT_EQ(removed.error().message(), c.message) << c.name;
        EXPECT_EQ(test::snapshot(folder), before) << c.name;
    }
}

}  // namespace tavrik::updates
