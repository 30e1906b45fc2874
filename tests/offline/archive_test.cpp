/*
 * Tests the three stages a downloaded model archive goes through: counting and hashing its bytes,
 * deciding for each entry name whether to extract, skip or refuse it, and unpacking the file into
 * a folder. The first two are tested on plain strings, without touching the disk. The extraction
 * tests build small zips or pipes in a temporary folder, then compare folder listings, so that a
 * stray file shows up as well as a missing one. Refusals are checked by their message or cause, to
 * make sure that the call failed for the expected reason.
 */
#include "tools/offline/archive.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <fstream>

#include "model_zip.h"
#include "support/pipes.h"
#include "support/temp_dir.h"

namespace tavrik::tools::offline {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Computes the expected digest with libsodium directly, apart from the class under test. The
// result is lowercase hex.
std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    // Two hex digits for each of the 32 digest bytes, plus the closing NUL: 65 characters.
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

TEST(ArchiveDigest, AcceptsOnlyTheExactSizeAndDigest) {
    const std::string archive = "0123456789";
    const std::string digest = sha256_hex(archive);

    // With a size of ten, each byte is worth 10 percent, so the five bytes added first give
    // exactly 50.
    ArchiveDigest exact(10, digest);
    ASSERT_TRUE(exact.add("01234"));
    EXPECT_EQ(exact.percent(), 50);
    ASSERT_TRUE(exact.add("56789"));
    EXPECT_EQ(exact.percent(), 100);
    EXPECT_TRUE(exact.finish());

    ArchiveDigest longer(10, digest);
    ASSERT_TRUE(longer.add("0123456789"));
    auto too_big = longer.add("!");  // refused before the byte is counted or written
    ASSERT_FALSE(too_big);
    EXPECT_EQ(too_big.error().full_text(), "模型文件过大");
    EXPECT_EQ(longer.total(), 10u);

    // Nine of ten bytes: add cannot know that no more will come, so the shortage shows only in
    // finish.
    ArchiveDigest shorter(10, digest);
    ASSERT_TRUE(shorter.add("012345678"));
    EXPECT_EQ(shorter.finish().error().full_text(), "模型校验失败");

    // The size is right and only the content differs; the message is the same as for a short file.
    ArchiveDigest other(10, sha256_hex("9876543210"));
    ASSERT_TRUE(other.add(archive));
    EXPECT_EQ(other.finish().error().full_text(), "模型校验失败");

    ArchiveDigest upper(10, [&] {
        std::string d = digest;
        // std::toupper is defined only for values of unsigned char and EOF, hence the inner cast.
        for (char& c : d) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return d;
    }());
    ASSERT_TRUE(upper.add(archive));
    EXPECT_FALSE(upper.finish());  // compared as lowercase text
}

TEST(ArchiveDigest, PercentIsIntegerArithmeticOverTheFullSize) {
    // finish is not called in this test, so the expected digest plays no part.
    ArchiveDigest digest(kModelArchiveSize, "");
    // The full size is 70,743,021 bytes. 707,431 * 100 / 70,743,021 is just over 1 and is cut to
    // 1; one byte fewer would still give 0.
    ASSERT_TRUE(digest.add(std::string(707'431, 'x')));  // 1 % is 707,430.21 bytes
    EXPECT_EQ(digest.percent(), 1);
    // One byte short of the end must still read 99, not be rounded up to 100. The product total *
    // 100 is about 7.07 billion here, more than 32 bits hold.
    ASSERT_TRUE(digest.add(std::string(kModelArchiveSize - 707'431 - 1, 'x')));
    EXPECT_EQ(digest.percent(), 99);
}

// Skip passes over an entry, while Invalid makes the whole extraction fail. Dots are resolved
// before the choice: "model/../metadata.json" under the top folder stays inside it and is
// extracted as "metadata.json", but "translate-en_zh-1_9/../../x" goes one folder down and two up,
// so it is refused. Backslashes count as separators throughout, and absolute paths and drive
// letters are refused even if the rest of the name would fit.
TEST(PlanModelEntry, KeepsTheModelFilesSkipsTheRestAndRefusesEscapes) {
    using Kind = EntryPlan::Kind;
    // The target is relative to the extraction folder, with the archive's top folder taken off; it
    // is empty unless the entry is extracted.
    struct Case {
        const char* name;
        Kind kind;
        const char* target;
    } cases[] = {
        {"translate-en_zh-1_9/model/model.bin", Kind::Extract, "model/model.bin"},
        {"translate-en_zh-1_9/model/sub/x.json", Kind::Extract, "model/sub/x.json"},
        {"translate-en_zh-1_9\\model\\config.json", Kind::Extract, "model/config.json"},
        {"translate-en_zh-1_9/sentencepiece.model", Kind::Extract, "sentencepiece.model"},
        {"translate-en_zh-1_9/README.md", Kind::Extract, "README.md"},
        {"translate-en_zh-1_9/metadata.json", Kind::Extract, "metadata.json"},
        {"./translate-en_zh-1_9/./metadata.json", Kind::Extract, "metadata.json"},
        {"translate-en_zh-1_9/model/../metadata.json", Kind::Extract, "metadata.json"},
        {"translate-en_zh-1_9/model/", Kind::Skip, ""},  // a folder entry
        {"translate-en_zh-1_9/model\\", Kind::Skip, ""},
        {"translate-en_zh-1_9/", Kind::Skip, ""},
        {"translate-en_zh-1_9", Kind::Skip, ""},
        {"translate-en_zh-1_9/stanza/x.pt", Kind::Skip, ""},  // not one of the four kinds
        {"translate-en_zh-1_9/models/x", Kind::Skip, ""},     // "models" is no "model"
        {"translate-en_zh-1_9/x/metadata.json", Kind::Skip, ""},
        {"other/model/model.bin", Kind::Skip, ""},  // outside the top folder
        {"metadata.json", Kind::Skip, ""},
        {"translate-en_zh-1_9x/metadata.json", Kind::Skip, ""},
        {"../translate-en_zh-1_9/metadata.json", Kind::Invalid, ""},
        {"translate-en_zh-1_9/../../x", Kind::Invalid, ""},
        {"translate-en_zh-1_9\\..\\..\\x", Kind::Invalid, ""},
        {"/etc/passwd", Kind::Invalid, ""},
        {"\\translate-en_zh-1_9\\metadata.json", Kind::Invalid, ""},
        {"C:/translate-en_zh-1_9/metadata.json", Kind::Invalid, ""},
    };
    for (const Case& c : cases) {
        // Names the entry in a failure message, as all cases share the same two checks.
        SCOPED_TRACE(c.name);
        const EntryPlan plan = plan_model_entry(c.name);
        EXPECT_EQ(plan.kind, c.kind);
        EXPECT_EQ(plan.target, fs::path(c.target));
    }
    // The length is given because the name holds a NUL: 33 characters of path, the NUL and the "x"
    // make 35. Read as a C string it would end at 33 and look like a valid metadata.json.
    EXPECT_EQ(plan_model_entry(std::string_view("translate-en_zh-1_9/metadata.json\0x", 35)).kind, Kind::Invalid);
}

TEST(ExtractModelArchive, UnpacksTheModelFilesOnly) {
    TempDir dir;
    test::write_zip(dir / "model.zip", {{"translate-en_zh-1_9/", ""},
                                        {"translate-en_zh-1_9/model/", ""},
                                        {"translate-en_zh-1_9/model/model.bin", std::string("\0\1\2", 3)},
                                        {"translate-en_zh-1_9/model/config.json", "{}"},
                                        {"translate-en_zh-1_9/metadata.json", "{\"target_prefix\":\"\"}"},
                                        {"translate-en_zh-1_9/stanza/tokenize.pt", "skip"},
                                        {"elsewhere.txt", "skip"}});
    fs::create_directory(dir / "preparing");
    ASSERT_TRUE(extract_model_archive(dir / "model.zip", dir / "preparing"));
    // The exact listing also shows that a skipped entry leaves no empty "stanza" folder behind.
    EXPECT_EQ(test::entries(dir / "preparing"), (std::vector<std::string>{"metadata.json", "model"}));
    // The explicit length keeps the leading NUL, at which a plain C string would end, so this
    // checks that binary content arrives whole.
    EXPECT_EQ(test::read_text(dir / "preparing/model/model.bin"), std::string("\0\1\2", 3));
    EXPECT_EQ(test::entries(dir / "preparing/model"), (std::vector<std::string>{"config.json", "model.bin"}));
}

TEST(ExtractModelArchive, StopsAtAnEntryThatClimbsOutAndWritesNothingOutside) {
    TempDir dir;
    // The bad entry stands between two good ones, to show what happens to those after it.
    test::write_zip(dir / "model.zip", {{"translate-en_zh-1_9/metadata.json", "{}"},
                                        {"translate-en_zh-1_9/../../escaped", "bad"},
                                        {"translate-en_zh-1_9/sentencepiece.model", "late"}});
    fs::create_directories(dir / "base/preparing");
    auto result = extract_model_archive(dir / "model.zip", dir / "base/preparing");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full_text(), "模型文件路径无效");
    // Joined to the target with its top folder, the bad name would land in "base"; with the top
    // folder taken off, it would land one level higher. Both folders are therefore listed.
    EXPECT_EQ(test::entries(dir / "base"), (std::vector<std::string>{"preparing"}));
    EXPECT_EQ(test::entries(dir.path()), (std::vector<std::string>{"base", "model.zip"}));
    // Extraction ends at the first invalid entry, so the good one behind it is not written.
    EXPECT_FALSE(fs::exists(dir / "base/preparing/sentencepiece.model"));
}

// The zip reader hands a stored NUL byte over as a blank, so such a name is judged
// on its whole length and cannot hide a climb behind the NUL.
TEST(ExtractModelArchive, JudgesANameWithANulByteOnItsWholeLength) {
    TempDir dir;
    // Written with a placeholder byte that is then turned into NUL in both headers.
    test::write_zip(dir / "model.zip", {{"translate-en_zh-1_9/modelQ/../../../../x", "{}"}});
    std::string bytes = test::read_text(dir / "model.zip");
    int patched = 0;
    // The Q is at offset 5 of the match. Once it is overwritten, the text at this position no
    // longer matches, so searching again from the same place moves on to the next copy.
    for (std::size_t at = bytes.find("modelQ"); at != std::string::npos; at = bytes.find("modelQ", at), ++patched) {
        bytes[at + 5] = '\0';
    }
    // A zip stores each name twice, in the local header and in the central directory. Its checksum
    // covers the content and not the name, so the patched archive stays readable.
    ASSERT_EQ(patched, 2);
    test::write_text(dir / "model.zip", bytes);
    fs::create_directories(dir / "base/preparing");
    auto result = extract_model_archive(dir / "model.zip", dir / "base/preparing");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full_text(), "模型文件路径无效");
    EXPECT_EQ(test::entries(dir.path()), (std::vector<std::string>{"base", "model.zip"}));
    EXPECT_TRUE(test::entries(dir / "base/preparing").empty());
}

TEST(ExtractModelArchive, APipeAtTheArchiveOrAtAFileItWritesIsRefusedAtOnce) {
    TempDir dir;
    fs::create_directory(dir / "preparing");
    // Opening a pipe for reading normally blocks until a writer comes, so without a check of the
    // file type the call would never return.
    ASSERT_EQ(::mkfifo((dir / "model.zip").c_str(), 0600), 0);
    // Kept outside the lambda because hangs returns only its own report, which is empty when the
    // call came back in time.
    Result<> from_pipe;
    const auto extract_pipe = [&] { from_pipe = extract_model_archive(dir / "model.zip", dir / "preparing"); };
    EXPECT_EQ(test::hangs(extract_pipe, {dir / "model.zip"}, "reading the archive"), "");
    ASSERT_FALSE(from_pipe);
    EXPECT_EQ(from_pipe.error().cause(), ErrorCause::NotRegularFile) << from_pipe.error().full_text();

    test::write_zip(dir / "good.zip", {{"translate-en_zh-1_9/metadata.json", "{}"}});
    // The same on the writing side: the pipe lies where the entry is to be written, and opening it
    // would block until a reader comes.
    ASSERT_EQ(::mkfifo((dir / "preparing/metadata.json").c_str(), 0600), 0);
    Result<> into_pipe;
    const auto extract_good = [&] { into_pipe = extract_model_archive(dir / "good.zip", dir / "preparing"); };
    EXPECT_EQ(test::hangs(extract_good, {dir / "preparing/metadata.json"}, "writing an entry"), "");
    ASSERT_FALSE(into_pipe);
    EXPECT_EQ(into_pipe.error().cause(), ErrorCause::NotRegularFile) << into_pipe.error().full_text();
}

TEST(ExtractModelArchive, ReportsAFileThatIsNoZip) {
    TempDir dir;
    // The kind of page a web server may send in place of the archive.
    test::write_text(dir / "model.zip", "<html>not found</html>");
    auto result = extract_model_archive(dir / "model.zip", dir.path());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full_text(), "Not a zip archive");
}

}  // namespace
}  // namespace tavrik::tools::offline
