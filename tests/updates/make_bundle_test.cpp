// The release script makes a bundle the updater accepts as it is.
#include <gtest/gtest.h>

#include "run_command.h"
#include "support/temp_dir.h"
#include "tree.h"
#include "updates/bundle.h"
#include "updates/constants.h"
#include "updates/unpack.h"

namespace tavrik::updates {

namespace fs = std::filesystem;

TEST(MakeBundle, MakesAFolderAndZipTheUpdaterAccepts) {
    test::TempDir dir;
    // ASSERT rather than EXPECT: the checks below read what the script left in dir, so they mean
    // nothing after a failed run.
    ASSERT_EQ(test::run_command({"python3", TAVRIK_MAKE_BUNDLE, "--binary", TAVRIK_FAKE_UPDATE, "--out",
                                 dir.path().string(), "--entry", "Vessik百宝箱"}),
              0);
    const fs::path folder = dir / "Tavrik-Tools";
    auto bundle = read_bundle_manifest(folder);
    ASSERT_TRUE(bundle) << bundle.error().full_text();
    EXPECT_EQ(bundle->version, "1.0.0");
    EXPECT_EQ(bundle->entry, "Vessik百宝箱");
    ASSERT_EQ(bundle->files.size(), 1u);
    // Hashes the bundled binary afresh, so the manifest's digest and size are held against the
    // bytes in the folder.
    auto digest = hash_file_limited(folder / "Vessik百宝箱", kBundleFileLimit);
    ASSERT_TRUE(digest);
    EXPECT_EQ(bundle->files[0].sha256, digest->sha256);
    EXPECT_EQ(bundle->files[0].size, digest->size);

    // A folder of its own, because dir already holds the Tavrik-Tools folder that the unpacked
    // copy is compared with.
    fs::create_directory(dir / "unpacked");
    auto unpacked = unpack_bundle(dir / "Tavrik-Tools-1.0.0-x86_64-unknown-linux-gnu.zip", dir / "unpacked");
    ASSERT_TRUE(unpacked) << unpacked.error().full_text();
    EXPECT_EQ(test::snapshot(dir / "unpacked" / "Tavrik-Tools"), test::snapshot(folder));
}

}  // namespace tavrik::updates
