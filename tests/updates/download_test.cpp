/*
 * Runs the bundle download against a loopback server and checks what lands on disk and which error
 * comes back. The fixture builds a bundle, verifies its signed manifest and keeps the archive's
 * bytes; a case shapes an answer from those bytes, ties it to the bundle's address with route()
 * and downloads into a folder of its own. The manifest stays fixed while the answers vary, except
 * in the last test, which serves the right bytes and alters the manifest instead.
 */
#include "updates/download.h"

#include <gtest/gtest.h>

#include "core/base64.h"
#include "server.h"
#include "support/temp_dir.h"
#include "update_world.h"
#include "updates/source.h"

namespace tavrik::updates {

namespace fs = std::filesystem;
using test::TempDir;

namespace {

// A published 1.1.0 bundle and its verified manifest; each case serves the bundle's address
// with an answer of its own.
class BundleDownload : public ::testing::Test {
protected:
    void SetUp() override {
        auto zip = world_.make_bundle({});
        ASSERT_TRUE(zip);
        // Kept in memory so that cases can cut, extend or alter the bytes and still compare the
        // written file with the original.
        zip_ = test::read_text(*zip);
        auto text = world_.manifest_for(*zip, {});
        ASSERT_TRUE(text);
        manifest_ = verify_signed_manifest(*text, world_.key.public_hex()).value();
        fs::create_directories(folder_);
    }

    // The route of the bundle's address with the answer's keys.
    nlohmann::json route(nlohmann::json answer) const {
        answer["path"] = "/" + bundle_reference("1.1.0");
        return answer;
    }
    Result<> download(const test::LoopbackServer& server, const Manifest& manifest) {
        const auto settings = world_.settings(server.base_url(), server.ca_file());
        auto client = make_update_client(settings);
        if (!client) return fail(client.error());
        return download_update_bundle(*client, settings, update_base_url(settings).value(), manifest, folder_);
    }
    // The archive without its last `cut` bytes, then `extra`: a cut of 1 gives size - 1 bytes, an
    // extra of "x" gives size + 1. `cut` must not exceed the archive's size, or the unsigned
    // subtraction wraps round.
    std::string bundle_base64(std::string_view extra = "", std::size_t cut = 0) const {
        return base64::encode(zip_.substr(0, zip_.size() - cut) + std::string(extra));
    }

    TempDir dir_;
    // Members are built in the order they are declared, so dir_ has to stay above world_ and
    // folder_, which both take their paths from it.
    test::release::UpdateWorld world_{dir_.path(), TAVRIK_FAKE_UPDATE};
    std::string zip_;
    Manifest manifest_;
    fs::path folder_ = dir_ / "downloading";
};

}  // namespace

TEST_F(BundleDownload, WritesTheSignedBytesAndSendsOnlyItsOwnHeaders) {
    test::write_text(folder_ / "bundle.zip", "an older download, replaced");
    auto server = test::start_update_server(dir_ / "nothing", {route({{"body_base64", bundle_base64()}})});
    ASSERT_TRUE(server);
    auto result = download(*server, manifest_);
    ASSERT_TRUE(result) << result.error().full_text();
    EXPECT_EQ(test::read_text(folder_ / "bundle.zip"), zip_);
    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].header("User-Agent"), "Tavrik/1.0.0");
    // nullopt means the header was not sent at all, which an empty value would not satisfy.
    EXPECT_EQ(requests[0].header("Accept-Encoding"), std::nullopt);
    EXPECT_EQ(requests[0].header("Cache-Control"), std::nullopt);
}

TEST_F(BundleDownload, EveryAnswerThatBreaksTheSignedSizeOrDigestIsRefused) {
    const std::size_t size = zip_.size();
    std::string other = zip_;
    // Flips one bit in the middle byte. The length stays right, so only the digest can tell this
    // archive from the signed one.
    other[other.size() / 2] ^= 1;
    // file_created separates answers refused on their status or declared length, before bundle.zip
    // exists, from those refused during or after the body. A declared size + 1 leaves no file,
    // while the same bytes sent in chunks are found out only as they arrive.
    const struct {
        const char* name;
        nlohmann::json answer;
        std::string message;  // ours, or the HTTP client's
        bool file_created;
    } cases[] = {
        {"one byte too many, no length",
         {{"body_base64", bundle_base64("x")}, {"chunked", 4096}},
         "更新下载超出声明大小",
         true},
        {"endless", {{"handler", "endless"}}, "更新下载超出声明大小", true},
        {"declared one byte more", {{"body_base64", bundle_base64("x")}}, "下载大小与签名不匹配", false},
        {"declared one byte less",
         {{"body_base64", bundle_base64()}, {"content_length", size - 1}},
         "下载大小与签名不匹配",
         false},
        {"one byte short, no length",
         {{"body_base64", bundle_base64("", 1)}, {"no_length", true}},
         "更新包完整性校验失败",
         true},
        {"other bytes", {{"body_base64", base64::encode(other)}}, "更新包完整性校验失败", true},
        {"302", {{"handler", "redirect"}, {"location", "/elsewhere"}}, "下载大小与签名不匹配", false},
        {"404", {{"status", 404}, {"body", "missing"}}, "HTTP status 404", false},
        {"truncated", {{"body_base64", bundle_base64("", 10)}, {"content_length", size}}, "malformed answer", true},
        {"slow", {{"body_base64", bundle_base64()}, {"piece", 256}, {"interval", 1}}, "request timed out", true},
    };
    for (const auto& c : cases) {
        // A bundle.zip left by the case before would make the file_created check fail for answers
        // refused early.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        auto server = test::start_update_server(dir_ / "nothing", {route(c.answer)});
        ASSERT_TRUE(server);
        auto settings = world_.settings(server->base_url(), server->ca_file());
        // The answer trickles in pieces of 256 bytes; a five second limit makes it run out of time
        // and keeps the case short.
        if (std::string(c.name) == "slow") settings.check_timings.request = std::chrono::seconds(5);
        auto client = make_update_client(settings).value();
        auto result = download_update_bundle(client, settings, update_base_url(settings).value(), manifest_, folder_);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().message(), c.message) << c.name << ": " << result.error().full_text();
        EXPECT_EQ(fs::exists(folder_ / "bundle.zip"), c.file_created) << c.name;
        // A refused download may leave a partial file, but even the endless answer must not write
        // more than the signed size.
        if (c.file_created) {
            EXPECT_LE(fs::file_size(folder_ / "bundle.zip"), size) << c.name;
        }
        EXPECT_EQ(server->requests().size(), 1u) << c.name;  // nothing followed
    }
}

TEST_F(BundleDownload, AnUpperCaseDigestNeverMatches) {
    auto server = test::start_update_server(dir_ / "nothing", {route({{"body_base64", bundle_base64()}})});
    ASSERT_TRUE(server);
    Manifest upper = manifest_;
    // The digest keeps its value as a hexadecimal number and the served bytes are right, so the
    // refusal shows that the comparison is one of exact text.
    for (char& c : upper.targets.begin()->second.sha256) c = static_cast<char>(std::toupper(c));
    auto result = download(*server, upper);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full_text(), "更新包完整性校验失败");
}

}  // namespace tavrik::updates
