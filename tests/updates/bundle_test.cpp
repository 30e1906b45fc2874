/*
 * Tests how an update package's manifest is read and written, which paths a bundle may contain,
 * how file reads are bounded, and when an installation may be updated as a whole. The manifest
 * tests build JSON text by hand and compare the parser's outcome with an expected message. The
 * read tests put files of known size on disk and call the readers at and just past a limit. The
 * installation tests share a fixture that lays out a program folder and points TAVRIK_DATA_DIR at
 * a temporary directory, then change one condition at a time.
 */
#include "updates/bundle.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/files.h"
#include "release.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "updates/constants.h"

namespace tavrik::updates {

namespace fs = std::filesystem;
using test::TempDir;

namespace {

// Schema and files are pasted in as raw JSON, so a caller can pass a malformed array. Target and
// entry go between quotes without escaping, so they must not contain quotes or backslashes.
std::string bundle_text(std::string_view schema, std::string_view target, std::string_view entry,
                        std::string_view files = "[]") {
    return "{\"schema\":" + std::string(schema) + ",\"version\":\"1.0.0\",\"target\":\"" + std::string(target) +
           "\",\"entry\":\"" + std::string(entry) + "\",\"files\":" + std::string(files) + "}";
}

// Success becomes "(read)", so one table can hold accepted and refused inputs. For a failure this
// is the outermost message, without the causes that full_text() appends.
std::string message_of(const Result<Bundle>& result) {
    return result ? std::string("(read)") : result.error().message();
}

// Builds distinct paths f0, f1 and so on; a count of 0 gives "[]". The two-digit sha256 is enough
// here because parsing does not check the digest's length.
std::string files_array(std::size_t count) {
    std::string text = "[";
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) text += ",";
        text += R"({"path":"f)" + std::to_string(i) + R"(","sha256":"00","size":1})";
    }
    return text + "]";
}

}  // namespace

TEST(BundleManifest, ChecksFormatCountAndEntry) {
    const std::string t(UPDATE_TARGET);
    // The entry must match one of the two accepted names exactly, including case, with no
    // extension or "./" prefix. Whitespace after the JSON is allowed. The file limit is inclusive:
    // 20000 entries are read and 20001 are refused.
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {bundle_text("1", t, "Tavrik-Tools"), "(read)"},
        {bundle_text("1", t, "Vessik百宝箱") + " \n", "(read)"},
        {bundle_text("2", t, "Tavrik-Tools"), "安装包平台或格式不匹配"},
        {bundle_text("1", "x86_64-pc-windows-msvc", "Tavrik-Tools"), "安装包平台或格式不匹配"},
        {bundle_text("1", t, "tavrik-tools"), "无效的应用入口"},
        {bundle_text("1", t, "Tavrik-Tools.exe"), "无效的应用入口"},
        {bundle_text("1", t, "./Tavrik-Tools"), "无效的应用入口"},
        {bundle_text("1", t, "Tavrik-Tools", files_array(20000)), "(read)"},
        {bundle_text("1", t, "Tavrik-Tools", files_array(20001)), "应用文件过多"},
    };
    // The text is cut to 120 characters for the failure message, because the 20000-entry cases run
    // to hundreds of kilobytes.
    for (const auto& c : cases)
        EXPECT_EQ(message_of(parse_bundle_manifest(c.text)), c.message) << c.text.substr(0, 120);

    // Reading errors are the JSON reader's, naming the record.
    EXPECT_NE(parse_bundle_manifest("[]").error().message().find("expected struct Bundle"), std::string::npos);
    // The outer object is sound and the array element is not, so the error has to name the inner
    // record.
    EXPECT_NE(parse_bundle_manifest(bundle_text("1", t, "Tavrik-Tools", "[1]"))
                  .error()
                  .message()
                  .find("expected struct BundleFile"),
              std::string::npos);
    // Unlike the trailing whitespace accepted above, any other character after the closing brace
    // is an error.
    EXPECT_NE(parse_bundle_manifest(bundle_text("1", t, "Tavrik-Tools") + "x").error().message().find("syntax error"),
              std::string::npos);
    // Size is unsigned, so -1 is refused by the reader instead of wrapping to a huge value.
    EXPECT_NE(parse_bundle_manifest(bundle_text("1", t, "Tavrik-Tools", R"([{"path":"a","sha256":"0","size":-1}])"))
                  .error()
                  .message()
                  .find("expected u64"),
              std::string::npos);
}

TEST(BundleManifest, IsReadUpToEightMebibytes) {
    TempDir dir;
    std::string text = bundle_text("1", std::string(UPDATE_TARGET), "Tavrik-Tools");
    // Padding with spaces keeps the JSON valid, so length alone decides the result: exactly the
    // limit is read, and one more space is refused.
    text.resize(kBundleManifestLimit, ' ');
    test::write_text(dir / "bundle.json", text);
    EXPECT_TRUE(read_bundle_manifest(dir.path()));

    test::write_text(dir / "bundle.json", text + " ");
    auto too_large = read_bundle_manifest(dir.path());
    ASSERT_FALSE(too_large);
    // full_text() joins the general message and its cause with ": ", so this pins both parts.
    EXPECT_EQ(too_large.error().full_text(),
              "当前程序不是可自动更新的完整安装包，请下载工具箱完整安装包: 文件超过大小限制");

    auto missing = read_bundle_manifest(dir / "nowhere");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "当前程序不是可自动更新的完整安装包，请下载工具箱完整安装包");
    // A missing manifest gives the same general message as an oversized one. The underlying
    // failure is kept as a single cause.
    EXPECT_EQ(missing.error().causes().size(), 1u);
}

TEST(BundleManifest, IsWrittenCompactInDeclaredOrder) {
    // The quotes inside the path show that strings are escaped on writing and restored on reading.
    Bundle bundle{1, "1.1.0", std::string(UPDATE_TARGET), "Vessik百宝箱", {{"a/\"b\"", std::string(64, 'f'), 7}}};
    // The target is spelled out in the expected text, so this comparison holds for builds whose
    // UPDATE_TARGET is x86_64-unknown-linux-gnu.
    EXPECT_EQ(
        bundle_manifest_json(bundle),
        R"({"schema":1,"version":"1.1.0","target":"x86_64-unknown-linux-gnu","entry":"Vessik百宝箱","files":[{"path":"a/\"b\"","sha256":")" +
            std::string(64, 'f') + R"(","size":7}]})");
    auto back = parse_bundle_manifest(bundle_manifest_json(bundle));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->files[0].path, "a/\"b\"");
}

TEST(SafeBundlePath, KeepsPlainNamesAndRefusesTheRest) {
    // Reserved device names are matched without regard to case and on the part before the first
    // dot, so "nul.tar.gz" and "x/com9.dll" are refused while "COM0" and "COM10" pass. The NUL
    // case gives its length of 3 explicitly; without it the string would end at "a", which is an
    // acceptable path.
    const struct {
        std::string text;
        std::string result;  // the path, or the error
    } cases[] = {
        {"a/b", "a/b"},
        {".hidden", ".hidden"},
        {"COM10", "COM10"},
        {"COM0", "COM0"},
        {"a b/c", "a b/c"},
        {"Vessik百宝箱", "Vessik百宝箱"},
        {"", "更新包包含危险路径"},
        {"/a", "更新包包含危险路径"},
        {"a\\b", "更新包包含危险路径"},
        {"C:a", "更新包包含危险路径"},
        {std::string("a\0b", 3), "更新包包含危险路径"},
        {"a//b", "更新包包含危险路径"},
        {"a/", "更新包包含危险路径"},
        {"a/./b", "更新包包含危险路径"},
        {"a/../b", "更新包包含危险路径"},
        {"..", "更新包包含危险路径"},
        {"a/b.", "更新包包含危险路径"},
        {"a/b ", "更新包包含危险路径"},
        {"nul.tar.gz", "更新包包含保留路径"},
        {"Con", "更新包包含保留路径"},
        {"x/com9.dll", "更新包包含保留路径"},
        {"Lpt1.log", "更新包包含保留路径"},
        {"aux", "更新包包含保留路径"},
        {"prn.", "更新包包含危险路径"},  // the trailing dot is seen first
    };
    for (const auto& c : cases) {
        auto path = safe_bundle_path(c.text);
        // Comparing full_text() also shows that these errors carry no further cause.
        EXPECT_EQ(path ? path->generic_string() : path.error().full_text(), c.result) << c.text;
    }
    const fs::path two = safe_bundle_path("a/b").value();
    EXPECT_EQ(std::distance(two.begin(), two.end()), 2);
}

TEST(BoundedReads, RefuseFilesPastTheLimitAlsoWhenTheyGrow) {
    TempDir dir;
    test::write_text(dir / "ten", "0123456789");
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "ten", dir / "link");
    ::mkfifo((dir / "fifo").c_str(), 0600);

    // The limit is inclusive: ten bytes pass with a limit of 10 and fail with 9.
    EXPECT_EQ(read_file_limited(dir / "ten", 10).value(), "0123456789");
    EXPECT_EQ(read_file_limited(dir / "ten", 9).error().full_text(), "文件超过大小限制");
    auto digest = hash_file_limited(dir / "ten", 10);
    ASSERT_TRUE(digest);
    EXPECT_EQ(digest->size, 10u);
    EXPECT_EQ(digest->sha256, "84d89877f0d4041efb6bf91a16f0248f2fd573e6af05c19f96bedb9f882f7882");
    // The link points to a ten-byte file that would pass by itself, so links are refused and not
    // followed. Nothing ever writes to the fifo, so an ordinary blocking open for reading would
    // hang here.
    for (const char* name : {"folder", "link", "fifo"}) {
        EXPECT_EQ(hash_file_limited(dir / name, 100).error().full_text(), "文件类型或大小无效") << name;
    }
    // Hashing compares the reported size with the limit before reading, hence a different message
    // from read_file_limited for the same file.
    EXPECT_EQ(hash_file_limited(dir / "ten", 9).error().full_text(), "文件类型或大小无效");
    EXPECT_FALSE(hash_file_limited(dir / "missing", 9));

    // Files under /proc report a length of 0 and then deliver more: a file that grows.
    EXPECT_EQ(read_file_limited("/proc/self/maps", 16).error().full_text(), "文件超过大小限制");
    // The reported length of 0 gets past the size check, so the refusal comes from counting the
    // bytes as they arrive.
    EXPECT_EQ(hash_file_limited("/proc/self/maps", 16).error().full_text(), "文件超过大小限制");
    // With 16 MiB of room the same file is hashed. The digest is not compared, since the mappings
    // differ from run to run.
    EXPECT_TRUE(hash_file_limited("/proc/self/maps", 1 << 24));
}

// An installation like a user's: the program file and its bundle.json in a folder of its own.
class InstallLocation : public ::testing::Test {
protected:
    void SetUp() override {
        app_ = dir_ / "opt" / "Tavrik-Tools";
        fs::create_directories(app_);
        test::write_text(app_ / "Tavrik-Tools", "#!/bin/true\n");
        fs::permissions(app_ / "Tavrik-Tools", fs::perms(0755));
        write_bundle("1.0.0", "Tavrik-Tools");
    }
    // A failed ASSERT leaves this helper but not the calling test, which carries on with its next
    // statement.
    void write_bundle(std::string_view version, std::string_view entry) {
        ASSERT_TRUE(test::release::write_bundle_json(app_, version, entry));
    }
    // Gives the accepted installation folder, or the outermost error message, as one comparable
    // string.
    std::string outcome(const fs::path& executable) {
        auto app = check_install_location(executable);
        return app ? app->string() : app.error().message();
    }

    TempDir dir_;
    fs::path app_;
    // Must stay below dir_, because members are initialised in declaration order and this value is
    // built from dir_.
    test::ScopedEnv data_{"TAVRIK_DATA_DIR", (dir_ / "data").string()};
};

TEST_F(InstallLocation, AcceptsTheEntryOfACompleteBundle) {
    // The expected folder is canonical because the check returns a resolved path, which can differ
    // from app_ if the temporary directory lies behind a link.
    EXPECT_EQ(outcome(app_ / "Tavrik-Tools"), fs::canonical(app_).string());
    EXPECT_TRUE(fs::is_directory(dir_ / "data"));  // the data directory is created
    // Started through a link from elsewhere: the link is resolved.
    fs::create_symlink(app_ / "Tavrik-Tools", dir_ / "tavrik");
    EXPECT_EQ(outcome(dir_ / "tavrik"), fs::canonical(app_).string());
}

TEST_F(InstallLocation, RefusesWhatCannotBeUpdatedAsAWhole) {
    // The copy sits beside a valid bundle.json and has the same content, but it is not the file
    // that the manifest names as its entry.
    fs::copy_file(app_ / "Tavrik-Tools", app_ / "copy");
    EXPECT_EQ(outcome(app_ / "copy"), "应用安装入口不一致");
    EXPECT_EQ(outcome(app_ / "missing"), "No such file or directory (os error 2)");

    {
        test::ScopedEnv inside("TAVRIK_DATA_DIR", (app_ / "data").string());
        EXPECT_EQ(outcome(app_ / "Tavrik-Tools"), "用户数据位于安装目录内，不能安全执行整包更新");
    }
    {
        // The installation folder itself counts as inside, just like a folder below it.
        test::ScopedEnv same("TAVRIK_DATA_DIR", app_.string());
        EXPECT_EQ(outcome(app_ / "Tavrik-Tools"), "用户数据位于安装目录内，不能安全执行整包更新");
    }
    {
        // "Tavrik-Tools-data" begins with the same characters as "Tavrik-Tools" but is a sibling
        // folder. A plain string prefix test would wrongly refuse it.
        test::ScopedEnv beside("TAVRIK_DATA_DIR", (dir_ / "opt" / "Tavrik-Tools-data").string());
        EXPECT_EQ(outcome(app_ / "Tavrik-Tools"), fs::canonical(app_).string());
    }

    write_bundle("1.0.1", "Tavrik-Tools");
    EXPECT_EQ(outcome(app_ / "Tavrik-Tools"), "当前应用版本与安装包清单不一致");
    // This entry name is one the parser accepts, but no such file exists in the folder, so the
    // failure is the system's and not the entry mismatch seen above.
    write_bundle("1.0.0", "Vessik百宝箱");
    EXPECT_EQ(outcome(app_ / "Tavrik-Tools"), "No such file or directory (os error 2)");
    fs::remove(app_ / "bundle.json");
    EXPECT_EQ(outcome(app_ / "Tavrik-Tools"), "当前程序不是可自动更新的完整安装包，请下载工具箱完整安装包");

    // macOS runs some downloaded apps from a path with an AppTranslocation component. This folder
    // has no bundle.json, yet the error concerns the location, so the location is checked before
    // the manifest is read.
    const fs::path translocated = dir_ / "AppTranslocation" / "x";
    fs::create_directories(translocated);
    fs::copy_file(app_ / "Tavrik-Tools", translocated / "Tavrik-Tools");
    EXPECT_EQ(outcome(translocated / "Tavrik-Tools"), "请将应用移至应用程序目录后再更新");
}

}  // namespace tavrik::updates
