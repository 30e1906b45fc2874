/*
 * Builds bundles and zips in temporary folders, unpacks them and checks both what comes back and
 * what lands on disk. One test makes a round trip through a well-formed bundle; those on the
 * HostileZips fixture share one folder of prepared zips, which they only read. Each unpacking goes
 * into its own TempDir, so nothing left by one case can affect the next. The refusals are pinned
 * by their exact message or cause, so a zip turned down for the wrong reason fails too.
 */
#include "updates/unpack.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "release.h"
#include "run_command.h"
#include "support/temp_dir.h"
#include "tree.h"

namespace tavrik::updates {

namespace fs = std::filesystem;
using test::TempDir;

namespace {

// The hostile zips, made once for the whole test program.
class HostileZips : public ::testing::Test {
protected:
    // Runs once before the first test of the fixture, so the script is not started again for each
    // test. A script that exits with anything but 0 fails the suite here.
    static void SetUpTestSuite() {
        zips_ = new TempDir();
        ASSERT_EQ(test::run_command({"python3", TAVRIK_HOSTILE_ZIPS, zips_->path().string()}), 0);
    }
    static void TearDownTestSuite() {
        delete zips_;
        zips_ = nullptr;
    }
    static fs::path zip(const std::string& name) { return zips_->path() / (name + ".zip"); }

    static inline TempDir* zips_ = nullptr;
};

}  // namespace

TEST(Unpack, RecreatesTheBundleTreeWithItsModes) {
    TempDir dir;
    const fs::path bundle = dir / "bundle";
    test::write_text(bundle / "Tavrik-Tools", "program");
    test::write_text(bundle / "lib" / "data.bin", std::string(100000, 'x'));
    test::write_text(bundle / "lib" / "secret", "s");
    test::write_text(bundle / "share" / "名字.txt", "中文");
    fs::create_directories(bundle / "empty");
    fs::permissions(bundle / "Tavrik-Tools", fs::perms(0755));
    // Read-only for its owner, which makes it the one file whose mode is expected to change on the
    // way.
    fs::permissions(bundle / "lib" / "secret", fs::perms(0400));
    fs::permissions(bundle / "share", fs::perms(0750));
    ASSERT_TRUE(test::release::write_bundle_json(bundle, "1.1.0", "Tavrik-Tools"));
    ASSERT_TRUE(test::release::zip_bundle(bundle, dir / "bundle.zip"));

    fs::create_directory(dir / "out");
    auto unpacked = unpack_bundle(dir / "bundle.zip", dir / "out");
    ASSERT_TRUE(unpacked) << unpacked.error().full_text();
    // Taken after write_bundle_json, so whatever that call adds to the bundle is compared as well.
    auto expected = test::snapshot(bundle);
    // The mode is printed in decimal: octal 0600 is 384, so the expected entry reads "f 384 s".
    expected["lib/secret"] = "f " + std::to_string(0600) + " s";  // the owner may always read and write
    EXPECT_EQ(test::snapshot(dir / "out" / "Tavrik-Tools"), expected);
    // The root folder must be the sole entry, so a leftover working file beside it would fail the
    // test.
    EXPECT_EQ(test::entries(dir / "out"), std::vector<std::string>{"Tavrik-Tools"});
}

TEST_F(HostileZips, EachIsRefusedWithItsMessage) {
    const struct {
        const char* zip;
        const char* message;
    } cases[] = {
        {"parent_dir", "更新包包含危险路径"},
        {"absolute", "更新包包含危险路径"},
        {"backslash", "更新包包含危险路径"},
        {"drive", "更新包包含危险路径"},
        {"reserved", "更新包包含保留路径"},
        {"symlink", "压缩包包含链接或特殊文件"},
        {"device", "压缩包包含链接或特殊文件"},
        {"fifo", "压缩包包含链接或特殊文件"},
        {"unix_folder_without_slash", "压缩包包含链接或特殊文件"},
        {"dos_folder_without_slash", "压缩包包含链接或特殊文件"},
        {"duplicate_file", "压缩包包含重复路径"},
        {"file_and_folder", "压缩包包含重复路径"},
        {"wrong_root", "压缩包根目录不匹配"},
        {"declared_2gib_plus_1", "解压体积超过限制"},
        {"data_longer", "解压文件大小不匹配"},
        {"data_shorter", "解压文件大小不匹配"},
        {"bomb", "解压文件大小不匹配"},
        {"entries_20001", "压缩包文件过多"},
    };
    for (const auto& c : cases) {
        TempDir out;
        auto result = unpack_bundle(zip(c.zip), out.path(), {.sync = false});
        ASSERT_FALSE(result) << c.zip;
        // Compares the message alone; the full text is only printed to help when they differ.
        EXPECT_EQ(result.error().message(), c.message) << c.zip << ": " << result.error().full_text();
        // Nothing lands outside the folder unpacked into.
        EXPECT_FALSE(fs::exists(out.path().parent_path() / "escape")) << c.zip;
        EXPECT_FALSE(fs::exists("/" + std::string("Tavrik-Tools"))) << c.zip;
    }
}

// The accepted side of both limits: declared_2gib_plus_1 and entries_20001, one step further, are
// refused in the test above.
TEST_F(HostileZips, LimitsHoldAtTheirBoundaries) {
    for (const char* name : {"declared_2gib", "entries_20000"}) {
        TempDir out;
        auto result = unpack_bundle(zip(name), out.path(), {.sync = false});
        EXPECT_TRUE(result) << name << ": " << result.error().full_text();
    }
}

TEST_F(HostileZips, AnEntryIsReadNoFurtherThanOneBytePastItsDeclaredSize) {
    // The bomb declares 1 byte and inflates to 64 MiB; the longer entry declares 10 of 100.
    for (const auto& [name, file, declared] :
         {std::tuple{"bomb", "bomb", 1u}, std::tuple{"data_longer", "long", 10u}}) {
        TempDir out;
        ASSERT_FALSE(unpack_bundle(zip(name), out.path(), {.sync = false}));
        const fs::path written = out / "Tavrik-Tools" / file;
        // The partly written file is still there after the refusal, and file_size below would
        // throw without it.
        ASSERT_TRUE(fs::exists(written)) << name;
        // At most 1 byte of the bomb and 10 of the longer entry may reach the disk.
        EXPECT_LE(fs::file_size(written), declared) << name;
    }
}

TEST(Unpack, RefusesWhatIsNotAZip) {
    TempDir out;
    auto result = unpack_bundle_bytes("not a zip at all", out.path(), {.sync = false});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full_text(), "Not a zip archive");
    auto missing = unpack_bundle(out / "missing.zip", out.path());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().cause(), ErrorCause::MissingFile) << missing.error().full_text();
}

}  // namespace tavrik::updates
