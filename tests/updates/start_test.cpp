// What a normal start decides about updates before anything is shown (the hand-over itself,
// which replaces the process, is the end-to-end tests' matter).
#include "updates/start.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "core/log.h"
#include "core/process.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "tree.h"
#include "update_world.h"
#include "updates/helper.h"
#include "updates/install.h"
#include "updates/journal.h"
#include "updates/marks.h"

namespace tavrik::updates {

namespace fs = std::filesystem;
using test::TempDir;

namespace {

const char* kind_name(StartPlan::Kind kind) {
    switch (kind) {
        case StartPlan::Kind::Run:
            return "run";
        case StartPlan::Kind::End:
            return "end";
        case StartPlan::Kind::HandOver:
            return "hand over";
        case StartPlan::Kind::Refuse:
            return "refuse";
    }
    return "?";
}

// Holds a lock file of tools-updates in another process until destroyed.
class HeldLock final {
public:
    explicit HeldLock(const fs::path& file)
        : holder_(process::Child::start(
              {.program = "flock", .args = {file.string(), "sleep", "60"}, .working_dir = {}, .env = {}})) {
        EXPECT_TRUE(holder_) << holder_.error().full_text();
        EXPECT_TRUE(test::wait_until([&] {
            auto lock = files::FileLock::open(file);
            return lock && lock->try_lock_shared().value_or(files::FileLock::Attempt::Acquired) ==
                               files::FileLock::Attempt::Held;
        }));
    }
    ~HeldLock() {
        if (holder_) (void)holder_->kill();
    }

private:
    Result<process::Child> holder_;
};

const std::string kUuid = "0b7e3c52-8f7a-4c1e-9d3b-5a6f7e8d9c0b";

// What a helper killed after the swap leaves (state S) of a fresh installation: the new version
// (of `behaviour`) in place, marked and recorded, the old one in the backup, the update folder
// emptied by the swap.
void interrupted_after_the_swap(test::release::UpdateWorld& world, const std::string& behaviour) {
    ASSERT_TRUE(world.make_installation());
    ASSERT_TRUE(world.stage({.behaviour = behaviour}));
    const fs::path install = fs::canonical(world.install);
    fs::rename(world.install, world.parent / (".tavrik-tools-backup-" + kUuid));
    fs::create_directory(world.parent / (".tavrik-tools-update-" + kUuid));
    fs::copy(world.root / "build" / "1.1.0" / "Tavrik-Tools", world.install, fs::copy_options::recursive);
    auto manifest = look_at_manifest(world.install);
    ASSERT_TRUE(manifest && manifest->state == ManifestLook::State::Present);
    ASSERT_TRUE(write_unchecked_mark(world.updates, {install, "1.0.0", "1.1.0", kUuid, manifest->identity}));
    ASSERT_TRUE(write_install_journal(world.updates, {"1.0.0", "1.1.0", install, kUuid, Health::Unknown, ""}));
}

}  // namespace

// Each start with the state it finds: the plan it makes, what it logs, and that the record
// stays unless the start finished the installation.
TEST(StartPlan, FinishesOnlyItsOwnInstallationAndRunsOnlyWhatPassed) {
    const std::string uuid = "0b7e3c52-8f7a-4c1e-9d3b-5a6f7e8d9c0b";
    struct Case {
        const char* name;
        std::function<void(test::release::UpdateWorld&)> prepare;  // after the installation and package
        std::optional<std::string> mark;                           // kFinishedBeforeStart
        StartPlan::Kind kind;
        std::string logged;        // a message the start logs ("" for none in particular)
        const char* record;        // afterwards: "gone", "kept" (as it was) or "stays" (updated)
        std::string refusal = {};  // a part of what the refusal says
        std::string held = {};     // a lock file of tools-updates another process holds
    };
    auto record = [&](test::release::UpdateWorld& world, const fs::path& install, Health health) {
        ASSERT_TRUE(write_install_journal(world.updates, {"1.0.0", "1.1.0", install, uuid, health, ""}));
    };
    // The new version installed and unchecked, the old one in the backup folder.
    auto swapped = [&](test::release::UpdateWorld& world) {
        fs::rename(world.install, world.parent / (".tavrik-tools-backup-" + uuid));
        fs::copy(world.root / "build" / "1.1.0" / "Tavrik-Tools", world.install, fs::copy_options::recursive);
    };
    const Case cases[] = {
        {"no record", [](auto&) {}, std::nullopt, StartPlan::Kind::Run, "", "gone"},
        {"an installation runs", [&](auto& world) { record(world, fs::canonical(world.install), Health::Unknown); },
         std::nullopt, StartPlan::Kind::End, "", "kept", "", "install.lock"},
        {"an update check holds its lock",
         [&](auto& world) { record(world, fs::canonical(world.install), Health::Unknown); }, std::nullopt,
         StartPlan::Kind::Refuse, "start refused", "kept", "更新正在处理中，请稍后再启动程序", "update.lock"},
        {"the record is another folder's",
         [&](auto& world) {
             fs::copy(world.install, world.parent / "Other", fs::copy_options::recursive);
             record(world, fs::canonical(world.parent / "Other"), Health::Unknown);
         },
         std::nullopt, StartPlan::Kind::Run, "an unfinished installation of another folder is left alone", "kept"},
        {"unchecked: finished, and the program installed runs",
         [&](auto& world) {
             swapped(world);
             record(world, fs::canonical(world.install), Health::Unknown);
         },
         std::nullopt, StartPlan::Kind::HandOver, "new version passed its health run", "gone"},
        {"the mark of another record does not keep it from being finished",
         [&](auto& world) {
             swapped(world);
             record(world, fs::canonical(world.install), Health::Unknown);
         },
         std::string("5f0c0a8e-1b2c-4d3e-8f9a-0b1c2d3e4f5a"), StartPlan::Kind::HandOver,
         "the mark of a finished start names another installation", "gone"},
        {"its own mark: the old version runs, the record stays for the next start",
         [&](auto& world) { record(world, fs::canonical(world.install), Health::Unknown); }, uuid, StartPlan::Kind::Run,
         "not finishing the installation again", "kept"},
        {"its own mark on an unchecked version: refused",
         [&](auto& world) {
             swapped(world);
             record(world, fs::canonical(world.install), Health::Unknown);
         },
         uuid, StartPlan::Kind::Refuse, "not finishing the installation again", "kept",
         "已安装的新版本尚未通过启动检查"},
        {"no old copy to go back to after a failed health run: refused, nothing of it runs",
         [&](auto& world) {
             fs::remove_all(world.install);
             fs::copy(world.root / "build" / "1.1.0" / "Tavrik-Tools", world.install, fs::copy_options::recursive);
             test::write_text(world.install / "behaviour", "exit1");
             record(world, fs::canonical(world.install), Health::Unknown);
         },
         std::nullopt, StartPlan::Kind::Refuse, "start refused", "stays", "找不到旧版本，无法恢复"},
        {"a damaged record beside an installation's backup: decided from the folders, then the program installed "
         "runs",
         [&](auto& world) {
             fs::copy(world.install, world.parent / (".tavrik-tools-backup-" + uuid), fs::copy_options::recursive);
             test::write_text(journal_path(world.updates), "{");
         },
         std::nullopt, StartPlan::Kind::HandOver, "installed version passed its health run", "gone"},
        {"a damaged record that nothing ties to this folder is left alone",
         [&](auto& world) { test::write_text(journal_path(world.updates), "{"); }, std::nullopt, StartPlan::Kind::Run,
         "a damaged installation record is left alone: it is not this folder's", "kept"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        test::release::UpdateWorld world{dir.path(), TAVRIK_FAKE_UPDATE};
        test::ScopedEnv data{"TAVRIK_DATA_DIR", world.data.string()};
        ASSERT_TRUE(world.make_installation());
        ASSERT_TRUE(world.stage({}));
        c.prepare(world);
        std::optional<HeldLock> held;
        if (!c.held.empty()) held.emplace(world.updates / c.held);
        auto settings = world.settings();
        settings.install_timings.start_wait = std::chrono::milliseconds(300);
        const auto record_before = test::read_text(journal_path(world.updates));

        log::ScopedCapture capture;
        const StartPlan plan = plan_start(settings, c.mark);
        EXPECT_STREQ(kind_name(plan.kind), kind_name(c.kind)) << plan.refusal;
        const auto records = capture.records();
        EXPECT_TRUE(c.logged.empty() || std::any_of(records.begin(), records.end(),
                                                    [&](const log::Record& r) { return r.message == c.logged; }))
            << c.logged;
        if (plan.kind == StartPlan::Kind::HandOver) {
            EXPECT_EQ(plan.program, fs::canonical(world.install) / "Tavrik-Tools");
        }
        if (plan.kind == StartPlan::Kind::Refuse) {
            EXPECT_EQ(plan.refusal.rfind("上次的更新没有完成，工具箱暂时不能启动：", 0), 0u) << plan.refusal;
            EXPECT_NE(plan.refusal.find(c.refusal), std::string::npos) << plan.refusal;
        }
        const std::string record_after = test::read_text(journal_path(world.updates));
        const bool there = fs::exists(journal_path(world.updates));
        EXPECT_STREQ(!there ? "gone" : record_after == record_before ? "kept" : "stays", c.record);
    }
}

// Whatever became of the record, a version that an installation put into a folder opens there
// only after its health run there passed: the folder's mark holds it back, and a start finishes
// it (or refuses, saying what can help). A copy the user unpacked there is not held back; a
// damaged record is settled only by the folder it is tied to; a record naming a link works on
// the folder itself.
TEST(StartPlan, AVersionAnInstallationPutThereOpensOnlyAfterItsHealthRunThere) {
    const std::string uuid = "0b7e3c52-8f7a-4c1e-9d3b-5a6f7e8d9c0b";
    using World = test::release::UpdateWorld;
    auto backup = [&](World& world) { return world.parent / (".tavrik-tools-backup-" + uuid); };
    // The new version (of `behaviour`) installed, the old one in the backup folder; with
    // `marked`, the mark an installation writes.
    auto swapped = [&](World& world, const std::string& behaviour, bool marked) {
        ASSERT_TRUE(world.stage({.behaviour = behaviour}));
        fs::rename(world.install, backup(world));
        fs::copy(world.root / "build" / "1.1.0" / "Tavrik-Tools", world.install, fs::copy_options::recursive);
        if (!marked) return;
        auto manifest = look_at_manifest(world.install);
        ASSERT_TRUE(manifest && manifest->state == ManifestLook::State::Present);
        ASSERT_TRUE(write_unchecked_mark(world.updates,
                                         {fs::canonical(world.install), "1.0.0", "1.1.0", uuid, manifest->identity}));
    };
    auto record = [&](World& world, const fs::path& named) {
        ASSERT_TRUE(write_install_journal(world.updates, {"1.0.0", "1.1.0", named, uuid, Health::Unknown, ""}));
    };
    auto version_of = [](World& world) {
        auto bundle = read_bundle_manifest(world.install);
        return bundle ? bundle->version : std::string("none");
    };
    struct Case {
        const char* name;
        std::function<void(World&)> prepare;
        StartPlan::Kind kind;
        std::string installed;    // the version then installed
        bool health_run;          // a health run ran in the install folder
        std::string shown = {};   // a part of the refusal, or of last-error.txt ("" for none)
        std::string notice = {};  // last-notice.txt
        std::function<void(World&)> check = {};
    };
    const Case cases[] = {
        {"the mark alone, a version that passes: it stays, and its backup goes",
         [&](World& world) { swapped(world, "confirm", true); }, StartPlan::Kind::HandOver, "1.1.0", true, "", "",
         [&](World& world) { EXPECT_EQ(world.siblings(), std::vector<std::string>{}); }},
        {"the mark alone, and a damaged package: it goes once the version passed",
         [&](World& world) {
             swapped(world, "confirm", true);
             test::write_text(world.pending / "latest.json", "{\"payload\":");
         },
         StartPlan::Kind::HandOver, "1.1.0", true, "", "",
         [&](World& world) { EXPECT_FALSE(fs::exists(world.pending)); }},
        {"the mark alone, a version that fails: the old one comes back whole",
         [&](World& world) { swapped(world, "exit1", true); }, StartPlan::Kind::HandOver, "1.0.0", true,
         "更新失败，已恢复旧版：新版启动检查失败", "",
         [&](World& world) {
             EXPECT_EQ(test::read_text(world.updates / "rejected"), "1.1.0");
             EXPECT_EQ(world.siblings(), std::vector<std::string>{});
         }},
        {"the mark, and another version the user unpacked in its place: not held back, and the backup of the "
         "version it replaced goes",
         [&](World& world) {
             swapped(world, "exit1", true);
             ASSERT_TRUE(world.make_bundle({.version = "1.2.0"}));
             fs::remove_all(world.install);
             fs::copy(world.root / "build" / "1.2.0" / "Tavrik-Tools", world.install, fs::copy_options::recursive);
         },
         StartPlan::Kind::HandOver, "1.2.0", false, "", "",
         [&](World& world) { EXPECT_EQ(world.siblings(), std::vector<std::string>{}); }},
        {"the mark and the record, and the old version unpacked again in its place: the backup goes",
         [&](World& world) {
             swapped(world, "exit1", true);
             record(world, fs::canonical(world.install));
             fs::remove_all(world.install);
             fs::copy(backup(world), world.install, fs::copy_options::recursive);
         },
         StartPlan::Kind::HandOver, "1.0.0", false, "", "",
         [&](World& world) {
             EXPECT_EQ(world.siblings(), std::vector<std::string>{});
             EXPECT_FALSE(fs::exists(journal_path(world.updates)));
         }},
        {"the mark, and the same version unpacked again: it opens once its health run passed",
         [&](World& world) {
             swapped(world, "confirm", true);
             fs::remove_all(world.install);
             fs::copy(world.root / "build" / "1.1.0" / "Tavrik-Tools", world.install, fs::copy_options::recursive);
         },
         StartPlan::Kind::HandOver, "1.1.0", true},
        {"the mark, and the record of another folder: each its own",
         [&](World& world) {
             swapped(world, "confirm", true);
             fs::create_directories(world.root / "other" / "Tavrik-Tools");
             record(world, world.root / "other" / "Tavrik-Tools");
         },
         StartPlan::Kind::HandOver, "1.1.0", true, "", "",
         [&](World& world) {
             auto kept = read_install_journal(world.updates);
             ASSERT_TRUE(kept && kept->state == JournalRead::State::Record);
             EXPECT_EQ(kept->journal.install, world.root / "other" / "Tavrik-Tools");
         }},
        {"a record naming a link to the folder: the folder itself is finished",
         [&](World& world) {
             swapped(world, "exit1", false);
             fs::create_directories(world.root / "links");
             fs::create_directory_symlink(world.install, world.root / "links" / "Tavrik-Tools");
             record(world, world.root / "links" / "Tavrik-Tools");
         },
         StartPlan::Kind::HandOver, "1.0.0", true, "更新失败，已恢复旧版：新版启动检查失败", "",
         [&](World& world) {
             EXPECT_EQ(world.siblings(), std::vector<std::string>{});
             EXPECT_TRUE(fs::is_symlink(world.root / "links" / "Tavrik-Tools"));
         }},
        {"the installed tree lost its bundle.json: the whole old version comes back",
         [&](World& world) {
             swapped(world, "confirm", true);
             record(world, fs::canonical(world.install));
             fs::remove(world.install / "bundle.json");
         },
         StartPlan::Kind::HandOver, "1.0.0", false, "更新未完成，已恢复旧版：安装目录中的程序不完整（缺少应用清单）"},
        {"the mark, and a bundle.json that is no manifest in its place: the whole old version comes back",
         [&](World& world) {
             swapped(world, "confirm", true);
             test::write_text(world.install / "bundle.json", "{\"schema\":");
         },
         StartPlan::Kind::HandOver, "1.0.0", false, "更新未完成，已恢复旧版：安装目录中的程序不完整（缺少应用清单）"},
        {"the installed tree lost its bundle.json and the backup is not whole: refused, both kept",
         [&](World& world) {
             swapped(world, "confirm", true);
             record(world, fs::canonical(world.install));
             fs::remove(world.install / "bundle.json");
             test::write_text(backup(world) / "notes.txt", "the user's");
         },
         StartPlan::Kind::Refuse, "none", false,
         "安装目录中的程序不完整，且找不到完整的旧版本备份。请下载工具箱完整安装包，解压到 ", "",
         [&](World& world) {
             EXPECT_TRUE(fs::exists(journal_path(world.updates)));
             EXPECT_TRUE(fs::exists(backup(world) / "bundle.json"));
         }},
        {"a failing version and no old copy: refused, with what helps",
         [&](World& world) {
             swapped(world, "exit1", true);
             fs::remove_all(backup(world));
         },
         StartPlan::Kind::Refuse, "1.1.0", true, "找不到旧版本，无法恢复。请下载工具箱完整安装包，解压到 "},
        {"a damaged record and this folder's mark: decided by the mark, the record set aside",
         [&](World& world) {
             swapped(world, "exit1", true);
             test::write_text(journal_path(world.updates), "{");
         },
         StartPlan::Kind::HandOver, "1.0.0", true, "更新失败，已恢复旧版：新版启动检查失败", "",
         [&](World& world) { EXPECT_FALSE(fs::exists(journal_path(world.updates))); }},
        {"a damaged record and another folder's mark: left alone, though a backup is beside",
         [&](World& world) {
             fs::copy(world.install, backup(world), fs::copy_options::recursive);
             fs::create_directories(world.parent / "Other");
             ASSERT_TRUE(write_unchecked_mark(world.updates, {world.parent / "Other", "1.0.0", "1.1.0", uuid, {}}));
             test::write_text(journal_path(world.updates), "{");
         },
         StartPlan::Kind::Run, "1.0.0", false, "", "",
         [&](World& world) {
             EXPECT_EQ(test::read_text(journal_path(world.updates)), "{");
             EXPECT_TRUE(fs::exists(mark_path(world.updates, world.parent / "Other")));
         }},
        {"a damaged record beside a backup: what is installed passed, a notice (no error), the backup goes",
         [&](World& world) {
             fs::copy(world.install, backup(world), fs::copy_options::recursive);
             test::write_text(backup(world) / "lib" / "data.bin", "old data 0.9.0");
             ASSERT_TRUE(test::release::write_bundle_json(backup(world), "0.9.0", "Tavrik-Tools"));
             test::write_text(journal_path(world.updates), "{");
         },
         StartPlan::Kind::HandOver, "1.0.0", true, "",
         "安装进度记录已损坏（已另存为 unfinished-install.damaged.json）；已重新检查当前安装的版本 1.0.0，它能正常启动",
         [&](World& world) { EXPECT_EQ(world.siblings(), std::vector<std::string>{}); }},
        // Anything but a file at the mark's place is a damaged mark, never a refusal for good.
        {"a folder at the mark's place, a version that passes: it stays",
         [&](World& world) {
             swapped(world, "confirm", false);
             fs::create_directories(mark_path(world.updates, fs::canonical(world.install)) / "inside");
         },
         StartPlan::Kind::HandOver, "1.1.0", true, "",
         "新版本的检查标记已损坏；已重新检查当前安装的版本 1.1.0，它能正常启动",
         [&](World& world) { EXPECT_EQ(world.siblings(), std::vector<std::string>{}); }},
        {"a link at the mark's place, a version that fails: the old one comes back",
         [&](World& world) {
             swapped(world, "exit1", false);
             fs::create_symlink("/nowhere", mark_path(world.updates, fs::canonical(world.install)));
         },
         StartPlan::Kind::HandOver, "1.0.0", true,
         "新版本的检查标记已损坏；当前安装的版本 1.1.0 未通过启动检查，已恢复备份的版本 1.0.0", "",
         [&](World& world) { EXPECT_EQ(test::read_text(world.updates / "rejected"), "1.1.0"); }},
        {"a damaged mark: what is installed has its health run",
         [&](World& world) {
             swapped(world, "confirm", false);
             test::write_text(mark_path(world.updates, fs::canonical(world.install)), "{");
         },
         StartPlan::Kind::HandOver, "1.1.0", true, "",
         "新版本的检查标记已损坏；已重新检查当前安装的版本 1.1.0，它能正常启动"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        World world{dir.path(), TAVRIK_FAKE_UPDATE};
        test::ScopedEnv data{"TAVRIK_DATA_DIR", world.data.string()};
        ASSERT_TRUE(world.make_installation());
        c.prepare(world);
        if (HasFatalFailure()) return;
        auto settings = world.settings();
        settings.install_timings.start_wait = std::chrono::milliseconds(300);

        log::ScopedCapture capture;
        int notices = 0;
        const StartPlan plan = plan_start(settings, std::nullopt, [&] { ++notices; });
        EXPECT_STREQ(kind_name(plan.kind), kind_name(c.kind)) << plan.refusal;
        EXPECT_EQ(notices, c.kind == StartPlan::Kind::Run ? 0 : 1);
        EXPECT_EQ(version_of(world), c.installed);
        EXPECT_EQ(capture.contains(log::Level::Info, "health run started"), c.health_run);
        if (plan.kind == StartPlan::Kind::Refuse) {
            EXPECT_NE(plan.refusal.find(c.shown), std::string::npos) << plan.refusal;
            EXPECT_EQ(plan.refusal.find("请关闭所有正在运行的工具箱"), std::string::npos) << plan.refusal;
        } else {
            EXPECT_EQ(test::read_text(world.updates / "last-error.txt"), c.shown);
            EXPECT_EQ(test::read_text(world.updates / "last-notice.txt"), c.notice);
        }
        if (plan.kind == StartPlan::Kind::HandOver) {
            // What it hands over to may open there now.
            auto allowed = may_open(fs::canonical(world.install), world.updates);
            EXPECT_TRUE(allowed && *allowed);
            EXPECT_FALSE(fs::exists(mark_path(world.updates, fs::canonical(world.install))));
        }
        if (c.check) c.check(world);
    }
}

// An install folder renamed, moved or copied while the version an installation put there waits
// for its health run (the helper was killed after the swap): a start from the new place holds
// that version back as one from the old place would. A moved folder takes over the installation
// (its record, its mark, its backup), so nothing of it names the old place once it has ended; a
// copy has its own health run and no backup to go back to, and the original keeps its own.
TEST(StartPlan, AFolderRenamedMovedOrCopiedWhileItsVersionWaitsOpensItOnlyAfterItsHealthRun) {
    using World = test::release::UpdateWorld;
    enum class Change { Rename, Move, Copy, CopyElsewhere };
    const struct {
        const char* name;
        Change change;
    } changes[] = {{"renamed", Change::Rename},
                   {"moved under another parent", Change::Move},
                   {"copied beside", Change::Copy},
                   {"copied under another parent", Change::CopyElsewhere}};
    for (const auto& change : changes) {
        for (const std::string behaviour : {"confirm", "exit1"}) {
            SCOPED_TRACE(std::string(change.name) + ", " + behaviour);
            TempDir dir;
            World world{dir.path(), TAVRIK_FAKE_UPDATE};
            test::ScopedEnv data{"TAVRIK_DATA_DIR", world.data.string()};
            interrupted_after_the_swap(world, behaviour);
            if (::testing::Test::HasFatalFailure()) return;
            const fs::path old_place = fs::canonical(world.install);

            const bool copy = change.change == Change::Copy || change.change == Change::CopyElsewhere;
            const bool elsewhere = change.change == Change::Move || change.change == Change::CopyElsewhere;
            const fs::path place = elsewhere ? world.root / "elsewhere" / "Tavrik-Tools" : world.parent / "Moved";
            fs::create_directories(place.parent_path());
            if (copy) {
                fs::copy(world.install, place, fs::copy_options::recursive);
            } else {
                fs::rename(world.install, place);
            }
            const auto original = test::snapshot(world.parent);
            auto settings = world.settings();
            settings.executable = place / "Tavrik-Tools";
            settings.install_timings.start_wait = std::chrono::milliseconds(300);

            for (int start = 1; start <= 2; ++start) {
                SCOPED_TRACE("start " + std::to_string(start));
                log::ScopedCapture capture;
                const StartPlan plan = plan_start(settings);
                auto bundle = read_bundle_manifest(place);
                ASSERT_TRUE(bundle);
                const bool opens = plan.kind == StartPlan::Kind::Run || plan.kind == StartPlan::Kind::HandOver;
                const bool checked = capture.contains(log::Level::Info, "health run started");
                // Only the old version, or a new one whose health run passed, ever opens.
                if (opens && bundle->version == "1.1.0") {
                    EXPECT_EQ(behaviour, "confirm") << plan.refusal;
                }
                if (start == 1) {
                    EXPECT_TRUE(checked);
                } else {
                    EXPECT_EQ(checked, copy && behaviour == "exit1");  // a failed copy is tried again
                }
                if (copy && behaviour == "exit1") {
                    // Nothing to go back to but the original's backup, which is not its own.
                    EXPECT_EQ(plan.kind, StartPlan::Kind::Refuse);
                    EXPECT_NE(plan.refusal.find("找不到旧版本，无法恢复。请下载工具箱完整安装包，解压到 " +
                                                fs::canonical(place).string()),
                              std::string::npos)
                        << plan.refusal;
                } else {
                    EXPECT_TRUE(opens) << plan.refusal;
                    EXPECT_EQ(bundle->version, behaviour == "confirm" ? "1.1.0" : "1.0.0");
                }
            }
            if (copy) {
                // The original keeps its version, its backup, its mark and its record.
                EXPECT_TRUE(test::snapshot(world.parent) == original);
                EXPECT_TRUE(fs::exists(mark_path(world.updates, old_place)));
                auto record = read_install_journal(world.updates);
                ASSERT_TRUE(record && record->state == JournalRead::State::Record);
                EXPECT_EQ(record->journal.install, old_place);
                // The original renamed after its copy's start is held back where it went all the
                // same (a copy that passed keeps its outcome, the original its own).
                fs::rename(world.install, world.parent / "Renamed");
                {
                    log::ScopedCapture capture;
                    EXPECT_STREQ(kind_name(plan_start(settings).kind), behaviour == "confirm" ? "run" : "refuse");
                    EXPECT_EQ(capture.contains(log::Level::Info, "health run started"), behaviour == "exit1");
                }
                settings.executable = world.parent / "Renamed" / "Tavrik-Tools";
                log::ScopedCapture capture;
                const StartPlan plan = plan_start(settings);
                EXPECT_TRUE(capture.contains(log::Level::Info, "health run started"));
                EXPECT_STREQ(kind_name(plan.kind), "hand over") << plan.refusal;
                auto bundle = read_bundle_manifest(world.parent / "Renamed");
                ASSERT_TRUE(bundle);
                EXPECT_EQ(bundle->version, behaviour == "confirm" ? "1.1.0" : "1.0.0");
            } else {
                // Nothing of the installation is left, nor anything naming the old place.
                EXPECT_FALSE(fs::exists(journal_path(world.updates)));
                EXPECT_EQ(test::entries(world.parent),
                          elsewhere ? std::vector<std::string>{} : std::vector<std::string>{"Moved"});
                if (elsewhere) {
                    EXPECT_EQ(test::entries(place.parent_path()), std::vector<std::string>{"Tavrik-Tools"});
                }
                auto marks = unchecked_marks(world.updates);
                ASSERT_TRUE(marks);
                EXPECT_TRUE(marks->empty());
                EXPECT_EQ(test::read_text(world.updates / "rejected"), behaviour == "exit1" ? "1.1.0" : "");
            }
        }
    }
}

// The helper's copy of the program is needed only while a helper runs: the next start removes
// it, but not while a helper runs from it or a quitting program is starting one.
TEST(StartPlan, TheHelpersCopyGoesAtTheNextStartOnceNoHelperRunsFromIt) {
    TempDir dir;
    test::release::UpdateWorld world{dir.path(), TAVRIK_FAKE_UPDATE};
    test::ScopedEnv data{"TAVRIK_DATA_DIR", world.data.string()};
    ASSERT_TRUE(world.make_installation());
    // As a quit leaves them: the copy, and the lock it held while it started the helper.
    const fs::path copy = world.updates / "update-helper";
    fs::copy_file("/bin/sleep", copy);
    test::write_text(world.updates / "spawn.lock", "");
    {
        auto helper = process::Child::start({.program = copy, .args = {"60"}, .working_dir = {}, .env = {}});
        ASSERT_TRUE(helper) << helper.error().full_text();
        EXPECT_STREQ(kind_name(plan_start(world.settings()).kind), "run");
        EXPECT_TRUE(fs::exists(copy)) << "removed while a helper runs from it";
        (void)helper->kill();
        (void)helper->wait();
    }
    {
        HeldLock starting(world.updates / "spawn.lock");
        EXPECT_STREQ(kind_name(plan_start(world.settings()).kind), "run");
        EXPECT_TRUE(fs::exists(copy)) << "removed while a quitting program starts a helper";
    }
    // Once the holder has ended and released the lock.
    ASSERT_TRUE(test::wait_until([&] {
        auto lock = files::FileLock::open(world.updates / "spawn.lock");
        return lock && lock->try_lock_exclusive().value_or(files::FileLock::Attempt::Held) ==
                           files::FileLock::Attempt::Acquired;
    }));
    log::ScopedCapture capture;
    EXPECT_STREQ(kind_name(plan_start(world.settings()).kind), "run");
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_TRUE(capture.contains(log::Level::Info, "removed the helper's copy of the program"));
}

// A start that took over a moved folder's installation and was cut short between its steps:
// the next start takes it up, and the installation ends as if nothing had cut it, with nothing
// left naming the old place.
TEST(StartPlan, ATakeOverCutShortIsTakenUpByTheNextStart) {
    using World = test::release::UpdateWorld;
    const struct {
        const char* name;
        std::function<void(World&, const fs::path& from, const fs::path& to)> cut;
    } cuts[] = {
        {"the backup came along, the update folder not yet",
         [](World& world, const fs::path&, const fs::path& to) {
             fs::rename(world.parent / (".tavrik-tools-backup-" + kUuid),
                        to.parent_path() / (".tavrik-tools-backup-" + kUuid));
         }},
        {"the folders and the new mark, the record and the old mark not yet",
         [](World& world, const fs::path& from, const fs::path& to) {
             for (const char* prefix : {".tavrik-tools-backup-", ".tavrik-tools-update-"}) {
                 fs::rename(world.parent / (prefix + kUuid), to.parent_path() / (prefix + kUuid));
             }
             auto mark = read_unchecked_mark(world.updates, from);
             ASSERT_TRUE(mark && mark->state == MarkRead::State::Mark);
             mark->mark.install = fs::canonical(to);
             ASSERT_TRUE(write_unchecked_mark(world.updates, mark->mark));
         }},
        {"all but the old mark",
         [](World& world, const fs::path& from, const fs::path& to) {
             for (const char* prefix : {".tavrik-tools-backup-", ".tavrik-tools-update-"}) {
                 fs::rename(world.parent / (prefix + kUuid), to.parent_path() / (prefix + kUuid));
             }
             auto mark = read_unchecked_mark(world.updates, from);
             ASSERT_TRUE(mark && mark->state == MarkRead::State::Mark);
             mark->mark.install = fs::canonical(to);
             ASSERT_TRUE(write_unchecked_mark(world.updates, mark->mark));
             ASSERT_TRUE(write_install_journal(world.updates,
                                               {"1.0.0", "1.1.0", fs::canonical(to), kUuid, Health::Unknown, ""}));
         }},
    };
    for (const auto& cut : cuts) {
        for (const std::string behaviour : {"confirm", "exit1"}) {
            SCOPED_TRACE(std::string(cut.name) + ", " + behaviour);
            TempDir dir;
            World world{dir.path(), TAVRIK_FAKE_UPDATE};
            test::ScopedEnv data{"TAVRIK_DATA_DIR", world.data.string()};
            interrupted_after_the_swap(world, behaviour);
            if (::testing::Test::HasFatalFailure()) return;
            const fs::path from = fs::canonical(world.install);
            const fs::path to = world.root / "elsewhere" / "Tavrik-Tools";
            fs::create_directories(to.parent_path());
            fs::rename(world.install, to);
            cut.cut(world, from, to);
            if (::testing::Test::HasFatalFailure()) return;
            auto settings = world.settings();
            settings.executable = to / "Tavrik-Tools";
            settings.install_timings.start_wait = std::chrono::milliseconds(300);

            const StartPlan plan = plan_start(settings);
            EXPECT_STREQ(kind_name(plan.kind), "hand over") << plan.refusal;
            auto bundle = read_bundle_manifest(to);
            ASSERT_TRUE(bundle);
            EXPECT_EQ(bundle->version, behaviour == "confirm" ? "1.1.0" : "1.0.0");
            EXPECT_FALSE(fs::exists(journal_path(world.updates)));
            auto marks = unchecked_marks(world.updates);
            ASSERT_TRUE(marks);
            EXPECT_TRUE(marks->empty());
            EXPECT_EQ(test::entries(world.parent), std::vector<std::string>{});
            EXPECT_EQ(test::entries(to.parent_path()), std::vector<std::string>{"Tavrik-Tools"});
            EXPECT_STREQ(kind_name(plan_start(settings).kind), "run");
        }
    }
}

}  // namespace tavrik::updates
