// Reading profiles, the staged replacement with its rollback, and the copy.

#include "tools/profiles/copy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fault_file_system.h"
#include "gamesettings/profile_groups.h"
#include "tools/profiles/backups.h"
#include "tools/profiles/listing.h"
#include "tools/profiles/replacement.h"
#include "tools/profiles/settings_root.h"
#include "tree.h"

namespace tavrik::tools::profiles {
namespace {

using gamesettings::SyncCategory;
using test::SettingsTree;
using ::testing::HasSubstr;

using test::real;

// The full set, for tests in which the choice of categories does not matter.
const std::vector<SyncCategory> kAll = gamesettings::all_sync_categories();

// A source and three targets, each target in a settings folder of its own.
struct CopyWorld {
    SettingsTree tree;
    std::string source_key = "srv/settings_Default/core_char_1.dat";
    std::vector<std::string> target_keys = {"srv/settings_a/core_char_2.dat", "srv/settings_b/core_char_3.dat",
                                            "srv/settings_c/core_char_4.dat"};
    // The number varies the contents: 1 for the source and 10, 11 and 12 for the targets. Bytes
    // that end up in the wrong profile therefore show.
    std::string source = test::settings_bytes(1);
    std::vector<std::string> before;

    CopyWorld() {
        tree.put(source_key, source);
        for (std::size_t i = 0; i < target_keys.size(); ++i) {
            // Kept in the order of target_keys, so index i means the same target in both vectors.
            // The tests compare now() with this to prove that nothing changed.
            before.push_back(test::settings_bytes(static_cast<std::uint32_t>(10 + i)));
            tree.put(target_keys[i], before.back());
        }
    }
    // The root is made canonical because error messages contain resolved paths, and the temporary
    // directory may be reached through a link.
    fs::path path(const std::string& key) const { return fs::canonical(tree.root()) / key; }
    std::string expected(std::size_t i) const { return *gamesettings::merge_categories(source, before[i], kAll); }
    // Reads the targets afresh from disk on every call, in the order of target_keys.
    std::vector<std::string> now() const {
        std::vector<std::string> out;
        for (const auto& key : target_keys) out.push_back(tree.get(key));
        return out;
    }
};

TEST(ReadProfile, SizeLimitAndKinds) {
    SettingsTree tree;
    const fs::path root = fs::canonical(tree.root());
    const fs::path file = tree.put("srv/settings_a/core_char_1.dat", "");
    // Exactly the limit is allowed. Resizing fills the file with zero bytes without writing them
    // here.
    fs::resize_file(file, MAX_PROFILE_BYTES);
    auto read = read_profile(real(), root, root / "srv/settings_a/core_char_1.dat");
    ASSERT_TRUE(read) << read.error().full_text();
    EXPECT_EQ(read->contents.size(), MAX_PROFILE_BYTES);
    EXPECT_EQ(read->size, MAX_PROFILE_BYTES);
    read->contents = {};
    fs::resize_file(file, MAX_PROFILE_BYTES + 1);
    EXPECT_EQ(read_profile(real(), root, root / "srv/settings_a/core_char_1.dat").error().message(),
              "Profile exceeds size limit");

    // A blocking open of a pipe with no writer would wait forever, so the kind has to be
    // established without one. A failure of this rule would show as a hang.
    ASSERT_EQ(::mkfifo((root / "srv/settings_a/pipe").c_str(), 0600), 0);
    EXPECT_EQ(read_profile(real(), root, root / "srv/settings_a/pipe").error().message(),
              "Profile must be a regular file");
    // A directory gets the same message as the pipe.
    EXPECT_EQ(read_profile(real(), root, root / "srv").error().message(), "Profile must be a regular file");
}

TEST(ReadProfile, ChangesWhileReadingAreCaught) {
    SettingsTree tree;
    const fs::path root = fs::canonical(tree.root());
    const fs::path file = tree.put("srv/settings_a/core_char_1.dat", "abc");
    auto snapshot = read_profile(real(), root, file);
    ASSERT_TRUE(snapshot);
    // The untouched file passes, which shows that the failures below come from the changes made
    // there.
    EXPECT_TRUE(ensure_unchanged(real(), root, file, *snapshot));

    // The file grows between the open and the end of the read.
    test::FaultFileSystem growing(real(), {}, false);
    // The hook runs before the wrapped operation. At the first read the file is already open and
    // was inspected at three bytes, and now it holds six.
    growing.before_call = [&](test::FileOp op, std::uint64_t) {
        if (op == test::FileOp::Read) test::write_text(file, "abcdef");
    };
    EXPECT_EQ(read_profile(growing, root, file).error().message(), "Profile changed while reading");

    // Another file takes its place between the inspection and the open.
    test::FaultFileSystem swapping(real(), {}, false);
    // The replacement also has three bytes, so its size gives nothing away. The rename puts a
    // different file at the same path, and the opened file no longer matches the inspected one.
    swapping.before_call = [&](test::FileOp op, std::uint64_t) {
        if (op != test::FileOp::OpenRead) return;
        test::write_text(root / "srv/settings_a/other", "xyz");
        fs::rename(root / "srv/settings_a/other", file);
    };
    EXPECT_EQ(read_profile(swapping, root, file).error().message(), "Profile changed while opening");

    // Same size, other bytes: only the contents tell.
    auto now = read_profile(real(), root, file);
    // The copy keeps the size and the other recorded details of the current file, so no comparison
    // except that of the contents can fail.
    auto forged = *now;
    forged.contents = "zzz";
    EXPECT_EQ(ensure_unchanged(real(), root, file, forged).error().message(),
              "Profile changed since preflight: " + file.string());
    ::chmod(file.c_str(), 0444);
    // The snapshot's contents still match here. A change of permissions alone is enough for the
    // profile to count as changed.
    EXPECT_EQ(ensure_unchanged(real(), root, file, *now).error().message(),
              "Profile changed since preflight: " + file.string());
}

TEST(CopyProfile, ArgumentsAreCheckedInOrder) {
    // With a root that does not exist, the first cases prove that the categories and the target
    // list are checked before the disk is touched.
    CopyWorld w;
    const fs::path nowhere = w.tree.base() / "missing";
    struct Case {
        fs::path root;
        std::string source;
        std::vector<std::string> targets;
        std::vector<SyncCategory> categories;
        std::string message;
    };
    const auto& t = w.target_keys;
    // Several cases break more than one rule, and the message shows which is checked first. The
    // first has neither categories nor targets and must complain about the categories; the
    // duplicate targets are reported before the missing root.
    const std::vector<Case> cases = {
        {nowhere, w.source_key, {}, {}, "请至少选择一项同步配置"},
        {nowhere, w.source_key, {}, kAll, "At least one target is required"},
        {nowhere, w.source_key, {t[0], t[1], t[0]}, kAll, "Duplicate targets"},
        {nowhere, w.source_key, {t[0]}, kAll, "Cannot inspect settings root"},
        {w.tree.root(),
         "srv/settings_Default/core_char_9.dat",
         {t[0]},
         kAll,
         "Unknown profile ID: srv/settings_Default/core_char_9.dat"},
        {w.tree.root(),
         w.source_key,
         {t[0], "srv/x/core_char_5.dat"},
         kAll,
         "Unknown profile ID: srv/x/core_char_5.dat"},
        {w.tree.root(), w.source_key, {"srv/settings_Default/core_user_7.dat"}, kAll, "Profile kinds must match"},
        {w.tree.root(),
         w.source_key,
         {w.source_key},
         kAll,
         "Source and target must have different identities and paths"},
    };
    // The account has to be listed for its case to get past the unknown ID check and reach the
    // comparison of kinds. It is written before the loop, as the cases hold just keys.
    w.tree.put("srv/settings_Default/core_user_7.dat", w.source);
    for (const auto& c : cases) {
        auto copied = copy_profile(real(), c.root, c.source, c.targets, c.categories);
        ASSERT_FALSE(copied) << c.message;
        EXPECT_EQ(copied.error().message(), c.message);
    }
    // The refused copies must leave the targets alone and make no backup.
    EXPECT_EQ(w.now(), w.before);
    EXPECT_TRUE(w.tree.backups_of(t[0]).empty());
}

TEST(CopyProfile, CopiesToEveryTargetWithVerifiedBackups) {
    CopyWorld w;
    // A part of the categories, so that the result differs from a plain overwrite: the rest must
    // keep the target's own values.
    const std::vector<SyncCategory> some = {SyncCategory::Windows, SyncCategory::Market};
    auto copied = copy_profile(real(), w.tree.root(), w.source_key, w.target_keys, some);
    ASSERT_TRUE(copied) << copied.error().full_text();
    EXPECT_EQ(copied->copied, 3u);
    ASSERT_EQ(copied->backups.size(), 3u);
    const fs::path root = fs::canonical(w.tree.root());
    // verify_backup needs the profile that a backup belongs to, and the listing supplies it by
    // key.
    auto listing = list_profiles(real(), root);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(w.tree.get(w.target_keys[i]), *gamesettings::merge_categories(w.source, w.before[i], some));
        auto profile = find_profile(*listing, w.target_keys[i]);
        // The backups come back in the order of the targets, so index i pairs them. Verification
        // also confirms that the manifest carries this target's key.
        auto backup = verify_backup(real(), root, *profile, copied->backups[i]);
        ASSERT_TRUE(backup) << backup.error().full_text();
        EXPECT_EQ(backup->contents, w.before[i]);
    }
    EXPECT_EQ(w.tree.get(w.source_key), w.source);
    EXPECT_TRUE(w.tree.pending_files().empty());
}

TEST(CopyProfile, RefusalsBeforeAnythingIsWritten) {
    {
        CopyWorld w;
        ::chmod(w.path(w.target_keys[1]).c_str(), 0444);
        // The read-only file is the second target. That the first has no backup shows that the
        // targets are checked together before work starts on one.
        auto copied = copy_profile(real(), w.tree.root(), w.source_key, w.target_keys, kAll);
        EXPECT_EQ(copied.error().message(), "Target is read-only");
        EXPECT_EQ(w.now(), w.before);
        EXPECT_TRUE(w.tree.backups_of(w.target_keys[0]).empty());
    }
    {
        CopyWorld w;
        // The recorded bytes are updated too, so the comparison with now() still describes the
        // state before the copy.
        w.before[2] = "not a settings file";
        w.tree.put(w.target_keys[2], w.before[2]);
        auto copied = copy_profile(real(), w.tree.root(), w.source_key, w.target_keys, kAll);
        // The message names the target that could not be merged, and the first cause gives the
        // reason: an unsupported settings version, which is not overwritten whole.
        EXPECT_EQ(copied.error().message(), "无法合并目标 " + w.target_keys[2]);
        EXPECT_EQ(copied.error().causes().front(), "不支持的 EVE 配置版本，不会整份覆盖");
        EXPECT_EQ(w.now(), w.before);
        // The bad target is the last one, so the merges for all three must be done before the
        // first backup or staged file is written.
        EXPECT_TRUE(w.tree.backups_of(w.target_keys[0]).empty());
        EXPECT_TRUE(w.tree.pending_files().empty());
    }
}

TEST(ReplaceProfiles, SizeLimits) {
    SettingsTree tree;
    const fs::path root = fs::canonical(tree.root());
    tree.put("srv/settings_a/core_char_1.dat", std::string(10, 'x'));
    const auto listing = *list_profiles(real(), root);
    std::uint64_t total = 0;
    // The third argument is the size already counted. Adding the ten bytes of the profile gives
    // exactly the limit, which is allowed, and the sum is returned in total.
    EXPECT_TRUE(preflight_targets(real(), root, listing, MAX_OPERATION_BYTES - 10, total));
    EXPECT_EQ(total, MAX_OPERATION_BYTES);
    // One byte more than before: limit - 9 + 10 is over by one.
    EXPECT_EQ(preflight_targets(real(), root, listing, MAX_OPERATION_BYTES - 9, total).error().message(),
              "Operation exceeds total size limit");
    // The starting size is over the limit by itself. Unsigned arithmetic such as limit minus start
    // would wrap around here and let it pass.
    EXPECT_EQ(preflight_targets(real(), root, listing, MAX_OPERATION_BYTES + 1, total).error().message(),
              "Operation exceeds total size limit");

    total = 0;
    EXPECT_TRUE(add_new_contents(total, MAX_PROFILE_BYTES));
    // The limit for one profile applies although the total is still far from its own limit.
    EXPECT_EQ(add_new_contents(total, MAX_PROFILE_BYTES + 1).error().message(), "Profile exceeds size limit");
    total = MAX_OPERATION_BYTES - 5;
    // This call brings the total to exactly the limit, so the next single byte is refused. That
    // works because a successful call adds to total.
    EXPECT_TRUE(add_new_contents(total, 5));
    EXPECT_EQ(add_new_contents(total, 1).error().message(), "Operation exceeds total size limit");
}

// Builds the list as it appears in an abort message, for example ["/a", "/b"], or [] when empty.
// It does not escape, so it suits just paths without quotes or backslashes.
std::string backups_list(const std::vector<fs::path>& backups) {
    std::string out = "[";
    for (std::size_t i = 0; i < backups.size(); ++i) out += (i ? ", \"" : "\"") + backups[i].string() + "\"";
    return out + "]";
}

TEST(CopyProfile, SourceRewrittenMidCommitRollsBack) {
    CopyWorld w;
    int renames = 0;
    test::FaultFileSystem files(real(), {}, false);
    // The count goes up just for renames, because && stops at other operations. The hook runs
    // before the rename it counts, so the source changes when the first replacement is about to
    // take place.
    files.before_call = [&](test::FileOp op, std::uint64_t) {
        // The game writes the source while the first target is being replaced.
        if (op == test::FileOp::Rename && ++renames == 1) w.tree.put(w.source_key, test::settings_bytes(99));
    };
    auto copied = copy_profile(files, w.tree.root(), w.source_key, w.target_keys, kAll);
    ASSERT_FALSE(copied);
    std::vector<fs::path> backups;
    // The backups stay after a rollback. at(0) throws if one is missing, which fails the test with
    // no invalid access.
    for (const auto& key : w.target_keys) backups.push_back(w.tree.backups_of(key).at(0));
    // The message has three parts: the reason, what the rollback could not undo, and where the
    // backups are. Rolling back worked for every target here, hence "none".
    EXPECT_EQ(copied.error().message(),
              "Copy aborted: Profile changed since preflight: " + w.path(w.source_key).string() +
                  "; rollback failures: none; backups preserved: " + backups_list(backups));
    EXPECT_EQ(w.now(), w.before);
    EXPECT_TRUE(w.tree.pending_files().empty());
}

TEST(CopyProfile, StagedFileAlteredBeforeItsTurn) {
    CopyWorld w;
    int renames = 0;
    test::FaultFileSystem files(real(), {}, false);
    files.before_call = [&](test::FileOp op, std::uint64_t) {
        // Acts at the first rename and lets the others through. By then the second target's
        // replacement is already staged.
        if (op != test::FileOp::Rename || ++renames != 1) return;
        // The staged file lies in the target's own folder and is recognised by its extension,
        // since the test does not know its full name.
        for (const auto& entry : fs::directory_iterator(w.path(w.target_keys[1]).parent_path())) {
            if (entry.path().extension() == ".pending") test::write_text(entry.path(), "tampered");
        }
    };
    auto copied = copy_profile(files, w.tree.root(), w.source_key, w.target_keys, kAll);
    ASSERT_FALSE(copied);
    // Compared up to the opening bracket, as the backup paths differ from run to run.
    EXPECT_TRUE(copied.error().message().starts_with(
        "Copy aborted: Staged replacement changed; rollback failures: none; backups preserved: ["))
        << copied.error().message();
    // The tampered bytes must not reach the second target, and the first must hold its old
    // contents again.
    EXPECT_EQ(w.now(), w.before);
    EXPECT_TRUE(w.tree.pending_files().empty());
}

TEST(CopyProfile, RollbackNeverWritesOverAFileSomebodyElseChanged) {
    CopyWorld w;
    int renames = 0;
    test::FaultFileSystem files(real(), {}, false);
    // Each target takes one rename, so the third comes when the first two have been replaced. A
    // rewrite at that point is found after the first target's own replacement.
    files.before_call = [&](test::FileOp op, std::uint64_t) {
        // The game rewrites the first target after it was replaced.
        if (op == test::FileOp::Rename && ++renames == 3) w.tree.put(w.target_keys[0], "game wrote this");
    };
    auto copied = copy_profile(files, w.tree.root(), w.source_key, w.target_keys, kAll);
    ASSERT_FALSE(copied);
    const std::string t0 = w.path(w.target_keys[0]).string();
    // The first target appears twice: as the reason for the abort, and again among the rollback
    // failures, because the rollback makes the same check before it writes.
    EXPECT_THAT(copied.error().message(),
                HasSubstr("Copy aborted: Profile changed since preflight: " + t0 + "; rollback failures: " + t0 +
                          ": Profile changed since preflight: " + t0 + "; backups preserved: ["));
    EXPECT_EQ(w.tree.get(w.target_keys[0]), "game wrote this");
    // A target that cannot be rolled back must not stop the others from getting their old contents
    // back.
    EXPECT_EQ(w.tree.get(w.target_keys[1]), w.before[1]);
    EXPECT_EQ(w.tree.get(w.target_keys[2]), w.before[2]);
    // Leaving the first target as it is must not leave a staged file behind.
    EXPECT_TRUE(w.tree.pending_files().empty());
}

TEST(CopyProfile, AbortMessageEscapesBackupPaths) {
    // Quotes and backslashes get a backslash in front, so /a "b"\c can be read back without doubt
    // about where the path ends.
    EXPECT_EQ(quoted_path("/a \"b\"\\c"), "\"/a \\\"b\\\"\\\\c\"");
    // A newline becomes a backslash and an n, which keeps the message on one line.
    EXPECT_EQ(quoted_path("/a\nb"), "\"/a\\nb\"");
}

}  // namespace
}  // namespace tavrik::tools::profiles
