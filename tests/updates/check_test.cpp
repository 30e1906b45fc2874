/*
 * Runs whole update checks against a loopback server and an installation in a temporary directory.
 * A test publishes a signed release under the server's root, starts the server, and calls the
 * check either to report or to prepare an update. It then compares the outcome as text, along with
 * the server's request log and the files left in the updates folder. That folder carries state
 * from one check to the next: the staged package in `pending`, the `rejected` version and the lock
 * file. A server must be started before the first check, while releases may be published again as
 * it runs.
 */
#include "updates/check.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/process.h"
#include "server.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "update_world.h"
#include "updates/helper.h"
#include "updates/source.h"

namespace tavrik::updates {

namespace fs = std::filesystem;
using test::TempDir;
using test::release::NewVersion;

namespace {

// Turns each outcome into a short string, so one comparison covers both kind and version and a
// failure prints readably. A new alternative in UpdateCheck needs its own branch here, or the
// lambda ends without returning a value.
std::string describe(const Result<UpdateCheck>& outcome) {
    if (!outcome) return "error: " + outcome.error().message();
    return std::visit(
        [](const auto& o) -> std::string {
            using T = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<T, UpToDate>) return "UpToDate";
            if constexpr (std::is_same_v<T, Available>) return "Available " + o.version;
            if constexpr (std::is_same_v<T, Ready>) return "Ready " + o.manifest.version;
            if constexpr (std::is_same_v<T, Rejected>) return "Rejected " + o.version;
            if constexpr (std::is_same_v<T, Busy>) return "Busy";
        },
        *outcome);
}

class UpdateCheckTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(world_.make_installation()); }

    // Without routes, requests are answered from the files in server_root; a route replaces the
    // answer for its path. Calling this again replaces the server, and its request log starts
    // empty.
    void serve(std::vector<nlohmann::json> routes = {}) {
        server_ = test::start_update_server(world_.server_root, std::move(routes));
        ASSERT_TRUE(server_);
    }
    // Dereferences server_, so serve() must have run first. Settings are built afresh on each call
    // from the current server's address and CA file.
    UpdateCheckReport check(bool prepare) {
        return run_update_check(prepare, world_.settings(server_->base_url(), server_->ca_file()));
    }
    // Lists paths in the order they were requested. They add up over all checks made since the
    // last serve().
    std::vector<std::string> paths_requested() const {
        std::vector<std::string> paths;
        for (const auto& request : server_->requests()) paths.push_back(request.path);
        return paths;
    }
    // Verifies the staged manifest with the test key before reading its version, so an altered
    // manifest shows as "(none)" and not as the version it claims.
    std::string staged_version() const {
        auto text = test::read_text(world_.pending / "latest.json");
        auto manifest = verify_signed_manifest(text, world_.key.public_hex());
        return manifest ? manifest->version : "(none)";
    }

    TempDir dir_;
    // The order of these members matters: world_ is built from dir_, and data_ takes its value
    // from world_.
    test::release::UpdateWorld world_{dir_.path(), TAVRIK_FAKE_UPDATE};
    test::ScopedEnv data_{"TAVRIK_DATA_DIR", world_.data.string()};
    std::unique_ptr<test::LoopbackServer> server_;
    // The leading slash makes this a request path. manifest_reference() itself is relative, which
    // lets the tests append it to server_root.
    const std::string manifest_path_ = "/" + manifest_reference();
};

}  // namespace

TEST_F(UpdateCheckTest, CheckModeOnlyReportsAndAsksWithoutCaching) {
    ASSERT_TRUE(world_.publish({.version = "1.0.0"}));
    serve();
    auto report = check(false);
    EXPECT_EQ(describe(report.outcome), "UpToDate");
    // Replaces the published release while the server is running; the next check sees the new
    // version without a restart.
    ASSERT_TRUE(
        world_.publish({.version = "1.0.1", .releases = json::Value::array({test::release::release_entry("1.0.1")})}));
    report = check(false);
    EXPECT_EQ(describe(report.outcome), "Available 1.0.1");
    // The report carries the manifest separately from the outcome, so its release entries are
    // available even when nothing is staged.
    ASSERT_TRUE(report.manifest);
    EXPECT_EQ(report.manifest->releases.size(), 1u);

    const auto requests = server_->requests();
    // Two checks make two requests, so a check that finds a newer version still fetches the
    // manifest and not the bundle.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].path, manifest_path_);
    EXPECT_EQ(requests[1].header("cache-control"), "no-cache");
    EXPECT_EQ(requests[1].header("User-Agent"), "Tavrik/1.0.0");
    // No compressed encoding is requested.
    EXPECT_EQ(requests[1].header("Accept-Encoding"), std::nullopt);
    EXPECT_EQ(test::entries(world_.updates), std::vector<std::string>{});  // no lock, nothing staged
}

TEST_F(UpdateCheckTest, TheManifestIsReadUpToOneMebibyte) {
    ASSERT_TRUE(world_.publish({}));
    std::string exact = test::read_text(world_.server_root / manifest_reference());
    // Pads the signed manifest with spaces to exactly 1 MiB. It still verifies, so trailing
    // whitespace does not affect the signature.
    exact.resize(1'048'576, ' ');
    std::string tampered = test::read_text(world_.server_root / manifest_reference());
    // Another valid Base64 letter, so the signature decodes but no longer matches.
    char& first = tampered[tampered.find("\"signature\": \"") + 14];
    // Choosing between two letters guarantees a change, whatever the signature starts with.
    first = first == 'A' ? 'B' : 'A';
    // The oversized body is sent once with its length declared and once in chunks without one, so
    // the limit has to hold for the bytes received as well as for the header. The redirect is not
    // followed: its own response is read as a manifest and fails as malformed.
    const struct {
        const char* name;
        nlohmann::json answer;
        std::string outcome;
    } cases[] = {
        {"exactly 1 MiB", {{"body", exact}}, "Available 1.1.0"},
        {"declares 1 MiB + 1", {{"size", 1'048'577}}, "error: 更新响应超过大小限制"},
        {"1 MiB + 1 without a length", {{"size", 1'048'577}, {"chunked", 65536}}, "error: 更新响应超过大小限制"},
        {"tampered signature", {{"body", tampered}}, "error: 更新签名验证失败"},
        {"404", {{"status", 404}}, "error: HTTP status 404"},
        {"302", {{"handler", "redirect"}, {"location", "/elsewhere"}}, "error: 更新清单格式无效"},
    };
    for (const auto& c : cases) {
        // The table is const, so the route is copied before its path is filled in.
        nlohmann::json route = c.answer;
        route["path"] = manifest_path_;
        serve({route});
        EXPECT_EQ(describe(check(false).outcome), c.outcome) << c.name;
        // A single request shows that a failed answer is not retried and that the redirect's
        // target is not fetched.
        EXPECT_EQ(server_->requests().size(), 1u) << c.name;
    }
}

TEST_F(UpdateCheckTest, PrepareModeDownloadsAndStagesANewerVersion) {
    ASSERT_TRUE(world_.stage({.version = "1.0.5"}));  // an older staged package is replaced
    // With no version given, the published release is 1.1.0. The returned path is the zip,
    // compared byte for byte with the staged copy below.
    auto zip = world_.publish({});
    ASSERT_TRUE(zip);
    serve();
    auto report = check(true);
    EXPECT_EQ(describe(report.outcome), "Ready 1.1.0");
    EXPECT_EQ(test::read_text(world_.pending / "latest.json"),
              test::read_text(world_.server_root / manifest_reference()));
    EXPECT_EQ(test::read_text(world_.pending / "bundle.zip"), test::read_text(*zip));
    // The lock file stays behind after the check, while no download or `previous` folder is left
    // over.
    EXPECT_EQ(test::entries(world_.updates), (std::vector<std::string>{"pending", "update.lock"}));
    EXPECT_EQ(paths_requested(), (std::vector<std::string>{manifest_path_, "/" + bundle_reference("1.1.0")}));

    // Checked again: the staged package is kept, nothing is downloaded.
    EXPECT_EQ(describe(check(true).outcome), "Ready 1.1.0");
    // Two requests came from the first check and one from the second, which fetched the manifest
    // alone.
    EXPECT_EQ(paths_requested().size(), 3u);
}

TEST_F(UpdateCheckTest, AValidStagedPackageOutlivesFailedChecksAndDownloads) {
    ASSERT_TRUE(world_.stage({.version = "1.0.5"}));
    ASSERT_TRUE(world_.publish({}));
    // Overwrites the bundle after its manifest was signed, so the download itself can succeed but
    // its content cannot match.
    test::write_text(world_.server_root / bundle_reference("1.1.0"), "not the signed bundle");
    serve();
    {
        log::ScopedCapture capture;
        // The outcome names the older version that is actually staged, not the newer one that
        // failed to arrive.
        EXPECT_EQ(describe(check(true).outcome), "Ready 1.0.5");
        EXPECT_TRUE(
            capture.contains(log::Level::Warn, "could not download newer update, retained previous verified package"));
    }
    EXPECT_EQ(staged_version(), "1.0.5");
    EXPECT_FALSE(fs::exists(world_.updates / "downloading"));

    // The server gone: the staged package is ready all the same, and nothing is logged.
    server_->stop();
    log::ScopedCapture capture;
    EXPECT_EQ(describe(check(true).outcome), "Ready 1.0.5");
    // Records from other log targets are allowed; the check is that the updater itself adds none.
    for (const auto& record : capture.records()) EXPECT_NE(record.target, "tavrik::updates") << record.message;
    fs::remove_all(world_.pending);
    // With nothing staged to fall back on, the same failure becomes an error. Finding the prefix
    // at position 0 is enough, as the rest of the text depends on how the connection fails.
    EXPECT_EQ(describe(check(true).outcome).rfind("error: ", 0), 0u);
}

TEST_F(UpdateCheckTest, StagingFollowsTheServersVersionAndTheRejection) {
    // Staged 1.2.0 against a server at 1.1.0: kept, nothing downloaded.
    ASSERT_TRUE(world_.stage({.version = "1.2.0"}));
    ASSERT_TRUE(world_.publish({.version = "1.1.0"}));
    serve();
    EXPECT_EQ(describe(check(true).outcome), "Ready 1.2.0");
    // One request, for the manifest: a server offering an older version than the staged one causes
    // no download and no downgrade.
    EXPECT_EQ(paths_requested(), std::vector<std::string>{manifest_path_});

    // 1.1.0 rejected, an older valid package staged: Rejected, nothing downloaded.
    ASSERT_TRUE(world_.stage({.version = "1.0.5"}));
    // The `rejected` file holds the bare version text. It matches the server's version, so the
    // outcome is Rejected even though a valid 1.0.5 is staged, and that package is left in place.
    test::write_text(world_.updates / "rejected", "1.1.0");
    EXPECT_EQ(describe(check(true).outcome), "Rejected 1.1.0");
    EXPECT_EQ(paths_requested().size(), 2u);
    EXPECT_EQ(staged_version(), "1.0.5");

    // A kept package in `previous` with `pending` gone becomes `pending` again.
    fs::rename(world_.pending, world_.updates / "previous");
    EXPECT_EQ(describe(check(true).outcome), "Rejected 1.1.0");
    EXPECT_EQ(staged_version(), "1.0.5");
    EXPECT_FALSE(fs::exists(world_.updates / "previous"));

    // The server back at the running version: a damaged staged package goes.
    test::write_text(world_.pending / "bundle.zip", "damaged");
    ASSERT_TRUE(world_.publish({.version = "1.0.0"}));
    EXPECT_EQ(describe(check(true).outcome), "UpToDate");
    EXPECT_FALSE(fs::exists(world_.pending));
}

TEST_F(UpdateCheckTest, PrepareModeNeedsAnInstallationAndTheUpdateLock) {
    ASSERT_TRUE(world_.publish({}));
    serve();
    // Another process (util-linux flock) holds update.lock.
    auto holder = process::Child::start({.program = "flock",
                                         .args = {(world_.updates / "update.lock").string(), "sleep", "30"},
                                         .working_dir = {},
                                         .env = {}});
    ASSERT_TRUE(holder) << holder.error().full_text();
    // The child process may not have the lock yet when start() returns, so this polls until a
    // shared attempt is turned away. An error while trying counts as not held and leads to another
    // try.
    ASSERT_TRUE(test::wait_until([] {
        auto lock = open_lock_file("update.lock");
        return lock &&
               lock->try_lock_shared().value_or(files::FileLock::Attempt::Acquired) == files::FileLock::Attempt::Held;
    }));
    // A held lock gives an outcome of its own at once instead of an error or a wait, and nothing
    // gets staged.
    EXPECT_EQ(describe(check(true).outcome), "Busy");
    holder->kill();
    (void)holder->wait();
    EXPECT_FALSE(fs::exists(world_.pending));

    auto settings = world_.settings(server_->base_url(), server_->ca_file());
    // This link resolves to the test program itself, which is not part of an installed bundle, so
    // prepare mode stops with the installation error.
    settings.executable = "/proc/self/exe";
    EXPECT_EQ(describe(run_update_check(true, settings).outcome),
              "error: 当前程序不是可自动更新的完整安装包，请下载工具箱完整安装包");
}

}  // namespace tavrik::updates
