// The settings-sync page's state: loading, copying, undoing, the guard and the dialog table.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "gamesettings/profile_groups.h"
#include "sync_world.h"
#include "tools/profiles/backups.h"

namespace tavrik::ui::settings_sync {
namespace {

using test::SyncWorld;
using ::testing::ElementsAre;
using tools::profiles::ProfileScan;

// Keeps the order in which the page lists the characters, so ElementsAre on the result checks
// order as well as content.
std::vector<std::string> keys_of(const SettingsSync& s) {
    std::vector<std::string> out;
    for (const auto& c : s.characters()) out.push_back(c.key);
    return out;
}

// Copies the targets in their container's order. The expectations list them by ascending key,
// whatever order a test selected them in.
std::vector<std::string> targets_of(const SettingsSync& s) { return {s.targets().begin(), s.targets().end()}; }

// refresh_characters only starts the load: it returns with in_flight() at Loading, and the results
// can be read once settle() has seen the operation end.
TEST(SyncState, FirstLoadListsNamedCharactersAndPicksTheFirstAsSource) {
    SyncWorld w(3);
    w.tree.put("srv/settings_Default/core_user_9.dat", "x");  // accounts are never listed
    // Replaces the names SyncWorld put in. Account 9 has a name here too, so its absence from the
    // list comes from its core_user_ file and not from a missing name.
    w.cache.replace({{1, "Pilot 1"}, {2, "Pilot 2"}, {3, "Pilot 3"}, {9, "Account nine"}});
    EXPECT_FALSE(w.sync->in_flight());
    w.sync->refresh_characters();
    EXPECT_EQ(w.sync->in_flight(), SyncOperation::Loading);
    w.sync->refresh_characters();  // a second refresh while one runs changes nothing
    ASSERT_TRUE(w.settle());
    EXPECT_EQ(w.sync->root(), w.tree.root());
    EXPECT_THAT(keys_of(*w.sync), ElementsAre(SyncWorld::key(1), SyncWorld::key(2), SyncWorld::key(3)));
    EXPECT_EQ(w.sync->source(), SyncWorld::key(1));
    EXPECT_FALSE(w.sync->load_error());
    // Candidates are the listed characters without the source: 3 listed, character 1 is the
    // source, so 2 and 3 remain.
    EXPECT_EQ(w.sync->candidates().size(), 2u);
    EXPECT_TRUE(w.sync->same_folders());
    EXPECT_FALSE(w.sync->can_copy());  // no target yet
}

// Five loads run on one world, each starting from the choices the one before left, so the steps
// can't be reordered. The page asks for the root through a callback that returns w.root, so
// assigning w.root is enough to change what the next load reads.
TEST(SyncState, LoadsKeepOrResetTheChoicesByRoot) {
    SyncWorld w(4);
    ASSERT_TRUE(w.load());
    w.sync->on_sync_source_selected(QString::fromStdString(SyncWorld::key(2)));
    w.sync->set_target_selected(SyncWorld::key(3), true);
    w.sync->set_target_selected(SyncWorld::key(4), true);

    // The same root (written differently): the source stays, so do the still-listed targets.
    std::filesystem::remove(w.tree.root() / SyncWorld::key(4));
    // The trailing slash changes the text of the path but not the folder it names. If roots were
    // compared as text, this load would count as another root: the source would fall back to
    // character 1 and target 3 would be lost.
    w.root = w.tree.root().string() + "/";
    ASSERT_TRUE(w.load());
    EXPECT_EQ(w.sync->source(), SyncWorld::key(2));
    EXPECT_THAT(targets_of(*w.sync), ElementsAre(SyncWorld::key(3)));

    // A failed load keeps everything and only sets the error.
    const auto big = w.tree.put("srv/settings_Default/core_char_50.dat", "");
    // One byte over the limit is enough to fail the whole load, not just to skip this one file.
    std::filesystem::resize_file(big, tools::profiles::MAX_PROFILE_BYTES + 1);
    // load() still returns true, because it reports that the operation ended and not that it
    // succeeded. The failure shows in load_error().
    ASSERT_TRUE(w.load());
    EXPECT_EQ(w.sync->load_error(), QString("Profile exceeds size limit"));
    // The three are characters 1 to 3 from the load before. Character 50 was not added, and 4 had
    // already gone with its file.
    EXPECT_EQ(w.sync->characters().size(), 3u);
    EXPECT_EQ(w.sync->source(), SyncWorld::key(2));
    EXPECT_THAT(targets_of(*w.sync), ElementsAre(SyncWorld::key(3)));
    std::filesystem::remove(big);

    // Another root: the targets go and the first listed character becomes the source.
    test::SettingsTree other;
    other.put(SyncWorld::key(7), "x");
    // With the name of 7 in the cache nothing has to be asked of the names address, which refuses
    // connections. Without it the load would end with the note about missing names, and
    // load_error() below would be set.
    w.cache.replace({{7, "Seven"}});
    w.root = other.root();
    ASSERT_TRUE(w.load());
    EXPECT_FALSE(w.sync->load_error());
    EXPECT_EQ(w.sync->source(), SyncWorld::key(7));
    EXPECT_TRUE(w.sync->targets().empty());

    // No root at all: nothing listed, no source.
    w.root.reset();
    // A missing root is not an error for the load. It ends normally with an empty list, and the
    // source becomes an empty string.
    ASSERT_TRUE(w.load());
    EXPECT_FALSE(w.sync->root());
    EXPECT_TRUE(w.sync->characters().empty());
    EXPECT_EQ(w.sync->source(), "");
}

TEST(SyncState, CharactersWhoseNamesCouldNotBeAskedForAreListedByIdWithTheNote) {
    // With false the world starts with no cached names. Only character 1 gets one below, so 2 and
    // 3 have to be asked for.
    SyncWorld w(3, false);
    w.cache.replace({{1, "Pilot 1"}});
    ASSERT_TRUE(w.load());  // the names address answers nothing: the request fails
    EXPECT_THAT(keys_of(*w.sync), ElementsAre(SyncWorld::key(1), SyncWorld::key(2), SyncWorld::key(3)));
    EXPECT_EQ(w.sync->characters()[1].display_name, "2");
    // load_error() also carries this note after a load that did list its characters. A set error
    // therefore doesn't mean that the list is old or empty.
    EXPECT_EQ(w.sync->load_error(), QString("无法获取角色名称，部分角色以 ID 显示"));
    // A load that gets every name clears the note.
    w.cache.replace({{1, "Pilot 1"}, {2, "Pilot 2"}, {3, "Pilot 3"}});
    ASSERT_TRUE(w.load());
    EXPECT_FALSE(w.sync->load_error());
}

TEST(SyncState, SelectionActions) {
    SyncWorld w(4);
    ASSERT_TRUE(w.load());
    // Every candidate but one: select all selects all; again clears.
    w.sync->set_target_selected(SyncWorld::key(2), true);
    // Selecting the same target twice must leave it in the set once and must not toggle it off.
    w.sync->set_target_selected(SyncWorld::key(2), true);
    w.sync->set_target_selected(SyncWorld::key(3), true);
    w.sync->toggle_all_targets();
    EXPECT_THAT(targets_of(*w.sync), ElementsAre(SyncWorld::key(2), SyncWorld::key(3), SyncWorld::key(4)));
    // The toggle looks at whether every candidate is selected: {2, 3} of {2, 3, 4} becomes all
    // three, all three become none, and none becomes all three again.
    w.sync->toggle_all_targets();
    EXPECT_TRUE(w.sync->targets().empty());
    w.sync->toggle_all_targets();
    w.sync->set_target_selected(SyncWorld::key(4), false);
    EXPECT_EQ(w.sync->targets().size(), 2u);

    // Choosing a target as source removes it from the targets; clearing the select does nothing.
    w.select.confirm(QString::fromStdString(SyncWorld::key(3)));
    // The confirmation arrives through the select's confirmed signal, which SyncWorld::make
    // connects to on_sync_source_selected. The targets were {2, 3}, and a source can't be its own
    // target, so {2} is left.
    EXPECT_EQ(w.sync->source(), SyncWorld::key(3));
    EXPECT_THAT(targets_of(*w.sync), ElementsAre(SyncWorld::key(2)));
    w.select.confirm(std::nullopt);
    EXPECT_EQ(w.sync->source(), SyncWorld::key(3));

    // Options start switched on. With one of them off, the five others and target 2 still satisfy
    // can_copy().
    w.sync->set_sync_option(4, false);
    EXPECT_FALSE(w.sync->options()[4]);
    EXPECT_TRUE(w.sync->can_copy());
}

// The refusal comes straight from start_copy, with no operation started, so the dialog can be read
// without settle(). take_dialog also dismisses the message, which proves that the second one comes
// from the second attempt.
TEST(SyncState, CopyRefusedWithoutOptionsOrTargets) {
    SyncWorld w(3);
    ASSERT_TRUE(w.load());
    w.sync->start_copy();
    EXPECT_EQ(w.take_dialog(), "无法复制配置|请选择目标角色和同步项目。");
    EXPECT_FALSE(w.sync->in_flight());
    w.sync->set_target_selected(SyncWorld::key(2), true);
    // The target is chosen by now, so switching off all six options leaves them as the one missing
    // part.
    for (std::size_t i = 0; i < 6; ++i) w.sync->set_sync_option(i, false);
    w.sync->start_copy();
    EXPECT_EQ(w.take_dialog(), "无法复制配置|请选择目标角色和同步项目。");
    EXPECT_FALSE(w.sync->in_flight());
    EXPECT_EQ(w.dialog.current(), std::nullopt);
}

TEST(SyncState, CopyThenUndo) {
    SyncWorld w(4);
    ASSERT_TRUE(w.load());
    const std::string source = w.bytes(1);
    // before[0] belongs to character 2, hence the index i - 2 further down.
    std::vector<std::string> before = {w.bytes(2), w.bytes(3), w.bytes(4)};
    for (int i = 2; i <= 4; ++i) w.sync->set_target_selected(SyncWorld::key(i), true);
    // Only overview, windows and chat, in page order: handed over as windows, overview, chat.
    for (std::size_t i : {2u, 4u, 5u}) w.sync->set_sync_option(i, false);
    // Options 0, 1 and 3 are still on at this point.
    w.sync->start_copy();
    EXPECT_EQ(w.sync->in_flight(), SyncOperation::Copying);
    w.sync->refresh_characters();  // refused while the copy runs
    EXPECT_EQ(w.sync->in_flight(), SyncOperation::Copying);
    ASSERT_TRUE(w.settle());
    EXPECT_EQ(w.take_dialog(), "复制完成|已同步 3 个配置文件，创建 3 份备份。重启 EVE 后生效。");
    const std::vector<gamesettings::SyncCategory> expected = {
        gamesettings::SyncCategory::Windows, gamesettings::SyncCategory::Overview, gamesettings::SyncCategory::Chat};
    // The expected file is built from the bytes read before the copy and compared whole, so a
    // change in a category that was not chosen would fail here too.
    for (int i = 2; i <= 4; ++i)
        EXPECT_EQ(w.bytes(i), *gamesettings::merge_categories(source, before[i - 2], expected));
    // This record is what start_undo works from. It names each target with its backup, in the
    // order of the targets.
    ASSERT_TRUE(w.sync->last_copy());
    EXPECT_EQ(w.sync->last_copy()->targets.size(), 3u);
    EXPECT_EQ(w.sync->last_copy()->targets[0].key, SyncWorld::key(2));

    w.sync->start_undo();
    EXPECT_EQ(w.sync->in_flight(), SyncOperation::Undoing);
    ASSERT_TRUE(w.settle());
    EXPECT_EQ(w.take_dialog(), "撤销完成|已撤销并恢复 3 个目标配置文件");
    for (int i = 2; i <= 4; ++i) EXPECT_EQ(w.bytes(i), before[i - 2]);
    // A complete undo uses up the record. That is why the next start_undo starts no operation and
    // shows no message.
    EXPECT_FALSE(w.sync->last_copy());
    // Nothing to undo now.
    w.sync->start_undo();
    EXPECT_FALSE(w.sync->in_flight());
    EXPECT_EQ(w.take_dialog(), "");
}

TEST(SyncState, GuardBlocksCopyAndUndoAndKeepsTheRecord) {
    SyncWorld w(3);
    ASSERT_TRUE(w.load());
    w.sync->set_target_selected(SyncWorld::key(2), true);
    w.sync->start_copy();
    ASSERT_TRUE(w.settle());
    w.take_dialog();
    // A copy of the record, so that later changes inside the page can't alter what it is compared
    // with.
    const auto record = w.sync->last_copy();
    const std::string after_copy = w.bytes(2);
    // Two ways a running game shows itself: by its own name and path, or only in its arguments,
    // under a process called "sleep". The second needs the file name taken from a path with
    // backslashes and compared without regard to case.
    const std::vector<platform::ProcessInfo> games = {
        {77, "exefile.exe", "/home/u/games/exefile.exe", {"exefile.exe"}},
        {78, "sleep", "/usr/bin/sleep", {"C:\\Games\\EVE\\bin\\EXEFILE.EXE", "30"}},
    };
    for (const auto& game : games) {
        // The init entry keeps the list plausible, so the refusal is due to the game. An empty
        // list is refused for a different reason, as the end of the test shows.
        w.processes->set({{1, "init", "/sbin/init", {}}, game});
        w.sync->start_copy();
        ASSERT_TRUE(w.settle());
        EXPECT_EQ(w.take_dialog(), "复制失败|请完全关闭 EVE 客户端后再复制或恢复配置，避免游戏覆盖文件");
        w.sync->start_undo();
        ASSERT_TRUE(w.settle());
        EXPECT_EQ(w.take_dialog(), "撤销失败|请完全关闭 EVE 客户端后再复制或恢复配置，避免游戏覆盖文件");
        EXPECT_EQ(w.sync->last_copy(), record);
        EXPECT_EQ(w.bytes(2), after_copy);
    }
    // A running system has at least one process, so an empty list counts as a failed check. The
    // write is then cancelled rather than risked, and the record stays for a later try.
    w.processes->set({});
    w.sync->start_undo();
    ASSERT_TRUE(w.settle());
    EXPECT_EQ(w.take_dialog(), "撤销失败|无法检查游戏进程，已取消配置写入");
    EXPECT_EQ(w.sync->last_copy(), record);
}

TEST(SyncState, UndoRestoresTheBackupsOfTheLastSuccessfulCopy) {
    SyncWorld w(3);
    ASSERT_TRUE(w.load());
    const std::string before = w.bytes(2);
    w.sync->set_target_selected(SyncWorld::key(2), true);
    w.sync->start_copy();  // copy A
    ASSERT_TRUE(w.settle());
    EXPECT_TRUE(w.take_dialog().starts_with("复制完成"));
    const std::string after_a = w.bytes(2);
    ASSERT_NE(after_a, before);

    // Copy B writes its backup of the bytes after A, then fails in its commit.
    w.files.before_call = [&](test::FileOp op, std::uint64_t) {
        // Changes the source once the copy has reached a rename, which is after its preflight read
        // the file. The commit compares again, finds other bytes and aborts before the target is
        // replaced.
        if (op == test::FileOp::Rename) w.tree.put(SyncWorld::key(1), test::settings_bytes(99, 1500));
    };
    for (std::size_t i = 0; i < 6; ++i) w.sync->set_sync_option(i, i == 0);
    w.sync->start_copy();
    ASSERT_TRUE(w.settle());
    // The undo below renames files too, and must run without the hook.
    w.files.before_call = nullptr;
    // The message continues after the last colon, so only its beginning is compared.
    EXPECT_TRUE(w.take_dialog().starts_with("复制失败|Copy aborted: Profile changed since preflight: "));
    EXPECT_EQ(w.bytes(2), after_a);

    // Copy B failed but left a newer backup, holding the bytes after A. An undo that took the
    // newest backup would restore after_a; the record still points to the backup of copy A, which
    // holds before.
    w.sync->start_undo();
    ASSERT_TRUE(w.settle());
    EXPECT_EQ(w.take_dialog(), "撤销完成|已撤销并恢复 1 个目标配置文件");
    EXPECT_EQ(w.bytes(2), before);
}

TEST(SyncState, FailedUndoKeepsOnlyTheTargetsNotYetRestored) {
    SyncWorld w(4);
    ASSERT_TRUE(w.load());
    std::vector<std::string> before = {w.bytes(2), w.bytes(3), w.bytes(4)};
    w.sync->toggle_all_targets();
    w.sync->start_copy();
    ASSERT_TRUE(w.settle());
    w.take_dialog();
    // Copied out of the page, because the failed undo below shortens the page's own record.
    const auto record = *w.sync->last_copy();

    // The second target's backup is damaged: the undo stops there.
    const auto manifest = tools::profiles::manifest_path(record.targets[1].backup);
    const std::string good_manifest = test::read_text(manifest);
    // One extra character is enough to make the manifest fail its check. The good text is kept so
    // that the backup can be repaired for the second try.
    test::write_text(manifest, good_manifest + "x");
    w.sync->start_undo();
    ASSERT_TRUE(w.settle());
    EXPECT_EQ(w.take_dialog(),
              "撤销失败|Backup manifest or checksum does not match: " + record.targets[1].backup.string());
    // Targets are restored in the order of the record: the first is done, the second stops the
    // undo, and the third is never reached.
    EXPECT_EQ(w.bytes(2), before[0]);
    EXPECT_NE(w.bytes(3), before[1]);
    EXPECT_NE(w.bytes(4), before[2]);
    ASSERT_TRUE(w.sync->last_copy());
    EXPECT_THAT(w.sync->last_copy()->targets, ElementsAre(record.targets[1], record.targets[2]));

    // Retried: the first target is not written again, and all three end as before the copy.
    test::write_text(manifest, good_manifest);
    // Equal bytes can't show whether the first target was written again. A file replaced by a
    // rename gets another inode number, so an unchanged st_ino shows that it was left alone.
    struct stat first {};
    ::stat((w.tree.root() / SyncWorld::key(2)).c_str(), &first);
    w.sync->start_undo();
    ASSERT_TRUE(w.settle());
    EXPECT_EQ(w.take_dialog(), "撤销完成|已撤销并恢复 2 个目标配置文件");
    struct stat again {};
    ::stat((w.tree.root() / SyncWorld::key(2)).c_str(), &again);
    EXPECT_EQ(again.st_ino, first.st_ino);
    for (int i = 2; i <= 4; ++i) EXPECT_EQ(w.bytes(i), before[i - 2]);
    EXPECT_FALSE(w.sync->last_copy());
}

TEST(SyncState, AViewGoneBeforeItsJobEndsShowsNothing) {
    SyncWorld w(3);
    ASSERT_TRUE(w.load());
    const std::string before = w.bytes(2);
    w.sync->set_target_selected(SyncWorld::key(2), true);
    w.sync->start_copy();
    // From here on settle() can't be used, as it reads w.sync. The test watches the target file
    // instead.
    w.sync.reset();
    // The job still does its file work; its result is dropped.
    ASSERT_TRUE(test::wait_until([&] { return w.bytes(2) != before; }, 20'000));
    // The file changes before the job has returned, so the test first waits for the pool and then
    // runs the event loop for a moment. A result still on its way would be delivered by then,
    // which gives the check for no dialog its meaning. The wait also keeps w.files alive for as
    // long as the job may use it.
    QThreadPool::globalInstance()->waitForDone();
    test::pump_events(50);
    EXPECT_EQ(w.dialog.current(), std::nullopt);
}

}  // namespace
}  // namespace tavrik::ui::settings_sync
