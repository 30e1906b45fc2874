// Backup names and manifests, verification, and restore from the newest or a given backup.

#include "tools/profiles/backups.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "tools/profiles/listing.h"
#include "tools/profiles/settings_root.h"
#include "tree.h"

namespace tavrik::tools::profiles {
namespace {

using test::SettingsTree;

// The key is the profile's path below the settings root. Manifests store it in hexadecimal, and
// backup names begin with its last part, the file name.
constexpr const char* kKey = "srv/settings_a/core_char_42.dat";
// The form that backup names need: 36 characters, lower case, with hyphens and without braces.
constexpr const char* kUuid = "0b7a1c2e-3d4f-4a5b-8c6d-7e8f9a0b1c2d";

using test::real;

// A temporary tree holding one profile. The root and the profile come from open_settings_root and
// list_profiles, so they have the form that the backup functions receive elsewhere.
struct Fixture {
    SettingsTree tree;
    fs::path root;
    Profile profile;

    explicit Fixture(const std::string& bytes = "original") {
        // The file must exist before the listing is made, because find_profile looks the key up in
        // that listing.
        tree.put(kKey, bytes);
        root = *open_settings_root(real(), tree.root());
        profile = *find_profile(*list_profiles(real(), root), kKey);
    }
    // The constructor does not create this folder. The tests of a missing folder and of a
    // symlinked one rely on that.
    fs::path folder() const { return profile.path.parent_path() / "tavrik-backups"; }
    // A backup written by hand, with its manifest.
    fs::path hand_backup(const std::string& stamp, const std::string& uuid, const std::string& bytes) const {
        // The parts are joined by dots: profile file name, stamp, UUID, then the extension. The
        // stamp must already be padded, as stamp() does, or the name will not match.
        const fs::path backup = folder() / ("core_char_42.dat." + stamp + "." + uuid + ".bak");
        test::write_text(backup, bytes);
        // The manifest describes the same bytes, so the pair passes verification until a test
        // alters one of the two.
        test::write_text(manifest_path(backup), backup_manifest_text(kKey, bytes));
        return backup;
    }
};

// Pads a non-negative number with zeros to 39 digits, the width of the largest 128-bit value. For
// example, 7 becomes 38 zeros followed by 7.
std::string stamp(int n) {
    std::string s = std::to_string(n);
    return std::string(39 - s.size(), '0') + s;
}

TEST(BackupManifest, FourLinesOfKeySizeAndHash) {
    // The lines are a format tag, the key in hexadecimal, the size in decimal and the 64-bit
    // FNV-1a hash. Here "srv/a" gives 7372762f61 and the three bytes "abc" give 3.
    EXPECT_EQ(backup_manifest_text("srv/a", "abc"), "tavrik-profile-backup-v1\n7372762f61\n3\ne71fa2190541574b\n");
    // A ten-byte key gives twenty hexadecimal digits; an empty backup, 0 and the offset basis.
    EXPECT_EQ(backup_manifest_text("0123456789", ""),
              "tavrik-profile-backup-v1\n30313233343536373839\n0\ncbf29ce484222325\n");
    // The tag takes 24 characters and its newline one, so the key line starts at offset 25. Three
    // bytes above 0x7F must give exactly six digits, with no sign extension.
    EXPECT_EQ(backup_manifest_text("\xE8\xA7\x92", "x").substr(25, 7), "e8a792\n");
}

TEST(BackupNames, OnlyExactNamesOfTheProfileMatch) {
    const fs::path profile = "/r/s/settings_a/core_char_42.dat";
    const fs::path folder = "/r/s/settings_a/tavrik-backups";
    const std::string good = "core_char_42.dat." + stamp(7) + "." + kUuid + ".bak";
    EXPECT_EQ(parse_backup_name(profile, folder / good), BackupStamp{7});
    // This stamp is 2^128 - 1, the largest that fits, and it has 39 digits without padding.
    EXPECT_EQ(parse_backup_name(profile, folder / ("core_char_42.dat.340282366920938463463374607431768211455." +
                                                   std::string(kUuid) + ".bak")),
              ~BackupStamp{0});

    // Near misses of the good name. The value one above the 128-bit maximum still has 39 digits,
    // so a digit count alone would let it through and the parser has to notice the overflow.
    const std::vector<std::string> refused = {
        "core_char_42.dat." + stamp(7) + "." + kUuid + ".bak.manifest",
        "core_char_42.dat." + stamp(7).substr(1) + "." + kUuid + ".bak",                            // 38 digits
        "core_char_42.dat.0" + stamp(7) + "." + kUuid + ".bak",                                     // 40 digits
        "core_char_42.dat.340282366920938463463374607431768211456." + std::string(kUuid) + ".bak",  // > 128 bits
        "core_char_42.dat." + stamp(7) + ".0B7A1C2E-3D4F-4A5B-8C6D-7E8F9A0B1C2D.bak",               // upper case
        "core_char_42.dat." + stamp(7) + ".{0b7a1c2e-3d4f-4a5b-8c6d-7e8f9a0b1c2d}.bak",             // braces
        "core_char_42.dat." + stamp(7) + ".0b7a1c2e3d4f4a5b8c6d7e8f9a0b1c2d.bak",                   // no hyphens
        "core_char_42.dat." + stamp(7) + kUuid + ".bak",                                            // no dot between
        "core_char_4.dat." + stamp(7) + "." + kUuid + ".bak",                                       // another profile
        "core_char_42.dat",
        "core_char_42.dat.",
        "core_char_42.datx" + stamp(7) + "." + kUuid + ".bak",
        "core_char_42.dat." + stamp(7) + "." + kUuid + ".BAK",
        "core_char_42.dat.\xff." + std::string(kUuid) + ".bak",
    };
    for (const auto& name : refused) EXPECT_FALSE(parse_backup_name(profile, folder / name)) << name;
}

TEST(CreateBackup, WritesAVerifiedCopyWithTheProfilesMode) {
    Fixture f("settings bytes");
    ::chmod(f.profile.path.c_str(), 0640);
    // Read after the chmod, so that the snapshot describes the file with mode 0640.
    auto snapshot = read_profile(real(), f.root, f.profile.path);
    ASSERT_TRUE(snapshot);
    auto backup = create_backup(real(), f.root, f.profile, *snapshot);
    ASSERT_TRUE(backup) << backup.error().full_text();

    EXPECT_EQ(backup->parent_path(), f.folder());
    // 16 characters of file name, a dot, 39 digits, a dot, 36 of UUID and 4 of extension make 97.
    EXPECT_EQ(backup->filename().string().size(), 97u);
    EXPECT_TRUE(parse_backup_name(f.profile.path, *backup));
    EXPECT_EQ(test::read_text(*backup), "settings bytes");
    EXPECT_EQ(test::read_text(manifest_path(*backup)), backup_manifest_text(kKey, "settings bytes"));
    EXPECT_EQ(fs::status(*backup).permissions(), fs::perms(0640));
    // Verification hands back the backup's contents, which is what a restore needs to write.
    EXPECT_EQ(verify_backup(real(), f.root, f.profile, *backup)->contents, "settings bytes");

    // The backup folder is never listed.
    auto listing = list_profiles(real(), f.root);
    ASSERT_EQ(listing->size(), 1u);
}

TEST(RestoreBackup, RefusesTamperedOrOversizedBackups) {
    // Each case damages a good backup in one way and gives the error that must follow.
    struct Case {
        const char* name;
        std::function<void(const fs::path& backup)> tamper;
        std::string message;  // empty: "…does not match: " + the backup's path
    };
    // "bAckup" keeps the length of six, so the hash has to reveal it, while "backu" also differs
    // in size. The two manifests of x's sit on either side of the size limit: 16,384 bytes are
    // read and fail to match, one more is refused for its size.
    const std::vector<Case> cases = {
        {"backup byte changed", [](const fs::path& b) { test::write_text(b, "bAckup"); }, ""},
        {"backup cut short", [](const fs::path& b) { test::write_text(b, "backu"); }, ""},
        {"manifest byte changed",
         [](const fs::path& b) {
             auto text = test::read_text(manifest_path(b));
             // The text ends with a newline, so the character before it is the last digit of the
             // hash. Flipping its lowest bit keeps the length and the layout.
             text[text.size() - 2] ^= 1;
             test::write_text(manifest_path(b), text);
         },
         ""},
        {"manifest of another key",
         [](const fs::path& b) { test::write_text(manifest_path(b), backup_manifest_text("other", "backup")); }, ""},
        {"manifest of 16,385 bytes",
         [](const fs::path& b) { test::write_text(manifest_path(b), std::string(16'385, 'x')); },
         "Oversized backup manifest"},
        {"manifest of 16,384 bytes",
         [](const fs::path& b) { test::write_text(manifest_path(b), std::string(16'384, 'x')); }, ""},
        {"manifest missing", [](const fs::path& b) { fs::remove(manifest_path(b)); },
         "Cannot inspect " + std::string()},
    };
    for (const auto& c : cases) {
        // A new tree for each case keeps one case's damage out of the next.
        Fixture f;
        const fs::path backup = f.hand_backup(stamp(5), kUuid, "backup");
        c.tamper(backup);
        auto restored = restore_latest_backup(real(), f.tree.root(), kKey);
        ASSERT_FALSE(restored) << c.name;
        if (c.message.empty()) {
            EXPECT_EQ(restored.error().message(), "Backup manifest or checksum does not match: " + backup.string())
                << c.name;
        } else {
            // Compared as a prefix, because the message for a missing manifest goes on after
            // "Cannot inspect ".
            EXPECT_TRUE(restored.error().message().starts_with(c.message))
                << c.name << ": " << restored.error().message();
        }
        // Verification has to come before the profile is touched, so a refused restore leaves the
        // old bytes in place.
        EXPECT_EQ(test::read_text(f.profile.path), "original") << c.name;
        EXPECT_EQ(f.tree.backups_of(kKey).size(), 1u) << c.name;  // nothing was backed up either
    }
}

TEST(RestoreBackup, ChoosesTheNewestOfItsOwnBackups) {
    Fixture f;
    // Ignored: upper-case UUID, 38-digit stamp, another profile's backup, stray files.
    test::write_text(f.folder() / ("core_char_42.dat." + stamp(90) + ".0B7A1C2E-3D4F-4A5B-8C6D-7E8F9A0B1C2D.bak"), "x");
    // Dropping the first zero leaves 38 digits. These ignored files carry stamps 90 to 92, above
    // the 4 expected to win, so accepting one of the profile's near misses would change the
    // outcome.
    test::write_text(f.folder() / ("core_char_42.dat." + stamp(91).substr(1) + "." + kUuid + ".bak"), "x");
    test::write_text(f.folder() / ("core_char_43.dat." + stamp(92) + "." + kUuid + ".bak"), "x");
    test::write_text(f.folder() / "notes.txt", "x");
    f.hand_backup(stamp(3), kUuid, "older");
    const fs::path newest = f.hand_backup(stamp(4), "1b7a1c2e-3d4f-4a5b-8c6d-7e8f9a0b1c2d", "newest");

    auto restored = restore_latest_backup(real(), f.tree.root(), kKey);
    ASSERT_TRUE(restored) << restored.error().full_text();
    // The result is the path of the backup that was restored, not of the one made on the way.
    EXPECT_EQ(*restored, newest);
    EXPECT_EQ(test::read_text(f.profile.path), "newest");

    // The restore backed up what it replaced: restoring again puts it back.
    ASSERT_TRUE(restore_latest_backup(real(), f.tree.root(), kKey));
    // The backup made by the first restore has a stamp above 4, otherwise "newest" would be chosen
    // again. This second restore saves "newest" in turn, which the third one brings back.
    EXPECT_EQ(test::read_text(f.profile.path), "original");
    ASSERT_TRUE(restore_latest_backup(real(), f.tree.root(), kKey));
    EXPECT_EQ(test::read_text(f.profile.path), "newest");
    EXPECT_TRUE(f.tree.pending_files().empty());
}

TEST(RestoreBackup, RefusesWhenNoSingleNewestBackupExists) {
    {
        Fixture f;
        // The older backup is unambiguous, but the tie at stamp 2 must still stop the restore
        // instead of falling back to it or letting the UUIDs decide.
        f.hand_backup(stamp(1), kUuid, "old");
        f.hand_backup(stamp(2), kUuid, "a");
        f.hand_backup(stamp(2), "1b7a1c2e-3d4f-4a5b-8c6d-7e8f9a0b1c2d", "b");
        EXPECT_EQ(restore_latest_backup(real(), f.tree.root(), kKey).error().message(),
                  "Ambiguous latest backup timestamp");
    }
    {
        Fixture f;
        // The folder exists here but holds just another profile's backup, which gives a different
        // error from a folder that is missing.
        test::write_text(f.folder() / ("core_char_43.dat." + stamp(2) + "." + kUuid + ".bak"), "x");
        EXPECT_EQ(restore_latest_backup(real(), f.tree.root(), kKey).error().message(), "No matching backup exists");
    }
    {
        Fixture f;
        auto missing = restore_latest_backup(real(), f.tree.root(), kKey);
        EXPECT_EQ(missing.error().message(), "Cannot inspect " + f.folder().string());
    }
    {
        Fixture f;
        fs::create_directories(f.tree.base() / "elsewhere");
        // The link's target is a real directory outside the settings root. Following it would read
        // backups from there.
        fs::create_directory_symlink(f.tree.base() / "elsewhere", f.folder());
        EXPECT_EQ(restore_latest_backup(real(), f.tree.root(), kKey).error().message(),
                  "Symlinks/reparse points are not allowed");
    }
    {
        Fixture f;
        // The backup folder is missing here too, so this message shows that the key is looked up
        // before the folder is inspected.
        EXPECT_EQ(restore_latest_backup(real(), f.tree.root(), "srv/settings_a/core_char_1.dat").error().message(),
                  "Unknown profile ID: srv/settings_a/core_char_1.dat");
    }
}

TEST(RestoreBackup, BackupFolderEntryLimit) {
    Fixture f;
    fs::create_directories(f.folder());
    // Stray files count towards the limit as well. 19,999 of them plus a backup and its manifest
    // are one more than the 20,000 allowed.
    for (int i = 0; i < 19'999; ++i) std::ofstream(f.folder() / ("x" + std::to_string(i)));
    f.hand_backup(stamp(1), kUuid, "b");  // two more entries: 20,001
    EXPECT_EQ(restore_latest_backup(real(), f.tree.root(), kKey).error().message(),
              "Backup directory exceeds entry limit");
    fs::remove(f.folder() / "x0");  // 20,000
    // The count has to be taken before the restore adds a backup of its own, which would exceed
    // the limit again.
    EXPECT_TRUE(restore_latest_backup(real(), f.tree.root(), kKey));
}

TEST(RestoreBackup, GivenBackupMustBeTheProfilesOwn) {
    Fixture f;
    const fs::path older = f.hand_backup(stamp(1), kUuid, "older");
    f.hand_backup(stamp(2), "1b7a1c2e-3d4f-4a5b-8c6d-7e8f9a0b1c2d", "newer");
    // Exactly the backup asked for, though a newer one exists.
    ASSERT_TRUE(restore_backup(real(), f.tree.root(), kKey, older));
    EXPECT_EQ(test::read_text(f.profile.path), "older");

    // A backup of the right name in another folder is refused.
    const fs::path stray = f.tree.root() / "srv" / older.filename();
    // Both the backup and its manifest are copied, so the name and the checksum are good and the
    // folder is the sole reason to refuse.
    fs::copy_file(older, stray);
    fs::copy_file(manifest_path(older), manifest_path(stray));
    EXPECT_EQ(restore_backup(real(), f.tree.root(), kKey, stray).error().message(), "Invalid backup directory");
    // No file of this name exists, yet the error is about the name: it is checked before the file
    // is looked for.
    EXPECT_EQ(restore_backup(real(), f.tree.root(), kKey, f.folder() / "core_char_42.dat.x.bak").error().message(),
              "Invalid backup filename");
}

}  // namespace
}  // namespace tavrik::tools::profiles
