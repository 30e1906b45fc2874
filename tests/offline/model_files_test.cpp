/*
 * Checks the decisions the offline translator makes by looking at files: whether a model is ready,
 * which interpreter and which uv to use, and whether the marker file switches translation on. The
 * fixture points the data, program and home roots into one temporary folder, and placeholder files
 * stand in for a real installation, so tests steer the answers by adding, moving or removing
 * paths. Two plain tests at the end cover the pinned package list and the path comparison, which
 * need no folder.
 */
#include "tools/offline/model_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/error_text.h"
#include "support/pipes.h"
#include "support/temp_dir.h"

namespace tavrik::tools::offline {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_text;

class ModelFiles : public ::testing::Test {
protected:
    TempDir dir;
    // Members are initialised in the order they are declared, so dir has to stay above roots,
    // which is built from its path.
    OfflineRoots roots{dir / "data", dir / "bin", dir / "home"};

    // One or two bytes per file are enough because readiness depends on the files being there. A
    // check of their contents would need real ones here.
    void install_model() {
        write_text(roots.base() / "runtime/bin/python", "#!");
        for (const char* name : {"ready", "model/model.bin", "model/config.json", "model/shared_vocabulary.json",
                                 "sentencepiece.model", "metadata.json"}) {
            write_text(roots.model_dir() / name, "x");
        }
    }
};

TEST_F(ModelFiles, ModelIsReadyOnlyWithTheInterpreterAndEverySixFiles) {
    install_model();
    EXPECT_TRUE(offline_model_ready(roots));
    for (const char* name :
         {"runtime/bin/python", "translate-en_zh-1_9/ready", "translate-en_zh-1_9/model/model.bin",
          "translate-en_zh-1_9/model/config.json", "translate-en_zh-1_9/model/shared_vocabulary.json",
          "translate-en_zh-1_9/sentencepiece.model", "translate-en_zh-1_9/metadata.json"}) {
        SCOPED_TRACE(name);
        const fs::path path = roots.base() / name;
        // Renamed rather than deleted, so that the link made below has a real file to point at.
        // The link then stays in place, and the next name starts from a complete set again.
        fs::rename(path, path.string() + ".away");
        EXPECT_FALSE(offline_model_ready(roots));
        fs::create_directory(path);  // a folder of that name is no file either
        EXPECT_FALSE(offline_model_ready(roots));
        // The empty folder has to go first, since a symlink cannot be created over an existing
        // path.
        fs::remove(path);
        fs::create_symlink(path.string() + ".away", path);  // a link to a file counts
        EXPECT_TRUE(offline_model_ready(roots));
    }
}

TEST_F(ModelFiles, PackagedInterpreterBesideTheProgramWins) {
    // Nothing has been written yet: the runtime's path is the answer even when no file is there,
    // so callers must still check that it exists.
    EXPECT_EQ(offline_python_path(roots, roots.base()), roots.base() / "runtime/bin/python");
    write_text(dir / "bin/translator/bin/python3", "#!");
    EXPECT_EQ(offline_python_path(roots, roots.base()), dir / "bin/translator/bin/python3");
    install_model();
    fs::remove(roots.base() / "runtime/bin/python");
    EXPECT_TRUE(offline_model_ready(roots));  // the packaged one is tested instead
    roots.exe_dir.reset();                    // unknown program folder: the runtime's
    EXPECT_EQ(offline_python_path(roots, roots.base()), roots.base() / "runtime/bin/python");
    // The runtime's interpreter was removed above, so the fallback path now leads to nothing
    // although all six model files are present.
    EXPECT_FALSE(offline_model_ready(roots));
}

TEST_F(ModelFiles, UvComesFromTheHomeFolderElseTheSearchPath) {
    // A bare name without a folder leaves the lookup to the search path.
    EXPECT_EQ(uv_program(roots), fs::path("uv"));
    fs::create_directories(dir / "home/.local/bin/uv");  // a folder is not the tool
    EXPECT_EQ(uv_program(roots), fs::path("uv"));
    fs::remove(dir / "home/.local/bin/uv");
    write_text(dir / "home/.local/bin/uv", "#!");
    EXPECT_EQ(uv_program(roots), dir / "home/.local/bin/uv");
    // The file under home still exists, but without a known home folder it is not considered.
    roots.home.reset();
    EXPECT_EQ(uv_program(roots), fs::path("uv"));
}

TEST_F(ModelFiles, SwitchingOnNeedsTheModelAndWritesAnEmptyMarker) {
    auto refused = set_offline_translation_enabled(roots, true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().full_text(), "请先下载离线模型");
    EXPECT_FALSE(offline_translation_enabled(roots));

    install_model();
    // Old content proves that switching on truncates an existing marker instead of keeping it as
    // it is.
    write_text(roots.base() / "enabled", "left over");
    ASSERT_TRUE(set_offline_translation_enabled(roots, true));
    EXPECT_TRUE(offline_translation_enabled(roots));
    EXPECT_EQ(fs::file_size(roots.base() / "enabled"), 0u);
}

TEST_F(ModelFiles, SwitchingOnRefusesAPipeAtTheMarkerAtOnce) {
    install_model();
    const fs::path marker = roots.base() / "enabled";
    // Opening a pipe for writing normally blocks until somebody reads from it, so a plain open of
    // the marker would freeze the caller here.
    ASSERT_EQ(::mkfifo(marker.c_str(), 0600), 0);
    Result<> switched;
    const auto switch_on = [&] { switched = set_offline_translation_enabled(roots, true); };
    EXPECT_EQ(test::hangs(switch_on, {marker}, "switching on"), "");
    ASSERT_FALSE(switched);
    EXPECT_EQ(user_text(switched.error().message(), switched.error()), "无法开启离线翻译：不是普通文件");
}

TEST_F(ModelFiles, SwitchingOffRemovesTheMarkerAndReportsWhatItCannotRemove) {
    EXPECT_TRUE(set_offline_translation_enabled(roots, false));  // no base folder at all
    write_text(roots.base() / "enabled", "");
    ASSERT_TRUE(set_offline_translation_enabled(roots, false));
    EXPECT_FALSE(fs::exists(roots.base() / "enabled"));
    EXPECT_TRUE(set_offline_translation_enabled(roots, false));  // already gone

    // A marker that cannot be removed keeps offline mode on, and says why.
    write_text(roots.base() / "enabled/inside", "");
    EXPECT_TRUE(offline_translation_enabled(roots));
    auto kept = set_offline_translation_enabled(roots, false);
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error().message(), "无法关闭离线翻译");
    EXPECT_NE(kept.error().full_text().find("os error"), std::string::npos) << kept.error().full_text();
    EXPECT_TRUE(offline_translation_enabled(roots));

    // A base "folder" that is a file is not an absent marker: the check itself failed.
    fs::remove_all(roots.base());
    // Looking up "enabled" below a regular file fails with ENOTDIR, number 20 on Linux, rather
    // than with "no such file".
    write_text(roots.base(), "");
    auto odd = set_offline_translation_enabled(roots, false);
    ASSERT_FALSE(odd);
    EXPECT_EQ(odd.error().message(), "无法关闭离线翻译");
    EXPECT_NE(odd.error().full_text().find("(os error 20)"), std::string::npos) << odd.error().full_text();
}

TEST(Requirements, PinsTheFourPackagesInSeventyOneBytes) {
    EXPECT_EQ(requirements_text(), "ctranslate2==4.8.2\r\nsentencepiece==0.2.1\r\nnumpy==2.2.6\r\nPyYAML==6.0.4\r\n");
    // With each line's two-byte CRLF: 20 + 22 + 14 + 15 = 71.
    EXPECT_EQ(requirements_text().size(), 71u);
}

TEST(PathInside, ComparesWholeComponents) {
    EXPECT_TRUE(path_inside("/d/offline-translation/runtime/bin/python", "/d/offline-translation"));
    // A trailing slash adds an empty last component to a std::filesystem path, and that must not
    // count as a mismatch.
    EXPECT_TRUE(path_inside("/d/offline-translation/runtime/bin/python", "/d/offline-translation/"));
    // As plain text the folder is a prefix of this path, but the component "offline-translation-2"
    // is a different one.
    EXPECT_FALSE(path_inside("/d/offline-translation-2/runtime/bin/python", "/d/offline-translation"));
    EXPECT_FALSE(path_inside("/opt/tavrik/translator/bin/python3", "/d/offline-translation"));
}

}  // namespace
}  // namespace tavrik::tools::offline
