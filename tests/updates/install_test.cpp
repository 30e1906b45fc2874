/*
 * Runs the update installer against real folders and a fake new version, and checks what is on
 * disk afterwards rather than the return value alone. A fixture test stages a signed package or
 * lays out folders by hand, calls the installer, then compares snapshots of the install folder
 * with the old tree or the built one. It also looks at what lies beside the install folder and in
 * the updates folder: backups, the rejected version, the install record and leftovers. The later
 * tests start from an installation cut short, with the record whole, damaged or absent. Staging
 * has to come before anything that reads the built tree, since the built folder comes from it.
 */
#include "updates/install.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <functional>

#include "core/error_text.h"
#include "core/log.h"
#include "core/process.h"
#include "support/env.h"
#include "support/read_only.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "tree.h"
#include "update_world.h"
#include "updates/folders.h"
#include "updates/journal.h"

namespace tavrik::updates {

namespace fs = std::filesystem;
using test::TempDir;
using test::release::NewVersion;

namespace {

// Gives each test its own temporary world with version 1.0.0 installed. GoogleTest constructs a
// new fixture object per test, so folders and snapshots do not carry over between tests; inside a
// table-driven test they do, and the loops there reset them by hand.
class Installation : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running, so a test can rely on the
        // installation being there. The snapshot is taken right after, before anything is staged.
        ASSERT_TRUE(world_.make_installation());
        old_tree_ = test::snapshot(world_.install);
    }

    // Calls the installer with the world's own folders, key and timings. The default pid of 0
    // stands for no program to wait for by id; tests that need another folder or time limit call
    // install_staged_update themselves.
    Result<> install(std::uint32_t pid = 0) {
        const auto settings = world_.settings();
        return install_staged_update(
            {world_.pending, world_.install, pid, world_.updates, settings.public_key_hex, settings.install_timings});
    }
    // The tree a healthy install of the version leaves: the bundle as built.
    std::map<std::string, std::string> built_tree(const std::string& version) {
        // Read at the time of the call, so it shows the package staged last for that version. The
        // version must have been staged in this test first, as SetUp builds only the installed
        // one.
        return test::snapshot(world_.root / "build" / version / "Tavrik-Tools");
    }
    // Compares with the tree SetUp saw, so it suits only tests that keep that installation. The
    // expectations are not fatal: one call can report a changed tree, a stray folder and a
    // rejection together, each labelled with `what`.
    void expect_untouched(const char* what) {
        EXPECT_EQ(test::snapshot(world_.install), old_tree_) << what;
        EXPECT_EQ(world_.siblings(), std::vector<std::string>{}) << what;
        EXPECT_FALSE(fs::exists(world_.updates / "rejected")) << what;
    }

    TempDir dir_;
    // The order of these members matters: world_ is built from dir_'s path and data_ from
    // world_.data. They are destroyed in reverse, so the environment variable's guard goes before
    // the folder it points into.
    test::release::UpdateWorld world_{dir_.path(), TAVRIK_FAKE_UPDATE};
    test::ScopedEnv data_{"TAVRIK_DATA_DIR", world_.data.string()};
    std::map<std::string, std::string> old_tree_;
};

}  // namespace

TEST_F(Installation, AHealthyVersionReplacesTheTreeAndNothingIsLeftBeside) {
    ASSERT_TRUE(world_.stage({}));
    auto result = install();
    ASSERT_TRUE(result) << result.error().full_text();
    EXPECT_EQ(test::snapshot(world_.install), built_tree("1.1.0"));
    EXPECT_EQ(world_.siblings(), std::vector<std::string>{});
    // Shows that the new version was really started before it was kept. The health run leaves its
    // file under the staging folder, so the installed tree can still equal the built one exactly.
    EXPECT_EQ(test::read_text(world_.pending / "probe" / "ready"), "ready");
    EXPECT_FALSE(fs::exists(world_.updates / "rejected"));
}

TEST_F(Installation, KeepsTheInstalledProgramFileName) {
    // The fixture's installation has the default program name, so it goes first and one with
    // another name takes its place. From here on old_tree_ no longer describes what is installed.
    fs::remove_all(world_.install);
    ASSERT_TRUE(world_.make_installation("1.0.0", "Vessik百宝箱"));
    ASSERT_TRUE(world_.stage({.entry = "Tavrik-Tools"}));
    auto result = install();
    ASSERT_TRUE(result) << result.error().full_text();
    EXPECT_TRUE(fs::exists(world_.install / "Vessik百宝箱"));
    EXPECT_FALSE(fs::exists(world_.install / "Tavrik-Tools"));
    // The entry in the manifest has to follow the renamed file; otherwise the manifest would name
    // a program that is not in the folder.
    auto bundle = read_bundle_manifest(world_.install);
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->entry, "Vessik百宝箱");
    auto built = read_bundle_manifest(world_.root / "build" / "1.1.0" / "Tavrik-Tools").value();
    // Records are matched by index, so the rewrite must also keep their order. Only the entry's
    // path may differ: renaming a file changes neither its digest nor its size.
    for (std::size_t i = 0; i < bundle->files.size(); ++i) {
        const bool is_entry = built.files[i].path == "Tavrik-Tools";
        EXPECT_EQ(bundle->files[i].path, is_entry ? "Vessik百宝箱" : built.files[i].path);
        EXPECT_EQ(bundle->files[i].sha256, built.files[i].sha256);
        EXPECT_EQ(bundle->files[i].size, built.files[i].size);
    }
    // The rewritten manifest still describes the tree, so it can be removed as a backup later.
    EXPECT_TRUE(remove_verified_installation(world_.install));
}

TEST_F(Installation, AChangedOldTreeIsKeptAsBackupWithAWarning) {
    // A file the manifest does not list makes the old tree differ from its record. The installer
    // then may not delete the backup, because the file could be the user's only copy, yet the
    // update itself still succeeds.
    test::write_text(world_.install / "notes.txt", "the user's");
    ASSERT_TRUE(world_.stage({}));
    // Has to exist before install() runs, since the warning is logged during that call.
    log::ScopedCapture capture;
    ASSERT_TRUE(install());
    EXPECT_EQ(test::snapshot(world_.install), built_tree("1.1.0"));
    const auto siblings = world_.siblings();
    ASSERT_EQ(siblings.size(), 1u);
    // rfind with position 0 can match only at the start, so this is a prefix test. The rest of the
    // name is chosen during the install and is not known here.
    EXPECT_EQ(siblings[0].rfind(".tavrik-tools-backup-", 0), 0u);
    EXPECT_EQ(test::read_text(world_.parent / siblings[0] / "notes.txt"), "the user's");
    const auto warnings = capture.records();
    EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(), [&](const log::Record& r) {
        return r.message == "failed to clean update backup" &&
               r.field("path") == (world_.parent / siblings[0]).string();
    }));
}

TEST_F(Installation, AFailedHealthRunPutsTheOldTreeBackAndRejectsTheVersion) {
    auto settings = world_.settings();
    // The user reads the failure; how the health run ended goes to the log (install.log).
    const struct {
        const char* behaviour;
        const char* error;
        const char* logged_status;  // "" when the run was stopped at its time limit
    } cases[] = {
        {"no-ready", "更新失败，已恢复旧版：新版启动检查失败", "exit code 0"},
        {"exit1", "更新失败，已恢复旧版：新版启动检查失败", "exit code 1"},
        {"crash", "更新失败，已恢复旧版：新版启动检查失败", "killed by signal 11 (SIGSEGV)"},
        {"hang", "更新失败，已恢复旧版：新版启动检查超时", ""},
    };
    for (const auto& c : cases) {
        // The previous case left "1.1.0" in this file. Without the removal the installer would
        // skip the version and return success, and the ASSERT_FALSE below would stop the test.
        fs::remove(world_.updates / "rejected");
        ASSERT_TRUE(world_.stage({.behaviour = c.behaviour}));
        auto timings = settings.install_timings;
        // The fake program does not end by itself here, so the limit is cut to 300 ms. `timings`
        // is a fresh copy in each turn, which keeps the short limit away from the other cases.
        if (std::string(c.behaviour) == "hang") timings.probe_limit = std::chrono::milliseconds(300);
        log::ScopedCapture capture;
        auto result = install_staged_update(
            {world_.pending, world_.install, 0, world_.updates, settings.public_key_hex, timings});
        ASSERT_FALSE(result) << c.behaviour;
        EXPECT_EQ(result.error().full_text(), c.error);
        const auto records = capture.records();
        // Looks for the message and the exact status together. For "hang" the expected answer is
        // false: a run stopped at its limit has no exit status, and no such record with an empty
        // status may turn up.
        const bool logged = std::any_of(records.begin(), records.end(), [&](const log::Record& r) {
            return r.message == "update health run failed" && r.field("status") == c.logged_status;
        });
        EXPECT_EQ(logged, std::string(c.logged_status) != "") << c.behaviour;
        EXPECT_EQ(test::snapshot(world_.install), old_tree_) << c.behaviour;
        EXPECT_EQ(world_.siblings(), std::vector<std::string>{}) << c.behaviour;
        EXPECT_EQ(test::read_text(world_.updates / "rejected"), "1.1.0") << c.behaviour;
    }
    // A rejected version is not tried again; a text that only starts with it does not match.
    ASSERT_TRUE(install());
    // Skipping a rejected version counts as success, so only the unchanged tree shows that nothing
    // was installed.
    EXPECT_EQ(test::snapshot(world_.install), old_tree_);
    // The newline makes the text six characters against the version's five. The comparison covers
    // the whole content, so 1.1.0 is not held to be rejected and the next install replaces the
    // tree.
    test::write_text(world_.updates / "rejected", "1.1.0\n");
    ASSERT_TRUE(world_.stage({}));
    ASSERT_TRUE(install());
    EXPECT_EQ(test::snapshot(world_.install), built_tree("1.1.0"));
}

// The new version passed far enough to stay, but one of its processes still runs from the install
// folder. The call reports an error although the new tree is in place, and the backup beside it is
// still the complete old version.
TEST_F(Installation, ANewVersionThatLeavesAProcessRunningStaysWithItsBackup) {
    ASSERT_TRUE(world_.stage({.behaviour = "linger"}));
    auto result = install();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "新版进程未退出，旧版备份已保留");
    EXPECT_EQ(test::snapshot(world_.install), built_tree("1.1.0"));
    const auto siblings = world_.siblings();
    ASSERT_EQ(siblings.size(), 1u);
    EXPECT_EQ(test::snapshot(world_.parent / siblings[0]), old_tree_);
    // The lingering process would outlive the test, so whatever runs directly from the install
    // folder is killed.
    const auto processes = list_processes().value();
    for (const auto& process : processes) {
        // With an error code, canonical returns an empty path for a process that has ended or
        // whose executable cannot be resolved. Its parent is empty too and does not equal the
        // install folder, so such a process is passed over and nothing is thrown.
        std::error_code ec;
        if (fs::canonical(process.executable, ec).parent_path() == fs::canonical(world_.install)) {
            ::kill(process.pid, SIGKILL);
        }
    }
}

// A staged version equal to or lower than the installed 1.0.0 is a success with nothing to do, not
// an error, and it does not mark the version as rejected either.
TEST_F(Installation, NothingToInstallChangesNothing) {
    ASSERT_TRUE(world_.stage({.version = "1.0.0"}));
    ASSERT_TRUE(install());
    expect_untouched("same version");
    ASSERT_TRUE(world_.stage({.version = "0.9.0"}));
    ASSERT_TRUE(install());
    expect_untouched("older version");
}

TEST_F(Installation, FailuresBeforeTheSwapLeaveTheInstallationUntouched) {
    using Setup = std::function<void()>;
    // The edit is applied to the new version's folder while the package is made, so the package is
    // signed with the edited content. Signature and zip checks therefore pass, and the failure has
    // to come from a later check. An ASSERT inside a lambda leaves only that lambda, not the test.
    auto stage_edited = [&](std::function<void(const fs::path&)> edit, NewVersion version = {}) {
        version.edit = std::move(edit);
        ASSERT_TRUE(world_.stage(version));
    };
    // Replaces the first occurrence only, and `from` must match the JSON text to the letter,
    // spaces included. If it is not found, replace gets npos and throws std::out_of_range.
    auto rewrite_bundle = [](const fs::path& folder, const std::string& from, const std::string& to) {
        std::string text = test::read_text(folder / "bundle.json");
        text.replace(text.find(from), from.size(), to);
        test::write_text(folder / "bundle.json", text);
    };
    // Each setup breaks one installation or package, and the message tells which check stopped it.
    // A new row must fail before the swap, because the loop expects the install folder to be
    // exactly as the setup left it.
    const struct {
        const char* name;
        Setup setup;
        std::string message;
    } cases[] = {
        {"tampered zip",
         [&] {
             ASSERT_TRUE(world_.stage({}));
             // One more byte after staging. The manifest is left alone, so its signature still
             // holds and the failure comes from checking the zip against it.
             test::write_text(world_.pending / "bundle.zip", test::read_text(world_.pending / "bundle.zip") + "x");
         },
         "安装前更新包校验失败"},
        {"tampered manifest",
         [&] {
             ASSERT_TRUE(world_.stage({}));
             // The text searched for below is 12 characters long, so offset 20 lands on the ninth
             // character of the payload, well inside the Base64 text and away from any padding at
             // its end.
             std::string text = test::read_text(world_.pending / "latest.json");
             // Another valid Base64 letter: the payload decodes but no longer matches.
             char& letter = text[text.find("\"payload\": \"") + 20];
             // A becomes B and any other letter becomes A, so the character is sure to change.
             letter = letter == 'A' ? 'B' : 'A';
             test::write_text(world_.pending / "latest.json", text);
         },
         "更新签名验证失败"},
        {"installed version changed",
         [&] {
             // 1.1.0 is newer than 1.0.1 as well, so this is not the case of having nothing to
             // install. The install is refused because of the installed version, although the
             // package has nothing wrong with it.
             ASSERT_TRUE(world_.make_installation("1.0.1"));
             ASSERT_TRUE(world_.stage({}));
         },
         "安装目录版本已改变"},
        // The package's own manifest is named as the new version's, without the advice that
        // belongs to a program that is no complete installation.
        {"no manifest in the package", [&] { stage_edited([](const fs::path& f) { fs::remove(f / "bundle.json"); }); },
         "无法读取新版本的应用清单：文件或文件夹不存在"},
        {"version inside differs",
         [&] { stage_edited([&](const fs::path& f) { rewrite_bundle(f, "\"1.1.0\"", "\"1.1.1\""); }); },
         "包内版本不匹配"},
        // A failure names its step, and its cause in Chinese.
        {"a listed file missing", [&] { stage_edited([](const fs::path& f) { fs::remove(f / "lib" / "data.bin"); }); },
         "无法校验新版本的文件：文件或文件夹不存在"},
        {"file differs from its record",
         [&] { stage_edited([](const fs::path& f) { test::write_text(f / "lib" / "data.bin", "changed"); }); },
         "文件校验失败：lib/data.bin"},
        {"digest written in upper case",
         [&] {
             stage_edited([](const fs::path& f) {
                 // Parsing the manifest and writing it back keeps it well formed, so only the
                 // spelling of one digest changes: a to f become A to F and digits stay. The
                 // digest has the same value, yet the comparison is by exact text and fails.
                 Bundle bundle = parse_bundle_manifest(test::read_text(f / "bundle.json")).value();
                 for (auto& file : bundle.files) {
                     if (file.path == "lib/data.bin") {
                         for (char& c : file.sha256) c = static_cast<char>(std::toupper(c));
                     }
                 }
                 test::write_text(f / "bundle.json", bundle_manifest_json(bundle));
             });
         },
         "文件校验失败：lib/data.bin"},
        {"record twice",
         [&] {
             stage_edited([&](const fs::path& f) {
                 std::string text = test::read_text(f / "bundle.json");
                 // Copies the first file record, from its opening brace to the first closing one,
                 // and inserts it behind itself: {A} becomes {A},{A}. This works because a file
                 // record holds no nested braces.
                 const auto start = text.find("{\"path\"");
                 const auto end = text.find('}', start) + 1;
                 text.insert(end, "," + text.substr(start, end - start));
                 test::write_text(f / "bundle.json", text);
             });
         },
         "应用清单路径重复"},
        {"entry missing",
         [&] {
             // The program goes from both the list and the folder, so the two still agree with
             // each other. What remains wrong is that the manifest's entry names a file the
             // package does not have.
             stage_edited([](const fs::path& f) {
                 Bundle bundle = parse_bundle_manifest(test::read_text(f / "bundle.json")).value();
                 std::erase_if(bundle.files, [](const BundleFile& file) { return file.path == "Tavrik-Tools"; });
                 test::write_text(f / "bundle.json", bundle_manifest_json(bundle));
                 fs::remove(f / "Tavrik-Tools");
             });
         },
         "应用包缺少主程序"},
        {"entry unlisted while renamed",
         [&] {
             // The installed program has another name, so the new entry must be renamed and its
             // record is looked up. The record now says Tavrik-Tools2, and the copied file makes
             // that record verify; the lookup of the entry is then what fails.
             ASSERT_TRUE(world_.make_installation("1.0.0", "Vessik百宝箱"));
             stage_edited([&](const fs::path& f) {
                 rewrite_bundle(f, "\"path\":\"Tavrik-Tools\"", "\"path\":\"Tavrik-Tools2\"");
                 fs::copy_file(f / "Tavrik-Tools", f / "Tavrik-Tools2");
             });
         },
         "更新包缺少程序入口记录"},
        {"entry name taken",
         [&] {
             // The package's program would have to take the installed name, but the package
             // already has a file called that. Renaming over it would lose the file.
             ASSERT_TRUE(world_.make_installation("1.0.0", "Vessik百宝箱"));
             stage_edited([](const fs::path& f) { test::write_text(f / "Vessik百宝箱", "in the way"); });
         },
         "更新包入口文件名冲突"},
        {"hostile zip",
         [&] {
             // A package whose zip holds a link, signed as it is.
             test::release::NewVersion version;
             version.edit = [](const fs::path& f) { fs::create_symlink("/etc/passwd", f / "passwd"); };
             ASSERT_TRUE(world_.stage(version));
         },
         "压缩包包含链接或特殊文件"},
        {"program still running", [&] { ASSERT_TRUE(world_.stage({})); }, "主程序或辅助进程未退出，已取消安装"},
    };
    for (const auto& c : cases) {
        // Setups may replace the installation with another version or program name, so each case
        // starts again from a plain 1.0.0.
        fs::remove_all(world_.install);
        ASSERT_TRUE(world_.make_installation());
        c.setup();
        // Taken after the setup and used in place of old_tree_, since some setups install 1.0.1 or
        // a renamed program.
        const auto before = test::snapshot(world_.install);
        // The test's own process is certain to be alive during the call, so waiting for it can
        // only end at the time limit.
        const std::uint32_t pid = std::string(c.name) == "program still running" ? ::getpid() : 0;
        auto result = install(pid);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().message(), c.message) << c.name << ": " << result.error().full_text();
        EXPECT_EQ(test::snapshot(world_.install), before) << c.name;
        EXPECT_EQ(world_.siblings(), std::vector<std::string>{}) << c.name;
        // A failure before the swap says nothing about how the new version runs, so the version is
        // not rejected and can be tried again.
        EXPECT_FALSE(fs::exists(world_.updates / "rejected")) << c.name;
    }
}

TEST_F(Installation, RefusesAStagingFolderOtherThanPendingAndUpdatesInsideTheInstallation) {
    ASSERT_TRUE(world_.stage({}));
    // The staged package is moved as it is, so its content is still good and only its place is
    // wrong.
    fs::rename(world_.pending, world_.updates / "elsewhere");
    const auto key = world_.key.public_hex();
    auto elsewhere = install_staged_update({world_.updates / "elsewhere", world_.install, 0, world_.updates, key, {}});
    ASSERT_FALSE(elsewhere);
    EXPECT_EQ(elsewhere.error().message(), "更新暂存目录无效");

    // Here the staging folder does have the right name under the updates folder, so the first rule
    // is met and the second is reached. The swap renames the install folder, and an updates folder
    // inside it would be moved along with it.
    const fs::path inner = world_.install / "tools-updates";
    fs::create_directories(inner);
    fs::rename(world_.updates / "elsewhere", inner / "pending");
    auto inside = install_staged_update({inner / "pending", world_.install, 0, inner, key, {}});
    ASSERT_FALSE(inside);
    EXPECT_EQ(inside.error().message(), "更新目录不能位于安装目录内");
}

TEST(ProgramExit, WaitsForTheProgramAndForProcessesFromTheInstallFolder) {
    // Short times, so that the waits below that must fail do so within a fraction of a second.
    const InstallTimings quick{std::chrono::milliseconds(200), std::chrono::milliseconds(20), {}, {}};
    // With no pid and a folder nothing runs from, there is nothing to wait for, and success is
    // expected.
    EXPECT_TRUE(wait_for_program_exit(0, "/nonexistent-install", quick));
    auto by_pid = wait_for_program_exit(static_cast<std::uint32_t>(::getpid()), "/nonexistent-install", quick);
    ASSERT_FALSE(by_pid);
    EXPECT_EQ(by_pid.error().full_text(), "主程序或辅助进程未退出，已取消安装");
    // A program running from the install folder keeps it waiting; the caller itself does not
    // (a start that finishes an installation runs from there).
    TempDir dir;
    // The program has to run from the folder being watched, so the binary is copied there instead
    // of being started from /bin. Its 30 seconds far outlast the checks, and it is killed at the
    // end.
    fs::copy_file("/bin/sleep", dir / "sleep");
    auto child = process::Child::start({.program = dir / "sleep", .args = {"30"}, .working_dir = {}, .env = {}});
    ASSERT_TRUE(child);
    // Right after the start, the process list may not yet show the child with an executable path.
    // The check below could then overlook it and report that the folder is free.
    ASSERT_TRUE(test::wait_until([&] {
        const auto processes = list_processes().value();
        return std::ranges::any_of(
            processes, [&](const ProcessEntry& p) { return p.pid == child->pid() && !p.executable.empty(); });
    }));
    // The path is resolved first because executables are listed by their real path; a temporary
    // folder reached through a link would otherwise not match.
    EXPECT_FALSE(wait_for_program_exit(0, fs::canonical(dir.path()), quick));
    EXPECT_TRUE(wait_for_program_exit(0, fs::canonical("/proc/self/exe").parent_path(), quick));
    (void)child->kill();
}

}  // namespace tavrik::updates

namespace tavrik::updates {

// An installation a run left unfinished is finished from its record and the bundle.json of
// each folder alone: whoever runs it, the new version stays only after a health run it passed
// (now or in an earlier run), the old one comes back otherwise, and no folder holding the only
// copy of a version goes.
TEST_F(Installation, AnUnfinishedInstallationEndsFromItsRecordAndFoldersAlone) {
    // A fixed id, so the test can name the folders beside the installation ahead of time. The
    // record holds the same id, and that is how the installer finds them.
    const std::string uuid = "0b7e3c52-8f7a-4c1e-9d3b-5a6f7e8d9c0b";
    const fs::path backup = world_.parent / (".tavrik-tools-backup-" + uuid);
    const fs::path unpacked = world_.parent / (".tavrik-tools-update-" + uuid) / "Tavrik-Tools";
    const fs::path record = journal_path(world_.updates);
    // The loop deletes the install folder before each case, so the old version is kept in a place
    // that the resets do not touch.
    fs::copy(world_.install, dir_ / "old", fs::copy_options::recursive);
    // Creates the parents first because `unpacked` lies one level down in a folder that does not
    // exist yet. The target itself must be absent, or the copy would merge into what is there.
    auto put = [](const fs::path& tree, const fs::path& where) {
        fs::create_directories(where.parent_path());
        fs::copy(tree, where, fs::copy_options::recursive);
    };
    // A row describes where a run was cut off and what must be true afterwards. The behaviour is
    // often the opposite of the recorded health: a version that would exit with 1 but is recorded
    // as passed must stay, which proves it was not started again.
    const struct {
        const char* name;
        std::string behaviour;  // of the new version's health run
        Health health;          // what the record says of it
        std::function<void(const fs::path& old_tree, const fs::path& new_tree)> folders;
        std::string error;      // "" for success
        const char* installed;  // "old", "new", "third" (as the folders left it) or "other"
        bool rejected;
        bool record_stays;
        fs::path named = {};                 // what the record names, when not the folder itself
        std::vector<std::string> left = {};  // beside the install folder once finished
    } cases[] = {
        {"unchecked new version that passes", "confirm", Health::Unknown,
         [&](auto& o, auto& n) { put(o, backup), put(n, world_.install); }, "", "new", false, false},
        {"unchecked new version that fails", "exit1", Health::Unknown,
         [&](auto& o, auto& n) { put(o, backup), put(n, world_.install); }, "更新失败，已恢复旧版：新版启动检查失败",
         "old", true, false},
        {"passed in an earlier run (not run again)", "exit1", Health::Passed,
         [&](auto& o, auto& n) { put(o, backup), put(n, world_.install); }, "", "new", false, false},
        {"failed in an earlier run (not run again)", "confirm", Health::Failed,
         [&](auto& o, auto& n) { put(o, backup), put(n, world_.install); }, "更新失败，已恢复旧版：新版启动检查失败",
         "old", true, false},
        {"cut between two renames of the swap", "confirm", Health::Unknown,
         [&](auto& o, auto& n) { put(o, backup), put(n, unpacked); }, "", "old", false, false},
        {"old version back, failed one under the backup's name", "confirm", Health::Failed,
         [&](auto& o, auto& n) { put(o, world_.install), put(n, backup); }, "更新失败，已恢复旧版：新版启动检查失败",
         "old", true, false},
        {"no copy of the old version", "exit1", Health::Unknown, [&](auto&, auto& n) { put(n, world_.install); },
         "找不到旧版本，无法恢复", "new", false, true},
        {"another version put there by hand", "confirm", Health::Unknown,
         [&](auto& o, auto&) {
             // The record speaks of 1.0.0 and 1.1.0, but 1.2.0 is installed. The installer accepts
             // what the user put there: it succeeds, leaves the tree alone, and removes both the
             // record and the backup.
             put(o, backup);
             ASSERT_TRUE(world_.make_installation("1.2.0"));
         },
         "", "third", false, false},
        {"a record naming a link to the folder: the folder itself is finished", "exit1", Health::Unknown,
         [&](auto& o, auto& n) { put(o, backup), put(n, world_.install); }, "更新失败，已恢复旧版：新版启动检查失败",
         "old", true, false, dir_ / "links" / "Tavrik-Tools"},
        // The failed version's tree cannot be told whole without its manifest: it stays.
        {"the installed tree lost its bundle.json: the whole old version comes back",
         "confirm",
         Health::Unknown,
         [&](auto& o, auto& n) {
             // The health is unknown and no run can be made of a tree without its manifest. The
             // old version returns, but 1.1.0 is not rejected because it did not fail a health
             // run.
             put(o, backup), put(n, world_.install);
             fs::remove(world_.install / "bundle.json");
         },
         "更新未完成，已恢复旧版：安装目录中的程序不完整（缺少应用清单）",
         "old",
         false,
         false,
         {},
         {".tavrik-tools-failed-" + uuid}},
        {"the installed tree lost its bundle.json and the old copy is not whole",
         "confirm",
         Health::Unknown,
         [&](auto& o, auto& n) {
             // The extra file means the backup no longer matches its manifest, so it does not
             // count as a whole version to return to. Nothing is moved, and the record stays so
             // that a later run can still decide.
             put(o, backup), put(n, world_.install);
             fs::remove(world_.install / "bundle.json");
             test::write_text(backup / "notes.txt", "the user's");
         },
         "安装目录中的程序不完整，且找不到完整的旧版本备份",
         "third",
         false,
         true,
         {},
         {".tavrik-tools-backup-" + uuid}},
    };
    fs::create_directories(dir_ / "links");
    // The link points to the install folder by path, so it stays good while the loop deletes and
    // recreates that folder.
    fs::create_directory_symlink(world_.install, dir_ / "links" / "Tavrik-Tools");
    for (const auto& c : cases) {
        for (const auto& name : world_.siblings()) fs::remove_all(world_.parent / name);
        fs::remove_all(world_.install);
        fs::remove(world_.updates / "rejected");
        // Must come before the folders are laid out: staging builds the 1.1.0 tree with this
        // case's behaviour, and the row then copies that tree into place.
        ASSERT_TRUE(world_.stage({.behaviour = c.behaviour}));
        const fs::path new_tree = world_.root / "build" / "1.1.0" / "Tavrik-Tools";
        c.folders(dir_ / "old", new_tree);
        // The failure text is filled in for every row but matters where the health is Failed: the
        // error then ends with this text from the record, without a new run.
        InstallJournal journal{"1.0.0", "1.1.0",  c.named.empty() ? world_.install : c.named,
                               uuid,    c.health, "新版启动检查失败"};
        ASSERT_TRUE(write_install_journal(world_.updates, journal));
        // Taken once the folders are laid out and before finishing, so "third" means that the
        // installer left the tree as it found it.
        const auto third = test::snapshot(world_.install);

        auto finished = finish_unfinished_installation(journal, world_.updates, world_.settings().install_timings);
        if (c.error.empty()) {
            EXPECT_TRUE(finished) << c.name << ": " << finished.error().full_text();
        } else {
            ASSERT_FALSE(finished) << c.name;
            EXPECT_EQ(chinese_text(finished.error()), c.error) << c.name << ": " << finished.error().full_text();
        }
        const auto tree = test::snapshot(world_.install);
        // The order of the comparisons counts. In the first row the laid-out tree is also the new
        // one, and it is reported as "new" because that is tested first; "third" is left for trees
        // that are neither old nor new.
        const std::string installed = tree == old_tree_                  ? "old"
                                      : tree == test::snapshot(new_tree) ? "new"
                                      : tree == third                    ? "third"
                                                                         : "other";
        EXPECT_EQ(installed, c.installed) << c.name;
        EXPECT_EQ(fs::exists(world_.updates / "rejected"), c.rejected) << c.name;
        EXPECT_EQ(fs::exists(record), c.record_stays) << c.name;
        // The leftovers of a finished installation are gone, and so are the copies of versions the
        // user replaced by unpacking another; every other version still has its copy.
        EXPECT_EQ(world_.siblings(), c.left) << c.name;
        // Rows that end in an undecided state keep their record, which must not reach the next
        // case.
        fs::remove(record);
    }
}

TEST_F(Installation, ADamagedRecordIsToldApartFromOneThatCannotBeRead) {
    const fs::path record = journal_path(world_.updates);
    // The second to sixth texts are valid JSON with exactly one thing wrong: no "failure" key,
    // health "maybe", 1.1.0 twice, a relative path, or the id "../x". The id becomes part of
    // folder names, so one with a slash could lead to folders elsewhere.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"not JSON", "{\"old_version\":"},
        {"a key missing",
         R"({"old_version":"1.0.0","new_version":"1.1.0","install":"/opt/T","uuid":"0b7e3c52-8f7a-4c1e-9d3b-5a6f7e8d9c0b","health":"unknown"})"},
        {"unknown health",
         R"({"old_version":"1.0.0","new_version":"1.1.0","install":"/opt/T","uuid":"0b7e3c52-8f7a-4c1e-9d3b-5a6f7e8d9c0b","health":"maybe","failure":""})"},
        {"the same version twice",
         R"({"old_version":"1.1.0","new_version":"1.1.0","install":"/opt/T","uuid":"0b7e3c52-8f7a-4c1e-9d3b-5a6f7e8d9c0b","health":"unknown","failure":""})"},
        {"a relative install folder",
         R"({"old_version":"1.0.0","new_version":"1.1.0","install":"opt/T","uuid":"0b7e3c52-8f7a-4c1e-9d3b-5a6f7e8d9c0b","health":"unknown","failure":""})"},
        {"a uuid that names other folders",
         R"({"old_version":"1.0.0","new_version":"1.1.0","install":"/opt/T","uuid":"../x","health":"unknown","failure":""})"},
        {"longer than any record", std::string(70'000, ' ')},
    };
    for (const auto& c : cases) {
        test::write_text(record, c.text);
        auto read = read_install_journal(world_.updates);
        // Damage is a successful read with its own state, not an error, so a caller can decide
        // from the folders. The text must also be unchanged afterwards: reading does not repair or
        // delete the record.
        ASSERT_TRUE(read) << c.name << ": " << read.error().full_text();
        EXPECT_EQ(read->state, JournalRead::State::Damaged) << c.name;
        EXPECT_EQ(test::read_text(record), c.text) << c.name;
    }
    // Nothing there is no record; a folder in its place cannot be read as one, which is an
    // error, and it stays.
    fs::remove(record);
    auto none = read_install_journal(world_.updates);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->state, JournalRead::State::None);
    fs::create_directories(record);
    auto unreadable = read_install_journal(world_.updates);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(chinese_text(unreadable.error()), "无法读取安装进度记录 " + record.string() + "：文件类型或大小无效");
    EXPECT_TRUE(fs::is_directory(record));
    EXPECT_EQ(test::snapshot(world_.install), old_tree_);
}

// A damaged record no longer says what was installed or where each version is: the folders
// decide. What is installed gets a health run and stays when it passes; otherwise the newest
// whole backup beside it goes back and the failed version is rejected. The record is kept
// beside install.log once decided, and on any error it stays.
TEST_F(Installation, ADamagedRecordIsDecidedFromTheFolders) {
    // The folder names follow the same pattern as in a recorded installation, but here no record
    // tells the installer this id; it has to find the backup by looking beside the install folder.
    const std::string uuid = "0b7e3c52-8f7a-4c1e-9d3b-5a6f7e8d9c0b";
    const fs::path backup = world_.parent / (".tavrik-tools-backup-" + uuid);
    const fs::path record = journal_path(world_.updates);
    fs::copy(world_.install, dir_ / "old", fs::copy_options::recursive);
    const fs::path new_tree = world_.root / "build" / "1.1.0" / "Tavrik-Tools";
    auto put = [](const fs::path& tree, const fs::path& where) { fs::copy(tree, where, fs::copy_options::recursive); };
    // In the row cut between two renames there is no install folder at all. The backup goes back
    // first and is then given the health run, which is why its result speaks of 1.0.0 as the
    // installed version.
    const struct {
        const char* name;
        std::string behaviour;  // of the new version's health run
        std::function<void()> folders;
        std::string result;     // the line users read, or the error
        const char* installed;  // "old" or "new"
        bool rejected;
        bool record_stays;
    } cases[] = {
        {"the new version installed passes", "confirm",
         [&] { put(dir_ / "old", backup), put(new_tree, world_.install); },
         "安装进度记录已损坏（已另存为 unfinished-install.damaged.json）；已重新检查当前安装的版本 1.1.0，它能正常启动",
         "new", false, false},
        {"the new version installed fails", "exit1", [&] { put(dir_ / "old", backup), put(new_tree, world_.install); },
         "安装进度记录已损坏（已另存为 unfinished-install.damaged.json）；当前安装的版本 1.1.0 未通过启动检查，"
         "已恢复备份的版本 1.0.0",
         "old", true, false},
        {"cut between two renames", "confirm", [&] { put(dir_ / "old", backup); },
         "安装进度记录已损坏（已另存为 unfinished-install.damaged.json）；已重新检查当前安装的版本 1.0.0，它能正常启动",
         "old", false, false},
        {"failing, and the backup was changed", "exit1",
         [&] {
             // The new version fails and the backup has a file its manifest does not list, so
             // there is nothing to return to. The failing version stays installed without being
             // rejected, and the record stays for another attempt.
             put(dir_ / "old", backup), put(new_tree, world_.install);
             test::write_text(backup / "notes.txt", "the user's");
         },
         "安装进度记录已损坏，当前安装的版本 1.1.0 未通过启动检查，且找不到可恢复的备份", "new", false, true},
    };
    for (const auto& c : cases) {
        for (const auto& name : world_.siblings()) fs::remove_all(world_.parent / name);
        fs::remove_all(world_.install);
        // Both files are outcomes that the checks below look for, so neither may remain from the
        // case before.
        for (const char* name : {"rejected", "unfinished-install.damaged.json"}) fs::remove(world_.updates / name);
        ASSERT_TRUE(world_.stage({.behaviour = c.behaviour}));
        c.folders();
        test::write_text(record, "{\"old_version\":");

        // The install folder is passed in because the damaged record cannot say where it is.
        auto decided = settle_without_record(world_.install, world_.updates, world_.settings().install_timings);
        // Success carries the line shown to users and failure carries an error; both become one
        // string, so a row needs a single expected text.
        const std::string result = decided ? *decided : chinese_text(decided.error());
        EXPECT_EQ(result, c.result) << c.name;
        const auto tree = test::snapshot(world_.install);
        EXPECT_EQ(tree == old_tree_                  ? "old"
                  : tree == test::snapshot(new_tree) ? "new"
                                                     : "other",
                  std::string(c.installed))
            << c.name;
        EXPECT_EQ(fs::exists(world_.updates / "rejected"), c.rejected) << c.name;
        if (c.rejected) {
            EXPECT_EQ(test::read_text(world_.updates / "rejected"), "1.1.0") << c.name;
        }
        EXPECT_EQ(fs::exists(record), c.record_stays) << c.name;
        // The record is in exactly one of two places: still at its own path if nothing could be
        // decided, or saved under the damaged name once it was.
        EXPECT_EQ(fs::exists(damaged_journal_path(world_.updates)), !c.record_stays) << c.name;
        // Once what is installed passed, no backup is needed any more.
        if (std::string(c.result).find("它能正常启动") != std::string::npos) {
            EXPECT_EQ(world_.siblings(), std::vector<std::string>{}) << c.name;
        }
        fs::remove(record);
    }
}

// A folder that cannot be removed when the installation has its outcome (a read-only parent)
// is kept in leftovers.json, and the next run that finishes or quits removes it.
TEST_F(Installation, FoldersThatCannotBeRemovedAtTheOutcomeGoAtTheNextRun) {
    const std::string uuid = "0b7e3c52-8f7a-4c1e-9d3b-5a6f7e8d9c0b";
    const fs::path backup = world_.parent / (".tavrik-tools-backup-" + uuid);
    const fs::path update = world_.parent / (".tavrik-tools-update-" + uuid);
    ASSERT_TRUE(world_.stage({}));
    // Builds the state after a completed swap by hand: the old version under its backup name, the
    // new one installed, and an update folder still there. With the health recorded as passed,
    // only the cleaning up remains.
    fs::rename(world_.install, backup);
    fs::copy(world_.root / "build" / "1.1.0" / "Tavrik-Tools", world_.install, fs::copy_options::recursive);
    fs::create_directories(update);
    InstallJournal journal{"1.0.0", "1.1.0", world_.install, uuid, Health::Passed, ""};
    ASSERT_TRUE(write_install_journal(world_.updates, journal));
    {
        // Lives in its own block so that the parent accepts changes again before the sweep. Some
        // accounts, such as root, can write in spite of the permissions, and the test is skipped
        // then.
        test::ReadOnlyFolder read_only(world_.parent);
        if (!read_only.ok()) GTEST_SKIP() << "no way to make a folder refuse changes here";
        auto finished = finish_unfinished_installation(journal, world_.updates, world_.settings().install_timings);
        ASSERT_TRUE(finished) << finished.error().full_text();
        // The installation counts as finished even though two folders could not be removed;
        // failing to clean up does not change the outcome.
        EXPECT_EQ(*finished, Resumed::Finished);
    }
    // The record goes at once, so a later run does not take the installation for unfinished. The
    // folders still to be removed are remembered in leftovers.json instead.
    EXPECT_FALSE(fs::exists(journal_path(world_.updates)));
    EXPECT_EQ(world_.siblings(),
              (std::vector<std::string>{".tavrik-tools-backup-" + uuid, ".tavrik-tools-update-" + uuid}));
    ASSERT_TRUE(fs::exists(world_.updates / "leftovers.json"));
    // The parent can be changed again, so the sweep removes both folders and then leftovers.json
    // itself, as nothing is left to remember. The installed version is not touched.
    ASSERT_TRUE(sweep_leftovers(world_.updates, fs::canonical(world_.install)));
    EXPECT_EQ(world_.siblings(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(world_.updates / "leftovers.json"));
    EXPECT_EQ(test::snapshot(world_.install), built_tree("1.1.0"));
}

// What a removal cut short left, and the update folder of an installation cut short before it
// was recorded, go at the next run; an update folder that an unfinished installation names, or
// that holds a whole version, stays.
TEST_F(Installation, WhatARunCutShortLeftBesideTheFolderGoesAtTheNextRun) {
    const fs::path install = fs::canonical(world_.install);
    // One id for each kind of folder: 0 a removal cut short, 1 an unpacking nobody needs, 2 an
    // unpacking the record names, and 3 a whole version.
    const std::string uuids[] = {"0b7e3c52-8f7a-4c1e-9d3b-5a6f7e8d9c0b", "1c8f4d63-9a8b-4d2f-8e4c-6b7a8f9e0d1c",
                                 "2d9a5e74-ab9c-4e3a-9f5d-7c8b9a0f1e2d", "3eab6f85-bcad-4f4b-8a6e-8d9cab1a2f3e"};
    ASSERT_TRUE(world_.stage({}));
    const fs::path build = world_.root / "build" / "1.1.0" / "Tavrik-Tools";
    // A backup whose removal was cut short, renamed out of its place.
    fs::copy(world_.install, world_.parent / (".tavrik-tools-removing-backup-" + uuids[0]),
             fs::copy_options::recursive);
    fs::remove(world_.parent / (".tavrik-tools-removing-backup-" + uuids[0]) / "bundle.json");
    // An unpacking cut short: no bundle.json yet.
    test::write_text(world_.parent / (".tavrik-tools-update-" + uuids[1]) / "Tavrik-Tools" / "lib" / "data.bin", "new");
    // An installation that is unfinished: its update folder is needed.
    test::write_text(world_.parent / (".tavrik-tools-update-" + uuids[2]) / "Tavrik-Tools" / "lib" / "data.bin", "new");
    // Folders 1 and 2 have the same content. This record, which carries the second one's id, is
    // the only thing that tells them apart.
    ASSERT_TRUE(write_install_journal(world_.updates, {"1.0.0", "1.1.0", install, uuids[2], Health::Unknown, ""}));
    // A whole version: it may be the only copy of one.
    fs::create_directories(world_.parent / (".tavrik-tools-update-" + uuids[3]));
    fs::copy(build, world_.parent / (".tavrik-tools-update-" + uuids[3]) / "Tavrik-Tools", fs::copy_options::recursive);

    // Removes folder 0 because its name marks a removal already begun, and folder 1 because it is
    // incomplete and unnamed. The other two stay.
    ASSERT_TRUE(sweep_leftovers(world_.updates, install));
    EXPECT_EQ(world_.siblings(),
              (std::vector<std::string>{".tavrik-tools-update-" + uuids[2], ".tavrik-tools-update-" + uuids[3]}));

    // While a record is damaged, which folders it names is unknown: an update folder stays.
    fs::create_directories(world_.parent / (".tavrik-tools-removing-failed-" + uuids[0]));
    test::write_text(world_.parent / (".tavrik-tools-update-" + uuids[1]) / "Tavrik-Tools" / "lib" / "data.bin", "new");
    // Overwrites the good record, so the id it named can no longer be read. Folder 1, which the
    // sweep above removed in the same state, must now stay.
    test::write_text(journal_path(world_.updates), "{");
    ASSERT_TRUE(sweep_leftovers(world_.updates, install));
    // The folder marked as being removed is gone even so: its name alone says that it is no longer
    // needed, whatever the record held.
    EXPECT_EQ(world_.siblings(),
              (std::vector<std::string>{".tavrik-tools-update-" + uuids[1], ".tavrik-tools-update-" + uuids[2],
                                        ".tavrik-tools-update-" + uuids[3]}));
}

}  // namespace tavrik::updates
