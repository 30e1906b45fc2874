// The update test program installed in generated folders, run as program and as helper.
#include <signal.h>

#include <cctype>
#include <fstream>
#include <functional>

#include "e2e.h"
#include "loopback_server.h"
#include "support/wait.h"
#include "updates/check.h"
#include "updates/source.h"

namespace tavrik::test {

namespace fs = std::filesystem;

namespace {

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

TEST_F(E2e, TheProgramKnowsWhetherItCanUpdateItself) {
    for (const auto& [program, expected] : {std::pair{fs::path(TAVRIK_UPDATE_E2E), "auto_update=false"},
                                            std::pair{world_.install / "Tavrik-Tools", "auto_update=true"}}) {
        const fs::path output = dir_ / "output.txt";
        fs::remove(output);
        auto child = start_program(program, env(), output);
        ASSERT_TRUE(child) << child.error().full_text();
        ASSERT_TRUE(
            wait_until([&] { return read_text(output).find("update state created") != std::string::npos; }, 20000))
            << read_text(output);
        EXPECT_NE(read_text(output).find(expected), std::string::npos) << program << ": " << read_text(output);
        (void)child->kill();
        (void)child->wait();
    }
}

// The update test program takes its server and the version it runs as from the environment;
// the real program has no such switch compiled in.
TEST(UpdateTestSource, OnlyTheTestProgramReadsItsServerFromTheEnvironment) {
    // grep -c: how many lines of the program file name one of the variables.
    auto named = [](const char* program) {
        auto run = process::run({.program = "grep",
                                 .args = {"-c", "-a", "-F", "-e", "TAVRIK_UPDATE_TEST_BASE_URL", "-e",
                                          "TAVRIK_UPDATE_TEST_PROGRAM_VERSION", program},
                                 .working_dir = {},
                                 .env = {}},
                                {.input = std::nullopt,
                                 .out = process::Output::capture(),
                                 .err = process::Output::capture(),
                                 .time_limit = std::chrono::seconds(60)});
        return run ? run->out : std::string("(grep failed)");
    };
    EXPECT_NE(named(TAVRIK_UPDATE_E2E), "0\n");
    EXPECT_EQ(named(TAVRIK_PROGRAM), "0\n");
}

TEST_F(E2e, AHealthyInstallLeavesTheNewTreeUnderTheKeptName) {
    fs::remove_all(world_.install);
    ASSERT_TRUE(world_.make_installation("1.0.0", "Vessik百宝箱", TAVRIK_UPDATE_E2E));
    ASSERT_TRUE(world_.stage({.entry = "Tavrik-Tools"}));
    const auto result = run_helper();
    EXPECT_EQ(result.status.code, 0) << read_text(log());
    auto expected = snapshot(world_.root / "build" / "1.1.0" / "Tavrik-Tools");
    const auto installed = snapshot(world_.install);
    EXPECT_EQ(installed.at("Vessik百宝箱"), expected.at("Tavrik-Tools"));
    EXPECT_EQ(installed.count("Tavrik-Tools"), 0u);
    EXPECT_EQ(installed.size(), expected.size());
    EXPECT_EQ(world_.siblings(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(world_.pending));
    EXPECT_FALSE(fs::exists(world_.updates / "last-error.txt"));
    EXPECT_FALSE(fs::exists(world_.updates / "rejected"));
}

TEST_F(E2e, AUserFileKeepsTheOldTreeAsBackup) {
    write_text(world_.install / "notes.txt", "mine");
    ASSERT_TRUE(world_.stage({}));
    EXPECT_EQ(run_helper().status.code, 0);
    EXPECT_EQ(snapshot(world_.install), snapshot(world_.root / "build" / "1.1.0" / "Tavrik-Tools"));
    const auto siblings = world_.siblings();
    ASSERT_EQ(siblings.size(), 1u);
    EXPECT_EQ(siblings[0].rfind(".tavrik-tools-backup-", 0), 0u);
    EXPECT_EQ(read_text(world_.parent / siblings[0] / "notes.txt"), "mine");
    EXPECT_NE(read_text(log()).find("failed to clean update backup"), std::string::npos);
    EXPECT_FALSE(fs::exists(world_.pending));
}

TEST_F(E2e, AFailedProbeRestoresTheOldTreeAndIsShownOnceThenRejected) {
    for (const char* behaviour : {"no-ready", "exit1", "hang", "crash"}) {
        fs::remove(world_.updates / "rejected");
        ASSERT_TRUE(world_.stage({.behaviour = behaviour}));
        EXPECT_EQ(run_helper().status.code, 0) << behaviour;
        EXPECT_EQ(snapshot(world_.install), old_tree_) << behaviour;
        EXPECT_EQ(world_.siblings(), std::vector<std::string>{}) << behaviour;
        EXPECT_EQ(read_text(world_.updates / "rejected"), "1.1.0") << behaviour;
        EXPECT_EQ(read_text(world_.updates / "last-error.txt").rfind("更新失败，已恢复旧版：", 0), 0u) << behaviour;
        // Users read the words of the failure; how the health run ended is for install.log.
        EXPECT_EQ(read_text(world_.updates / "last-error.txt").find("exit code"), std::string::npos) << behaviour;
        EXPECT_TRUE(fs::exists(world_.pending / "latest.json")) << behaviour;
    }
    EXPECT_EQ(count(read_text(log()), "update installation failed"), 4);  // install.log keeps every run

    // The next start reads the record (and shows it); the one after finds none.
    const fs::path output = dir_ / "output.txt";
    auto child = start_program(world_.install / "Tavrik-Tools", env(), output);
    ASSERT_TRUE(child);
    EXPECT_TRUE(wait_until([&] { return !fs::exists(world_.updates / "last-error.txt"); }, 20000));
    (void)child->kill();
    (void)child->wait();

    // The next check against the server offering that version reports it rejected.
    ASSERT_TRUE(world_.publish({}));
    LoopbackServer::Options options;
    options.root = world_.server_root;
    auto server = LoopbackServer::start(options);
    ASSERT_TRUE(server);
    auto settings = world_.settings((*server)->base_url(), (*server)->ca_file());
    ScopedEnv data("TAVRIK_DATA_DIR", world_.data.string());
    auto report = updates::run_update_check(true, settings);
    ASSERT_TRUE(report.outcome) << report.outcome.error().full_text();
    ASSERT_TRUE(std::holds_alternative<updates::Rejected>(*report.outcome));
    EXPECT_EQ(std::get<updates::Rejected>(*report.outcome).version, "1.1.0");
}

TEST_F(E2e, EachHostileZipGivesItsMessageAndTouchesNothing) {
    // A small installation (the fake program as its entry): the helper never starts it here.
    fs::remove_all(world_.install);
    ASSERT_TRUE(world_.make_installation("1.0.0", entry_));
    old_tree_ = snapshot(world_.install);
    TempDir zips;
    ASSERT_EQ(
        process::run(
            {.program = "python3", .args = {TAVRIK_HOSTILE_ZIPS, zips.path().string()}, .working_dir = {}, .env = {}})
            ->status.code,
        0);
    const struct {
        const char* zip;
        const char* message;
    } cases[] = {
        {"parent_dir", "更新包包含危险路径"},         {"absolute", "更新包包含危险路径"},
        {"backslash", "更新包包含危险路径"},          {"drive", "更新包包含危险路径"},
        {"reserved", "更新包包含保留路径"},           {"symlink", "压缩包包含链接或特殊文件"},
        {"device", "压缩包包含链接或特殊文件"},       {"duplicate_file", "压缩包包含重复路径"},
        {"file_and_folder", "压缩包包含重复路径"},    {"wrong_root", "压缩包根目录不匹配"},
        {"declared_2gib_plus_1", "解压体积超过限制"}, {"data_longer", "解压文件大小不匹配"},
        {"data_shorter", "解压文件大小不匹配"},       {"bomb", "解压文件大小不匹配"},
        {"entries_20001", "压缩包文件过多"},
    };
    for (const auto& c : cases) {
        const fs::path zip = zips / (std::string(c.zip) + ".zip");
        auto digest = release::digest_file(zip);
        ASSERT_TRUE(digest);
        fs::remove_all(world_.pending);
        fs::create_directories(world_.pending);
        fs::copy_file(zip, world_.pending / "bundle.zip");
        write_text(world_.pending / "latest.json",
                   release::signed_manifest(release::manifest_payload("1.1.0", digest->sha256, digest->size).dump(),
                                            world_.key));
        EXPECT_EQ(run_helper().status.code, 0) << c.zip;
        EXPECT_EQ(read_text(world_.updates / "last-error.txt"), c.message) << c.zip;
        EXPECT_EQ(snapshot(world_.install), old_tree_) << c.zip;
        EXPECT_EQ(world_.siblings(), std::vector<std::string>{}) << c.zip;
    }
}

TEST_F(E2e, AnUnpackingStepThatFailsIsNamedInChinese) {
    // A small installation: the fake program as its entry.
    fs::remove_all(world_.install);
    ASSERT_TRUE(world_.make_installation("1.0.0", entry_));
    const auto old_tree = snapshot(world_.install);
    // The n-th flush of the helper fails (strace injects EIO), from the first on, until one is
    // an unpacked file's; flushes whose failure is no failure of the installation go by.
    const fs::path trace = dir_ / "trace.txt";
    std::string recorded;
    for (int n = 1; n <= 10 && recorded.find("解压") == std::string::npos; ++n) {
        fs::remove_all(world_.install);
        ASSERT_TRUE(world_.make_installation("1.0.0", entry_));
        for (const auto& name : world_.siblings()) fs::remove_all(world_.parent / name);
        fs::remove(world_.updates / "last-error.txt");
        ASSERT_TRUE(world_.stage({}));
        run_helper({"strace", "-o", trace.string(), "-e", "trace=fsync", "-e",
                    "inject=fsync:error=EIO:when=" + std::to_string(n)});
        recorded = read_text(world_.updates / "last-error.txt");
    }
    EXPECT_EQ(recorded, "无法将解压文件写入磁盘：磁盘读写错误") << read_text(log());
    // The system's own words are in install.log, with the step.
    EXPECT_NE(read_text(log()).find("step=无法将解压文件写入磁盘 error=Input/output error (os error 5)"),
              std::string::npos)
        << read_text(log());
    EXPECT_TRUE(snapshot(world_.install) == old_tree);
    EXPECT_EQ(world_.siblings(), std::vector<std::string>{});
}

// What users read of a failed installation is Chinese: the step that failed and the phrase of
// its cause, never the library's English (which install.log keeps). Only a health run that the
// new version itself failed rejects it; a failed step of the helper's own puts the old version
// back and leaves the package for the next try, and an error reading the record of an
// unfinished installation or a bundle.json leaves that record for the next run.
TEST_F(E2e, AFailedStepIsToldInChineseAndOnlyTheVersionsOwnFailureRejectsIt) {
    // A small installation: the fake program as its entry.
    fs::remove_all(world_.install);
    ASSERT_TRUE(world_.make_installation("1.0.0", entry_));
    const auto old_tree = snapshot(world_.install);
    const std::string uuid = "0b7e3c52-8f7a-4c1e-9d3b-5a6f7e8d9c0b";
    const fs::path backup = world_.parent / (".tavrik-tools-backup-" + uuid);
    const fs::path record = updates::journal_path(world_.updates);
    const fs::path new_build = world_.root / "build" / "1.1.0" / "Tavrik-Tools";
    // A helper killed after the swap: the new version installed and unchecked.
    auto interrupted = [&] {
        fs::rename(world_.install, backup);
        fs::copy(new_build, world_.install, fs::copy_options::recursive);
        write_text(record, R"({"old_version":"1.0.0","new_version":"1.1.0","install":")" + world_.install.string() +
                               R"(","uuid":")" + uuid + R"(","health":"unknown","failure":""})");
    };
    auto inject = [&](const std::string& call, const std::string& when, const fs::path& path = {}) {
        std::vector<std::string> words = {"strace", "-o", (dir_ / "trace.txt").string()};
        if (!path.empty()) words.insert(words.end(), {"-P", path.string(), "-e", "trace=openat," + call});
        words.insert(words.end(), {"-e", "inject=" + call + ":error=EIO:when=" + when});
        return words;
    };
    const struct {
        const char* name;
        std::string behaviour;
        bool unfinished;                                   // starts from an interrupted installation
        std::function<std::vector<std::string>()> prefix;  // prepares the run; the helper's command prefix
        std::string shown;
        const char* installed;  // "old", "new" (unchanged by the run)
        bool rejected;
        bool package_intact = true;             // the next run installs it
        std::optional<bool> record_after = {};  // whether the record is there after the run (default: `unfinished`)
    } cases[] = {
        {"the health run cannot be started", "confirm", false, [&] { return inject("clone3", "1"); },
         "更新未完成，已恢复旧版：无法启动新版启动检查：磁盘读写错误", "old", false},
        {"waiting for the health run fails", "confirm", false, [&] { return inject("wait4", "1"); },
         "更新未完成，已恢复旧版：无法等待新版启动检查：磁盘读写错误", "old", false},
        {"the install folder cannot be moved", "confirm", false, [&] { return inject("renameat2", "1"); },
         "无法移动旧版本，可能有程序仍在使用文件：磁盘读写错误", "old", false},
        {"the new version fails its health run", "exit1", false, [] { return std::vector<std::string>{}; },
         "更新失败，已恢复旧版：新版启动检查失败", "old", true},
        {"the record cannot be read", "confirm", true, [&] { return inject("read", "1+", record); },
         "无法读取安装进度记录 " + record.string() + "：磁盘读写错误", "new", false},
        {"the backup's bundle.json cannot be read", "confirm", true,
         [&] { return inject("read", "1+", backup / "bundle.json"); }, "无法读取安装目录的清单：磁盘读写错误", "new",
         false},
        // A look that cannot tell is no "nothing there".
        {"the record cannot be looked at", "confirm", true, [&] { return inject("newfstatat", "1+", record); },
         "无法读取安装进度记录 " + record.string() + "：磁盘读写错误", "new", false},
        {"the health run's confirmation cannot be looked at", "confirm", false,
         [&] { return inject("newfstatat", "1+", world_.pending / "probe" / "ready"); },
         "更新未完成，已恢复旧版：无法读取新版启动检查的结果：磁盘读写错误", "old", false},
        {"the staged manifest cannot be looked at", "confirm", false,
         [&] { return inject("newfstatat", "1+", world_.pending / "latest.json"); },
         "无法检查待安装的更新：磁盘读写错误", "old", false},
        {"the staged manifest cannot be read", "confirm", false,
         [&] { return inject("read", "1+", world_.pending / "latest.json"); }, "无法读取更新清单：磁盘读写错误", "old",
         false},
        // The advice to download the whole package belongs to a program that is no complete
        // installation, not to a manifest the disk could not read.
        {"the installed bundle.json cannot be read", "confirm", false,
         [&] { return inject("read", "1+", world_.install / "bundle.json"); }, "无法读取应用清单：磁盘读写错误", "old",
         false},
        // Each step with its own cause, the cause once.
        {"the old version cannot be put back", "exit1", false, [&] { return inject("renameat2", "3"); },
         "无法替换安装目录：无法移出失败版本，旧版本备份已保留：磁盘读写错误", "new", false, false, true},
        {"the package is no zip archive", "confirm", false,
         [&] {
             // Signed as it is: the zip reader refuses it in its own words.
             write_text(world_.pending / "bundle.zip", "no zip archive at all");
             auto digest = release::digest_file(world_.pending / "bundle.zip");
             EXPECT_TRUE(digest);
             write_text(world_.pending / "latest.json",
                        release::signed_manifest(
                            release::manifest_payload("1.1.0", digest->sha256, digest->size).dump(), world_.key));
             return std::vector<std::string>{};
         },
         "无法解压更新包", "old", false, false},
    };
    for (const auto& c : cases) {
        fs::remove_all(world_.install);
        for (const auto& name : world_.siblings()) fs::remove_all(world_.parent / name);
        for (const char* name : {"last-error.txt", "rejected", "unfinished-install.json"})
            fs::remove(world_.updates / name);
        ASSERT_TRUE(world_.make_installation("1.0.0", entry_));
        ASSERT_TRUE(world_.stage({.behaviour = c.behaviour}));
        if (c.unfinished) interrupted();
        const auto before = snapshot(world_.install);
        const std::size_t log_before = read_text(log()).size();

        EXPECT_EQ(run_helper(c.prefix()).status.code, 0) << c.name;
        const std::string shown = read_text(world_.updates / "last-error.txt");
        EXPECT_EQ(shown, c.shown) << c.name << "\n" << read_text(log()).substr(log_before);
        // No English but in the file it names.
        std::string words = shown;
        if (const auto at = words.find(record.string()); at != std::string::npos) {
            words.erase(at, record.string().size());
        }
        EXPECT_TRUE(std::none_of(words.begin(), words.end(),
                                 [](char ch) { return std::isalpha(static_cast<unsigned char>(ch)); }))
            << c.name << ": " << shown;
        EXPECT_EQ(snapshot(world_.install) == old_tree, std::string(c.installed) == "old") << c.name;
        EXPECT_EQ(fs::exists(world_.updates / "rejected"), c.rejected) << c.name;
        EXPECT_EQ(fs::exists(record), c.record_after.value_or(c.unfinished)) << c.name;
        if (c.unfinished) {
            EXPECT_TRUE(snapshot(world_.install) == before) << c.name;
        }
        if (c.rejected || !c.package_intact) continue;
        // The English details are in install.log.
        EXPECT_NE(read_text(log()).substr(log_before).find("Input/output error"), std::string::npos) << c.name;

        // The package stays for the next run, which installs the new version after its health run.
        EXPECT_EQ(run_helper().status.code, 0) << c.name;
        EXPECT_TRUE(snapshot(world_.install) == snapshot(new_build)) << c.name << "\n"
                                                                     << read_text(log()).substr(log_before);
        EXPECT_FALSE(fs::exists(record)) << c.name;
        EXPECT_FALSE(fs::exists(world_.updates / "last-error.txt")) << c.name;
        EXPECT_EQ(world_.siblings(), std::vector<std::string>{}) << c.name;
    }
}

TEST_F(E2e, AStartDuringAnInstallationEndsAtOnceAndSilently) {
    auto holder = process::Child::start({.program = "flock",
                                         .args = {(world_.updates / "install.lock").string(), "sleep", "30"},
                                         .working_dir = {},
                                         .env = {}});
    ASSERT_TRUE(holder);
    ASSERT_TRUE(wait_until([&] {
        auto lock = files::FileLock::open(world_.updates / "install.lock");
        return lock &&
               lock->try_lock_shared().value_or(files::FileLock::Attempt::Acquired) == files::FileLock::Attempt::Held;
    }));
    auto started =
        process::run({.program = world_.install / "Tavrik-Tools", .args = {}, .working_dir = {}, .env = env()},
                     {.input = std::nullopt,
                      .out = process::Output::capture(),
                      .err = process::Output::capture(),
                      .time_limit = std::chrono::seconds(20)});
    ASSERT_TRUE(started);
    EXPECT_FALSE(started->timed_out);
    EXPECT_EQ(started->status.code, 0);
    EXPECT_EQ(started->err, "");
    EXPECT_EQ(started->out.find("update state created"), std::string::npos);  // no window was made
    (void)holder->kill();
}

// An install folder under a parent named in GBK (as an archive made on a Chinese Windows names
// it): the quit's helper never dies, the update installs, or its failure is shown at the next
// start, and after two quits nothing is left beside the install folder.
TEST_F(E2e, UnderAGbkNamedParentTheHelperInstallsOrTellsAndLeavesNoUpdateFolder) {
    const fs::path parent = world_.root / "\xd3\xce\xcf\xb7";
    const fs::path install = parent / "Tavrik-Tools";
    for (const char* behaviour : {"confirm", "exit1"}) {
        SCOPED_TRACE(behaviour);
        fs::remove_all(parent);
        fs::create_directories(parent);
        fs::remove(world_.updates / "rejected");
        fs::copy(world_.install, install, fs::copy_options::recursive);
        ASSERT_TRUE(world_.stage({.behaviour = behaviour}));
        for (int quit = 1; quit <= 2; ++quit) {
            const auto result = run_helper({}, {}, install);
            EXPECT_FALSE(result.status.signal) << "quit " << quit << ": " << result.status.text() << "\n"
                                               << read_text(log());
            EXPECT_EQ(result.status.code, 0) << "quit " << quit << "\n" << read_text(log());
            EXPECT_EQ(entries(parent), std::vector<std::string>{"Tavrik-Tools"}) << "quit " << quit;
            if (quit == 2) break;
            if (std::string(behaviour) == "confirm") {
                EXPECT_EQ(snapshot(install), snapshot(world_.root / "build" / "1.1.0" / "Tavrik-Tools"));
                EXPECT_FALSE(fs::exists(world_.updates / "last-error.txt"));
                continue;
            }
            // The next start shows why, once.
            EXPECT_EQ(snapshot(install), old_tree_);
            const fs::path output = dir_ / "output.txt";
            fs::remove(output);
            auto child = start_program(install / "Tavrik-Tools", env(), output);
            ASSERT_TRUE(child);
            EXPECT_TRUE(wait_until(
                [&] {
                    return read_text(output).find("last update installation failed error=更新失败，已恢复旧版：") !=
                           std::string::npos;
                },
                60000))
                << read_text(output);
            (void)child->kill();
            (void)child->wait();
            EXPECT_FALSE(fs::exists(world_.updates / "last-error.txt"));
        }
    }
}

}  // namespace tavrik::test
