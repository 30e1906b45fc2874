// The settings root checks, the path walk below it and the profile listing.

#include "tools/profiles/listing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "tools/profiles/settings_root.h"
#include "tree.h"

namespace tavrik::tools::profiles {
namespace {

using test::SettingsTree;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

using test::real;

// Returns the keys in the order list_profiles gave them, so a test that compares with a sorted
// list also checks the order. A failed listing is recorded as a failure without stopping the test,
// and the caller gets an empty list.
std::vector<std::string> keys_of(const fs::path& root) {
    auto listing = list_profiles(real(), root);
    EXPECT_TRUE(listing) << listing.error().full_text();
    std::vector<std::string> keys;
    if (listing) {
        for (const auto& p : *listing) keys.push_back(p.key);
    }
    return keys;
}

// The link leads to a good settings folder, so only its being a link can get it refused; a root
// must itself be a folder, not merely lead to one.
TEST(SettingsRoot, RefusesWhatIsNoRealFolder) {
    SettingsTree tree;
    fs::create_symlink(tree.root(), tree.base() / "link");
    test::write_text(tree.base() / "file", "x");

    EXPECT_EQ(open_settings_root(real(), tree.base() / "link").error().message(),
              "Settings root must be a real directory");
    EXPECT_EQ(open_settings_root(real(), tree.base() / "file").error().message(),
              "Settings root must be a real directory");
    // A missing root gets a message of its own, with the system's reason kept as a cause, so it
    // can be told apart from a root of the wrong type.
    auto missing = open_settings_root(real(), tree.base() / "missing");
    EXPECT_EQ(missing.error().message(), "Cannot inspect settings root");
    EXPECT_THAT(missing.error().causes(), ElementsAre(::testing::HasSubstr("No such file")));

    // A relative root with ".." in it comes back canonical.
    auto canonical = open_settings_root(real(), tree.root() / ".." / "EVE");
    ASSERT_TRUE(canonical);
    EXPECT_EQ(*canonical, fs::canonical(tree.root()));
}

TEST(SettingsRoot, PathWalkRefusesEveryWayOut) {
    SettingsTree tree;
    const fs::path root = fs::canonical(tree.root());
    const fs::path file = tree.put("srv/settings_Default/core_char_1.dat", "x");
    fs::create_directories(tree.base() / "outside");
    // The link's target exists, so a refusal below comes from the link and not from a dangling
    // path.
    fs::create_directory_symlink(tree.base() / "outside", root / "srv" / "jump");

    struct Case {
        fs::path path;
        std::string message;
    };
    // Joining paths with / does not normalize them, so the ".." and "." parts reach the walk as
    // written. The ".." case is refused although it leads back to a real file inside the root.
    // Nothing named "anything" exists behind the link, and the link message there, not "Cannot
    // inspect", shows that the walk stops at the link before it looks further.
    const std::vector<Case> cases = {
        {tree.base() / "outside", "Path escapes settings root"},
        {root / "srv" / ".." / "srv" / "settings_Default" / "core_char_1.dat", "Invalid path component"},
        {root / "srv" / "." / "settings_Default", "Invalid path component"},
        {root / "srv" / "settings_Default" / "core_char_1.dat" / "deeper", "Non-directory path component"},
        {root / "srv" / "jump", "Symlinks/reparse points are not allowed"},
        {root / "srv" / "jump" / "anything", "Symlinks/reparse points are not allowed"},
        {root / "srv" / "missing", "Cannot inspect " + (root / "srv" / "missing").string()},
    };
    for (const auto& c : cases) {
        auto info = inspect_under_root(real(), root, c.path);
        ASSERT_FALSE(info) << c.path;
        EXPECT_EQ(info.error().message(), c.message) << c.path;
    }

    auto info = inspect_under_root(real(), root, file);
    ASSERT_TRUE(info) << info.error().full_text();
    EXPECT_TRUE(info->is_regular());
    EXPECT_EQ(info->size, 1u);
    // The root counts as being under itself, so a path with no components below it is accepted.
    EXPECT_TRUE(inspect_under_root(real(), root, root)->is_dir());

    // The root itself turned into a link after it was opened.
    fs::rename(root, tree.base() / "moved");
    // The old path now leads through the link to the same folder, so the file can still be reached
    // by it. The failure therefore comes from checking the root again on each call, not from a
    // missing file.
    fs::create_directory_symlink(tree.base() / "moved", root);
    EXPECT_EQ(inspect_under_root(real(), root, file).error().message(), "Settings root changed");
}

TEST(SettingsRoot, WidePathRefusesNul) {
    // The length is given because a string built from the bare literal would end at the NUL and
    // hold only "a".
    EXPECT_EQ(to_wide_path(std::string("a\0b", 3)).error().message(), "NUL in file path");
    EXPECT_EQ(*to_wide_path("/tmp/a b"), "/tmp/a b");
}

TEST(ProfileListing, ProfileNamePatterns) {
    // For a name that is no profile, kind and id stay empty and are not compared.
    struct Case {
        const char* name;
        bool profile;
        const char* kind;
        const char* id;
    };
    // The id is kept as text, so "007" keeps its zeros. The refused names each break one part of
    // the pattern: no digits, a letter or a sign among them, another letter case, something after
    // ".dat", or a kind other than char and user.
    const Case cases[] = {
        {"core_char_90000001.dat", true, "char", "90000001"},
        {"core_user_42.dat", true, "user", "42"},
        {"core_char_007.dat", true, "char", "007"},
        {"core_char_.dat", false, "", ""},
        {"core_char_12a4.dat", false, "", ""},
        {"Core_char_1.dat", false, "", ""},
        {"core_CHAR_1.dat", false, "", ""},
        {"core_char_1.DAT", false, "", ""},
        {"core_char_1.dat.bak", false, "", ""},
        {"core_char_-1.dat", false, "", ""},
        {"core_public_1.dat", false, "", ""},
    };
    SettingsTree tree;
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        // Refused names are put on disk too, so the listing below must apply the same rule as the
        // parser.
        tree.put(std::string("srv/settings_Default/") + c.name, "x");
        auto parsed = parse_profile_file_name(c.name);
        ASSERT_EQ(parsed.has_value(), c.profile) << c.name;
        // Nothing was parsed for a refused name, so the checks below must not read it.
        if (!c.profile) continue;
        EXPECT_EQ(profile_kind_text(parsed->kind), c.kind);
        EXPECT_EQ(parsed->id, c.id);
        expected.push_back(std::string("srv/settings_Default/") + c.name);
    }
    // The listing is expected in byte order: core_char_007 comes before core_char_90000001 because
    // '0' sorts before '9', and core_user_42 comes last. This is why the front entry below is the
    // one with id 007.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(keys_of(tree.root()), expected);

    auto listing = list_profiles(real(), tree.root());
    const auto& first = listing->front();
    EXPECT_EQ(first.key, "srv/settings_Default/core_char_007.dat");
    EXPECT_EQ(first.id, "007");
    EXPECT_EQ(first.settings_folder, "settings_Default");
    EXPECT_EQ(first.path, fs::canonical(tree.root()) / "srv/settings_Default/core_char_007.dat");
}

TEST(ProfileListing, FoldersEnteredAndSkipped) {
    SettingsTree tree;
    // Sorted by bytes, capitals come first: "EVE", "Tavrik-Backups", then "srv", and
    // "settings_Default" before "settings_b". An order that ignored case would fail the
    // comparison.
    const std::vector<std::string> listed = {
        "Tavrik-Backups/settings_a/core_char_3.dat",  // only the exact name is ours
        "srv/settings_Default/core_char_1.dat",
        "srv/settings_Default/core_user_1.dat",
        "srv/settings_b/core_char_2.dat",
        "EVE/EVE/EVE/EVE/settings_5/core_char_5.dat",  // a settings folder five levels down
    };
    // The log and cache folders are skipped in any mix of cases tried here, while the backup
    // folder is matched exactly. The last two folder names are not valid UTF-8; they are passed
    // over without failing the listing.
    const std::vector<std::string> hidden = {
        "srv/core_char_10.dat",  // not in a settings folder
        "core_char_11.dat",      // beside the root's folders
        "srv/settings_Default/settings_inner/core_char_12.dat",
        "srv/other/settings_c/core_char_13.dat",  // outside the game's own area
        "logs/settings_a/core_char_14.dat",
        "LoGs/settings_a/core_char_15.dat",
        "Cache/settings_a/core_char_16.dat",
        "SHAREDCACHE/settings_a/core_char_17.dat",
        "cache_BACKUP/settings_a/core_char_18.dat",
        "tavrik-backups/settings_a/core_char_19.dat",
        "srv/settings_Default/tavrik-backups/core_char_20.dat",
        "EVE/EVE/EVE/EVE/EVE/settings_6/core_char_6.dat",  // six levels down: never reached
        "srv/\xff\xfe/settings_a/core_char_21.dat",
        "srv/settings_\xff/core_char_22.dat",
    };
    for (const auto& path : listed) tree.put(path, "x");
    for (const auto& path : hidden) tree.put(path, "x");
    // Links are skipped, to folders and to files alike; so are pipes.
    fs::create_directories(tree.base() / "elsewhere/settings_x");
    test::write_text(tree.base() / "elsewhere/settings_x/core_char_30.dat", "x");
    // Following either folder link would add a key for core_char_30.dat, and the exact comparison
    // below would show it.
    fs::create_directory_symlink(tree.base() / "elsewhere", tree.root() / "linked");
    fs::create_directory_symlink(tree.base() / "elsewhere/settings_x", tree.root() / "srv/settings_linked");
    fs::create_symlink(tree.root() / "srv/settings_Default/core_char_1.dat",
                       tree.root() / "srv/settings_b/core_char_31.dat");
    // The pipe has a valid profile name, so only its type keeps it out. Opening a pipe to read
    // normally waits for a writer, so code that opened it here could hang.
    ASSERT_EQ(::mkfifo((tree.root() / "srv/settings_b/core_char_32.dat").c_str(), 0600), 0);

    std::vector<std::string> expected = listed;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(keys_of(tree.root()), expected);

    // The same listing twice gives the same order.
    EXPECT_EQ(keys_of(tree.root()), expected);

    const fs::path root = fs::canonical(tree.root());
    // The path walk refuses the linked folder as well, so a caller that names the path directly
    // gets no further than the listing does.
    EXPECT_EQ(inspect_under_root(real(), root, root / "srv/settings_linked/core_char_30.dat").error().message(),
              "Symlinks/reparse points are not allowed");
}

TEST(ProfileListing, RootThatIsASettingsFolder) {
    SettingsTree tree;
    tree.put("srv/settings_Default/core_char_1.dat", "x");
    // A settings folder nested inside the root is not entered when the root is a settings folder
    // itself, and the one key found has no folder part.
    tree.put("srv/settings_Default/inner/settings_x/core_char_2.dat", "x");
    EXPECT_THAT(keys_of(tree.root() / "srv/settings_Default"), ElementsAre("core_char_1.dat"));
}

TEST(ProfileListing, EntryLimit) {
    SettingsTree tree;
    // The root holds "srv", which holds "settings_a": two entries besides the files.
    const fs::path folder = tree.root() / "srv/settings_a";
    fs::create_directories(folder);
    // Each stream is a temporary that closes at the end of its statement, so the loop does not run
    // out of file descriptors.
    for (int i = 0; i < 19'998; ++i) std::ofstream(folder / ("f" + std::to_string(i)));
    test::write_text(folder / "core_char_1.dat", "x");  // entry 20,000... replaces one file
    // This leaves 19,997 plain files and one profile; with the two folders that makes exactly
    // 20,000 entries, which is still allowed.
    fs::remove(folder / "f0");
    EXPECT_THAT(keys_of(tree.root()), ElementsAre("srv/settings_a/core_char_1.dat"));

    // Entry 20,001 is not a profile name, yet it counts. The listing then fails as a whole instead
    // of returning a shortened list.
    std::ofstream(folder / "one-more");
    auto listing = list_profiles(real(), tree.root());
    ASSERT_FALSE(listing);
    EXPECT_EQ(listing.error().message(), "Settings tree exceeds entry limit");
}

TEST(ProfileListing, SizeLimitFailsTheWholeListing) {
    SettingsTree tree;
    tree.put("srv/settings_a/core_char_1.dat", "x");
    const fs::path big = tree.put("srv/settings_a/core_char_2.dat", "");
    // Resizing sets the length without writing the contents. A file of exactly the limit is still
    // listed, and one byte more is refused.
    fs::resize_file(big, MAX_PROFILE_BYTES);
    EXPECT_EQ(keys_of(tree.root()).size(), 2u);
    fs::resize_file(big, MAX_PROFILE_BYTES + 1);
    EXPECT_EQ(list_profiles(real(), tree.root()).error().message(), "Profile exceeds size limit");
}

TEST(ProfileListing, FindProfileByExactKey) {
    SettingsTree tree;
    tree.put("srv/settings_a/core_char_1.dat", "x");
    auto listing = list_profiles(real(), tree.root());
    ASSERT_TRUE(listing);
    EXPECT_EQ(find_profile(*listing, "srv/settings_a/core_char_1.dat")->id, "1");
    // The key differs from a real one only in the case of its ending, and the error repeats it as
    // it was given.
    EXPECT_EQ(find_profile(*listing, "srv/settings_a/core_char_1.DAT").error().message(),
              "Unknown profile ID: srv/settings_a/core_char_1.DAT");
    // Keys are relative to the root given.
    EXPECT_THAT(keys_of(tree.root() / "srv"), ElementsAre("settings_a/core_char_1.dat"));
}

}  // namespace
}  // namespace tavrik::tools::profiles
