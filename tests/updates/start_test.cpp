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
#include "updates/journal.h"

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
        {"a damaged record: decided from the folders, then the program installed runs",
         [&](auto& world) { test::write_text(journal_path(world.updates), "{"); }, std::nullopt,
         StartPlan::Kind::HandOver, "installed version passed its health run", "gone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        test::release::UpdateWorld world{dir.path(), TAVRIK_FAKE_UPDATE};
        test::ScopedEnv data{"TAVRIK_DATA_DIR", world.data.string()};
        test::ScopedEnv mark{kFinishedBeforeStart, c.mark};
        ASSERT_TRUE(world.make_installation());
        ASSERT_TRUE(world.stage({}));
        c.prepare(world);
        std::optional<HeldLock> held;
        if (!c.held.empty()) held.emplace(world.updates / c.held);
        auto settings = world.settings();
        settings.install_timings.start_wait = std::chrono::milliseconds(300);
        const auto record_before = test::read_text(journal_path(world.updates));

        log::ScopedCapture capture;
        const StartPlan plan = plan_start(settings);
        EXPECT_STREQ(kind_name(plan.kind), kind_name(c.kind)) << plan.refusal;
        EXPECT_EQ(std::getenv(kFinishedBeforeStart), nullptr);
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

}  // namespace tavrik::updates
