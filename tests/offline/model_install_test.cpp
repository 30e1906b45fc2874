// The whole model preparation over a loopback HTTPS server, with the fake uv, the real
// translator script under Debian's Python and synthetic archives of a tiny model.

#include "tools/offline/model_install.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <thread>

#include "core/error_text.h"
#include "core/files.h"
#include "core/log.h"
#include "loopback_server.h"
#include "offline_fixture.h"
#include "support/closed_port.h"

namespace tavrik::tools::offline {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Built once: the tiny model, its archives and the server that offers them.
struct Shared {
    // Declared before the server, so it is destroyed after it: the files being served outlive the
    // server.
    TempDir dir;
    std::unique_ptr<test::LoopbackServer> server;
    std::uint64_t size = 0;  // of good.zip
    // Of good.zip too, in lower-case hex; the same digest in capitals is refused.
    std::string sha256;
};
// Filled before the first test of the suite and freed after the last one. Tests only read it, so
// one test cannot change what another downloads.
Shared* shared = nullptr;

// Gives each test its own data, program and home folders, lock and fake uv, while the archives and
// the server are shared. A test changes setup to create its situation, calls prepare() and then
// looks at the result, the reports and the folders.
class ModelInstall : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        shared = new Shared;
        const fs::path& root = shared->dir.path();
        test::make_tiny_model(root / "tiny");
        test::write_model_archive(root / "good.zip", test::model_entries(root / "tiny"));
        const std::string good = test::read_text(root / "good.zip");
        // Three spoiled bodies around the good size: one byte more, one byte less, and the same
        // length with other bytes. The first trips the size limit; the other two get as far as the
        // digest check.
        test::write_text(root / "long.zip", good + "!");
        test::write_text(root / "short.zip", good.substr(0, good.size() - 1));
        test::write_text(root / "notzip.bin", std::string(good.size(), 'z'));
        auto climbing = test::model_entries(root / "tiny");
        // Two levels down and three up, so the name ends one level above the folder it is unpacked
        // in. It is placed third, so that ordinary entries come before it.
        climbing.insert(climbing.begin() + 2, {"translate-en_zh-1_9/model/../../../escaped", {}, "bad"});
        test::write_model_archive(root / "climb.zip", climbing);
        shared->size = good.size();
        shared->sha256 = test::sha256_of_file(root / "good.zip");

        test::LoopbackServer::Options options;
        options.root = root;
        for (const char* name : {"good.zip", "long.zip", "short.zip", "notzip.bin", "climb.zip"}) {
            options.routes.push_back({{"path", std::string("/") + name}, {"body_file", name}});
        }
        // 1048576 bytes in pieces of 4096 make 256 pieces, and at 0.05 s each the whole body takes
        // about 12.8 s.
        options.routes.push_back({{"path", "/trickle"}, {"size", 1 << 20}, {"piece", 4096}, {"interval", 0.05}});
        options.routes.push_back({{"path", "/unavailable"}, {"status", 503}, {"body", "down for maintenance"}});
        options.lifetime_seconds = 600;
        auto server = test::LoopbackServer::start(options);
        ASSERT_TRUE(server) << server.error().full_text();
        shared->server = std::move(*server);
    }
    static void TearDownTestSuite() {
        delete shared;
        shared = nullptr;
    }

    TempDir dir;
    // Setup keeps a pointer to this lock, so both live in the fixture and last as long as the
    // test.
    TranslatorLock lock;
    ModelSetup setup;
    // The percentages of the latest prepare() call, replaced by each new one.
    std::vector<std::uint8_t> reports;

    void SetUp() override {
        setup.translator.roots = OfflineRoots{dir / "data", dir / "program", dir / "home"};
        setup.translator.lock = &lock;
        // The server's certificate is checked against this authority; a test that swaps the file
        // makes the same server untrusted.
        setup.trust.ca_file = shared->server->ca_file();
        setup.archive_size = shared->size;
        setup.archive_sha256 = shared->sha256;
        setup.sources = {url("/good.zip")};
        test::install_fake_uv(dir / "home");
    }

    static std::string url(std::string_view path) { return shared->server->url(path); }
    fs::path base() const { return setup.translator.roots.base(); }
    fs::path model() const { return setup.translator.roots.model_dir(); }

    // Runs the preparation on the calling thread and collects its progress afterwards. This also
    // checks on each call that the channel is closed once the sender is gone.
    Result<> prepare() {
        auto [sender, receiver] = progress_channel();
        Result<> result;
        {
            // The sender is moved into the inner scope so that it is destroyed at the closing
            // brace. Were it still alive at take(), the channel would not be reported as closed.
            const ProgressSender owned = std::move(sender);
            result = prepare_offline_model(setup, owned);
        }
        auto taken = receiver.take();
        EXPECT_TRUE(taken.closed);
        reports = std::move(taken.percents);
        return result;
    }

    // A model from an earlier preparation, to prove that failures leave it alone.
    void install_earlier_model() {
        test::write_text(model() / "metadata.json", "{\"earlier\": true}");
        test::write_text(model() / "ready", "");
    }
    void expect_earlier_model_and_clean_folders() {
        EXPECT_EQ(test::read_text(model() / "metadata.json"), "{\"earlier\": true}");
        // The exact list matters: a file of the new model mixed into the old folder would fail
        // here even if metadata.json were untouched.
        EXPECT_EQ(test::entries(model()), (std::vector<std::string>{"metadata.json", "ready"}));
        EXPECT_FALSE(fs::exists(base() / "preparing"));
        EXPECT_FALSE(fs::exists(base() / "previous"));
        // The lock file itself may stay behind. Being able to take it exclusively shows that the
        // failed preparation has let go of its lock.
        auto lock_file = files::FileLock::open(base() / "install.lock");
        ASSERT_TRUE(lock_file);
        EXPECT_EQ(lock_file->try_lock_exclusive(), files::FileLock::Attempt::Acquired);
    }
};

TEST_F(ModelInstall, PreparesTestsAndSwapsInTheModel) {
    install_earlier_model();
    auto result = prepare();
    ASSERT_TRUE(result) << result.error().full_text();

    // An exact list again, so a leftover "preparing" or "previous" folder fails the test as well.
    EXPECT_EQ(test::entries(base()),
              (std::vector<std::string>{"install.lock", "requirements.txt", "runtime", "translate-en_zh-1_9"}));
    EXPECT_TRUE(fs::exists(model() / "ready"));
    EXPECT_FALSE(fs::exists(model() / "model.zip"));
    EXPECT_EQ(test::read_text(model() / "sentencepiece.model"),
              test::read_text(shared->dir / "tiny/sentencepiece.model"));
    // The test translation ran the real script in the staging folder, now the model folder.
    EXPECT_NE(test::read_text(model() / "calls.jsonl").find("translate_batch"), std::string::npos);
    EXPECT_TRUE(offline_model_ready(setup.translator.roots));

    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front(), 0);
    EXPECT_EQ(reports.back(), 100);
    // At most the 0 at the start, 1 to 100, and the closing 100; a tiny archive may skip some
    // percentages.
    EXPECT_LE(reports.size(), 102u);
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    EXPECT_EQ(test::fake_uv_calls(dir / "home").size(), 2u);
    EXPECT_FALSE(lock.broken());
}

TEST_F(ModelInstall, FallsBackToTheMirrorAndLogsTheFirstFailure) {
    // No route is set up for the first address, so the server answers it with 404.
    setup.sources = {url("/missing.zip"), url("/good.zip")};
    // Has to exist before prepare() runs, or the warning would be logged without being captured.
    log::ScopedCapture logs;
    auto result = prepare();
    ASSERT_TRUE(result) << result.error().full_text();
    bool warned = false;
    for (const auto& record : logs.records()) {
        if (record.level == log::Level::Warn && record.message == "model mirror unavailable") {
            warned = true;
            EXPECT_EQ(record.field("error"), "服务器返回 HTTP 404: HTTP status 404");
        }
    }
    EXPECT_TRUE(warned);
    // 0 at the start, 0 again when the mirror takes over, then its percentages.
    EXPECT_EQ(std::count(reports.begin(), reports.end(), 0), 2);
    EXPECT_EQ(reports.back(), 100);
}

TEST_F(ModelInstall, AnyFailureLeavesTheInstalledModelAndCleansUp) {
    struct Case {
        const char* name;
        std::vector<std::string> sources;
        std::string message;
        std::string cause;  // the last cause, when the case names one
        std::string reads;  // what the card shows: the Chinese of the chain and its common cause
        std::string mode = "";
    };
    // Shared by the download, size and digest failures; only the cause tells them apart.
    const std::string retry = "模型下载或校验失败，请重试";
    const test::ClosedPort refusing;
    const std::vector<Case> cases = {
        // A failed download names the last source's cause; the first one's is only logged.
        {"both sources missing", {url("/missing"), url("/missing2")}, retry, "HTTP status 404",
         retry + "：服务器返回 HTTP 404"},
        {"mirror answers 503", {url("/missing"), url("/unavailable")}, retry, "HTTP status 503",
         retry + "：服务器返回 HTTP 503"},
        {"a byte too long", {url("/long.zip"), url("/long.zip")}, retry, "模型文件过大", retry + "：模型文件过大"},
        {"a byte short", {url("/short.zip"), url("/short.zip")}, retry, "模型校验失败", retry + "：模型校验失败"},
        {"other bytes", {url("/notzip.bin")}, retry, "模型校验失败", retry + "：模型校验失败"},
        {"plain http", {"http://127.0.0.1:" + std::to_string(shared->server->port()) + "/good.zip"}, retry, "", retry},
        {"connection refused", {refusing.url() + "/good.zip"}, retry, "", retry + "：连接被拒绝"},
        // The zip reader's English is a cause for the log; users read the step.
        {"not a zip", {url("/notzip.bin")}, "无法解压模型文件", "Not a zip archive", "无法解压模型文件"},
        {"climbing entry", {url("/climb.zip")}, "模型文件路径无效", "", "模型文件路径无效"},
        {"test translation fails",
         {url("/good.zip")},
         "本地翻译失败，请检查模型与运行环境",
         "exit code 1",
         "本地翻译失败，请检查模型与运行环境",
         "no-translator"},
        {"runtime cannot be made", {url("/good.zip")}, "创建离线翻译环境失败", "exit code 2", "创建离线翻译环境失败",
         "venv-fail"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty base folder, so a runtime or staging folder from the case
        // before cannot influence it.
        fs::remove_all(base());
        install_earlier_model();
        // Installed anew each time because the mode belongs to the case: a failing uv must not
        // carry over into the next one.
        test::install_fake_uv(dir / "home", c.mode);
        setup.sources = c.sources;
        if (std::string(c.name) == "other bytes") {
            setup.archive_sha256 = test::sha256_of_file(shared->dir / "good.zip");
        }
        // The same body as in "other bytes", now with its own digest expected. Its length equals
        // that of good.zip, so size and digest both pass and the zip reader is the one to refuse
        // it.
        if (std::string(c.name) == "not a zip") {
            setup.archive_sha256 = test::sha256_of_file(shared->dir / "notzip.bin");
        }
        // This archive has another length and digest than good.zip. Both must match, or the
        // download would be refused before any entry name is looked at.
        if (std::string(c.name) == "climbing entry") {
            setup.archive_size = fs::file_size(shared->dir / "climb.zip");
            setup.archive_sha256 = test::sha256_of_file(shared->dir / "climb.zip");
        }
        auto result = prepare();
        // Restored before the assertions, since setup is shared by all cases and the next one
        // expects the good archive's values.
        setup.archive_size = shared->size;
        setup.archive_sha256 = shared->sha256;
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), c.message) << result.error().full_text();
        // An empty cause means that the case leaves it unchecked, as with a plain http address.
        if (!c.cause.empty()) {
            ASSERT_FALSE(result.error().causes().empty());
            EXPECT_EQ(result.error().causes().back(), c.cause);
        }
        EXPECT_EQ(chinese_text(result.error()), c.reads) << result.error().full_text();
        expect_earlier_model_and_clean_folders();
        // Unpacked in a folder directly under base(), the climbing entry would land here: two
        // levels down, then three up.
        EXPECT_FALSE(fs::exists(base() / "escaped"));
        EXPECT_FALSE(fs::exists(dir / "escaped"));
    }
}

TEST_F(ModelInstall, RefusesAServerItDoesNotTrust) {
    install_earlier_model();
    // An authority that did not sign this server's certificate, so the connection has to fail
    // before the good archive is fetched.
    setup.trust.ca_file = shared->server->other_ca_file();
    auto result = prepare();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "模型下载或校验失败，请重试");
    EXPECT_EQ(chinese_text(result.error()), "模型下载或校验失败，请重试：证书验证失败");
    expect_earlier_model_and_clean_folders();
}

TEST_F(ModelInstall, WithoutASourceOrDigestNothingIsMadeOrRun) {
    struct Case {
        const char* name;
        std::vector<std::string> sources;
        std::string sha256;
    };
    const Case cases[] = {
        {"no source", {}, shared->sha256},
        {"no digest", {url("/good.zip")}, ""},
        {"a digest in capitals", {url("/good.zip")}, [] {
             std::string upper = shared->sha256;
             // std::toupper is only defined for values that fit an unsigned char, hence the inner
             // cast.
             for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             return upper;
         }()},
        {"a digest too short", {url("/good.zip")}, shared->sha256.substr(1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setup.sources = c.sources;
        setup.archive_sha256 = c.sha256;
        EXPECT_FALSE(model_source_configured(setup));
        auto result = prepare();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().full_text(), kNoModelSource);
        EXPECT_TRUE(test::fake_uv_calls(dir / "home").empty()) << "the runtime was prepared";
        EXPECT_FALSE(fs::exists(base())) << "folders were made";
        // Not even the 0 that otherwise opens a preparation is reported, because the refusal comes
        // before any work.
        EXPECT_TRUE(reports.empty());
    }
    // The counterpart to the cases above: with both values in order the same setup counts as
    // configured.
    setup.sources = {url("/good.zip")};
    setup.archive_sha256 = shared->sha256;
    EXPECT_TRUE(model_source_configured(setup));
}

TEST_F(ModelInstall, RepairsASwapThatWasCutShort) {
    // Killed between the two renames: the model sits in "previous", the model folder is gone.
    test::write_text(base() / "previous/metadata.json", "{\"earlier\": true}");
    test::write_text(base() / "previous/ready", "");
    // The download is bound to fail, so whatever stands in the model folder afterwards was put
    // there by the repair and not by a new installation.
    setup.sources = {url("/missing")};
    ASSERT_FALSE(prepare());
    expect_earlier_model_and_clean_folders();

    // Killed after the second rename: "previous" is only left over.
    test::write_text(base() / "previous/old", "");
    test::write_text(base() / "preparing/half", "");
    ASSERT_FALSE(prepare());
    expect_earlier_model_and_clean_folders();
}

TEST_F(ModelInstall, AFolderCheckThatFailsIsAnErrorNotAnAbsence) {
    // A link to itself cannot be examined (too many levels of links): neither the repair
    // nor the swap may take it for a missing folder and go on over it.
    struct Case {
        const char* name;
        fs::path looped;
        const char* message;
    } cases[] = {
        {"repair", base() / "previous", "无法修复上次中断的模型替换"},
        {"swap", model(), "无法替换模型文件夹"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(base());
        // In the swap case the link takes the model folder's own place, so no earlier model can be
        // installed there. The base folder is then created by the next line.
        if (c.looped != model()) install_earlier_model();
        fs::create_directories(base());
        // The target is just the link's own name, resolved in its own folder, so following it
        // never ends. Linux reports this as ELOOP, number 40.
        fs::create_symlink(c.looped.filename(), c.looped);
        auto result = prepare();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), c.message) << result.error().full_text();
        EXPECT_NE(result.error().full_text().find("(os error 40)"), std::string::npos) << result.error().full_text();
        // is_symlink looks at the link itself without following it, so it works on a loop too.
        EXPECT_TRUE(fs::is_symlink(c.looped)) << "the link was replaced";
        if (c.looped != model()) {
            EXPECT_EQ(test::read_text(model() / "metadata.json"), "{\"earlier\": true}");
        }
        EXPECT_FALSE(fs::exists(base() / "preparing"));
    }
}

TEST_F(ModelInstall, TheDownloadFileIsMadeOnlyWhenTheAnswerStarts) {
    fs::create_directories(dir / "dl");
    auto [none, receiver] = progress_channel();
    const test::ClosedPort refusing;
    // One source never answers and the other answers with 404; neither may leave a file behind.
    for (const std::string& source : {refusing.url() + "/good.zip", url("/missing.zip")}) {
        SCOPED_TRACE(source);
        auto result = download_model_archive(setup, source, dir / "dl" / "model.zip", none);
        ASSERT_FALSE(result);
        EXPECT_FALSE(fs::exists(dir / "dl" / "model.zip")) << "made before any answer";
    }
    auto result = download_model_archive(setup, url("/good.zip"), dir / "dl" / "model.zip", none);
    ASSERT_TRUE(result) << result.error().full_text();
    EXPECT_EQ(fs::file_size(dir / "dl" / "model.zip"), shared->size);
}

TEST_F(ModelInstall, SecondProgramIsRefusedAtOnce) {
    fs::create_directories(base());
    // flock takes the lock exclusively and holds it while sleep runs, which acts as the second
    // program for up to 30 s.
    process::Command holder{"flock", {(base() / "install.lock").string(), "sleep", "30"}, {}, {}};
    auto child = process::Child::start(holder);
    ASSERT_TRUE(child) << child.error().full_text();
    auto probe = files::FileLock::open(base() / "install.lock");
    ASSERT_TRUE(probe);
    // The child needs a moment to get its lock. As long as the probe succeeds the child does not
    // hold it yet, so the probe lets go at once; keeping it would shut the child out.
    while (probe->try_lock_shared() == files::FileLock::Attempt::Acquired) {
        probe->unlock();
        std::this_thread::yield();
    }
    probe->unlock();
    auto result = prepare();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full_text(), "另一个窗口正在准备模型");
    EXPECT_TRUE(test::fake_uv_calls(dir / "home").empty());
    EXPECT_TRUE(reports.empty());
}

TEST_F(ModelInstall, QuittingStopsTheDownload) {
    // Atomic because the test thread sets it while the preparation reads it on another, and
    // declared before the thread so that it outlives the run.
    std::atomic<bool> quitting{false};
    setup.translator.cancel = &quitting;
    setup.sources = {url("/trickle")};
    // Matches the trickle's real length, so that 1 percent is passed with the third piece: 12288
    // of 1048576 bytes.
    setup.archive_size = 1 << 20;
    auto [sender, receiver] = progress_channel();
    Result<> result;
    std::thread task([&, sender = std::move(sender)]() mutable {
        result = prepare_offline_model(setup, sender);
        // Moved into a local that dies at the end of the thread body, which closes the channel
        // before join() returns. The lambda is mutable because a captured value is moved from.
        const ProgressSender dropped = std::move(sender);
    });
    bool downloading = false;
    while (!downloading) {
        auto taken = receiver.take();
        // Waits for the first percent, so that quitting hits a running download. A closed channel
        // ends the loop as well; otherwise an early failure would keep the test waiting forever.
        downloading = std::count(taken.percents.begin(), taken.percents.end(), 1) > 0 || taken.closed;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    quitting = true;
    task.join();  // a download that went on would take the trickle's whole 13 s
    // Read only after join(), since the other thread writes the result.
    ASSERT_FALSE(result);
    EXPECT_FALSE(fs::exists(base() / "preparing"));
    EXPECT_TRUE(receiver.take().closed);
}

TEST_F(ModelInstall, FullSizeArchiveInstalls) {
    test::write_model_archive(dir / "full.zip", test::model_entries(shared->dir / "tiny"), kModelArchiveSize);
    test::LoopbackServer::Options options;
    options.root = dir.path();
    options.routes = {{{"path", "/full.zip"}, {"body_file", "full.zip"}}};
    // Reuses the shared server's certificates, so the ca_file set in SetUp is valid for this
    // second server too.
    options.pki = shared->server->ca_file().parent_path();
    auto server = test::LoopbackServer::start(options);
    ASSERT_TRUE(server) << server.error().full_text();
    setup.sources = {(*server)->url("/full.zip")};
    setup.archive_size = kModelArchiveSize;
    setup.archive_sha256 = test::sha256_of_file(dir / "full.zip");
    auto result = prepare();
    ASSERT_TRUE(result) << result.error().full_text();
    EXPECT_EQ(reports.size(), 102u);  // 0, every percentage 1 to 100, then 100 again
    EXPECT_EQ(reports.back(), 100);
    // The padding only brings the archive up to full size and must not end up in the installed
    // model.
    EXPECT_FALSE(fs::exists(model() / "padding.bin"));
    EXPECT_TRUE(offline_model_ready(setup.translator.roots));
}

}  // namespace
}  // namespace tavrik::tools::offline
