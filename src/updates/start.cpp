#include "updates/start.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include "core/error_text.h"
#include "core/files.h"
#include "core/log.h"
#include "updates/bundle.h"
#include "updates/constants.h"
#include "updates/disk.h"
#include "updates/helper.h"
#include "updates/install.h"
#include "updates/journal.h"

namespace tavrik::updates {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// While a start finishes an installation, its output goes to install.log as a helper's does,
// and comes back to where it was afterwards.
class OutputToInstallLog final {
public:
    OutputToInstallLog() {
        // Only a regular file takes the output; anything else at its place leaves it where
        // it was, and finishing goes on.
        auto log = files::open_regular(updates_dir() / "install.log", files::Access::Append);
        if (!log) {
            log::warn(kLogTarget, "install log refused, finishing without it", {{"error", log.error().full_text()}});
            return;
        }
        std::fflush(stdout);
        std::fflush(stderr);
        out_ = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
        err_ = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
        if (out_ >= 0 && err_ >= 0) {
            (void)::dup2(log->get(), 1);
            (void)::dup2(log->get(), 2);
        }
    }
    ~OutputToInstallLog() {
        std::fflush(stdout);
        std::fflush(stderr);
        if (out_ >= 0 && err_ >= 0) {
            (void)::dup2(out_, 1);
            (void)::dup2(err_, 2);
        }
        if (out_ >= 0) ::close(out_);
        if (err_ >= 0) ::close(err_);
    }
    OutputToInstallLog(const OutputToInstallLog&) = delete;
    OutputToInstallLog& operator=(const OutputToInstallLog&) = delete;

private:
    int out_ = -1;
    int err_ = -1;
};

// A plan with the error behind a refusal (its English is for the log).
struct Decision {
    StartPlan plan;
    std::optional<Error> why;
};

Decision run() { return {}; }

StartPlan plan_of(StartPlan::Kind kind) {
    StartPlan plan;
    plan.kind = kind;
    return plan;
}

Decision refused(const Error& error) {
    StartPlan plan;
    plan.kind = StartPlan::Kind::Refuse;
    plan.refusal = "上次的更新没有完成，工具箱暂时不能启动：" + recorded_text(error) +
                   "。请关闭所有正在运行的工具箱后再启动；如果仍然不能启动，请检查磁盘空间和权限。";
    return {std::move(plan), error};
}

// The program that `install` holds, by its bundle.json.
Decision hand_over(const fs::path& install, const std::string& record) {
    auto bundle = read_bundle_manifest_of(install, "无法读取已安装程序的清单");
    if (!bundle) return refused(bundle.error());
    auto entry = safe_bundle_path(bundle->entry);
    if (!entry) return refused(disk::step_failed("无法读取已安装程序的清单", entry.error()));
    StartPlan plan;
    plan.kind = StartPlan::Kind::HandOver;
    plan.program = install / *entry;
    plan.record = record;
    return {std::move(plan), std::nullopt};
}

// Whether what the record's install folder holds may run while the installation is not
// finished: the old version, or the new one once it has passed its health run.
Result<bool> may_run(const InstallJournal& journal) {
    auto bundle = read_bundle_manifest_of(journal.install, "无法读取已安装程序的清单");
    if (!bundle) return fail(bundle.error());
    return bundle->version == journal.old_version ||
           (bundle->version == journal.new_version && journal.health == Health::Passed);
}

struct Locks {
    files::FileLock update;
    files::FileLock install;
};

// Takes update.lock and install.lock, as a helper holds them, waiting at most `limit`. None
// when another process holds install.lock meanwhile: it is installing, or another start is
// finishing, and this start ends as any start during an installation does (it never waits
// there, where it would count as a program still running from the install folder). Locks
// that stay taken by another holder (an update check that downloads) fail with
// "更新正在处理中，请稍后再启动程序".
Result<std::optional<Locks>> take_locks(std::chrono::milliseconds limit) {
    auto update = open_lock_file("update.lock");
    if (!update) return fail(update.error());
    auto install = open_lock_file("install.lock");
    if (!install) return fail(install.error());
    const auto deadline = Clock::now() + limit;
    auto locked = [](const char* name, const Result<files::FileLock::Attempt>& attempt) -> Result<bool> {
        if (!attempt) return fail(disk::step_failed(std::string("无法锁定更新锁文件 ") + name, attempt.error()));
        return *attempt == files::FileLock::Attempt::Acquired;
    };
    bool holding_update = false;
    while (true) {
        if (!holding_update) {
            auto free = locked("install.lock", install->try_lock_shared());
            if (!free) return fail(free.error());
            if (!*free) return std::optional<Locks>{};
            install->unlock();
            auto got = locked("update.lock", update->try_lock_exclusive());
            if (!got) return fail(got.error());
            holding_update = *got;
        }
        if (holding_update) {
            auto got = locked("install.lock", install->try_lock_exclusive());
            if (!got) return fail(got.error());
            if (*got) return std::optional<Locks>(Locks{std::move(*update), std::move(*install)});
        }
        if (Clock::now() >= deadline) return fail("更新正在处理中，请稍后再启动程序");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// A start with the record of an unfinished installation at its place.
Decision decide(const UpdateSettings& settings, const std::optional<std::string>& handed) {
    const fs::path updates = updates_dir();
    InstallTimings timings = settings.install_timings;
    timings.exit_wait = timings.start_wait;
    auto executable = disk::canonical(settings.executable);
    if (!executable) return refused(disk::step_failed("无法确定程序所在的目录", executable.error()));
    const fs::path own = executable->parent_path();

    auto locks = take_locks(timings.start_wait);
    if (!locks) return refused(locks.error());
    if (!*locks) return {plan_of(StartPlan::Kind::End), std::nullopt};
    auto read = read_install_journal(updates);
    if (!read) return refused(read.error());

    if (read->state == JournalRead::State::None) {
        // Finished by another run meanwhile, which may have taken this program's own file
        // out: the program installed now runs instead.
        auto manifest = disk::look(own / "bundle.json");
        if (!manifest) return refused(disk::step_failed("无法读取已安装程序的清单", manifest.error()));
        if (*manifest == disk::Kind::Absent) return run();
        return hand_over(own, {});
    }

    if (read->state == JournalRead::State::Damaged) {
        auto manifest = disk::look(own / "bundle.json");
        if (!manifest) return refused(disk::step_failed("无法读取已安装程序的清单", manifest.error()));
        if (*manifest == disk::Kind::Absent) {
            log::warn(kLogTarget, "a damaged installation record is left alone: this program is no installation",
                      {{"install", own.string()}});
            return run();
        }
        std::optional<std::string> notice;
        {
            OutputToInstallLog output;
            auto decided = settle_without_record(own, updates, timings);
            if (!decided) return refused(decided.error());
            notice = std::move(*decided);
            if (auto written = files::replace_file(updates / "last-error.txt", *notice); !written) {
                log::warn(kLogTarget, "failed to record update installation error",
                          {{"write_error", written.error().full_text()}});
            }
        }
        return hand_over(own, {});
    }

    InstallJournal journal = read->journal;
    auto recorded = disk::canonical_place(journal.install);
    if (!recorded && recorded.error().cause() != ErrorCause::MissingFile) {
        return refused(disk::step_failed("无法读取安装目录", recorded.error()));
    }
    if (!recorded || *recorded != own) {
        log::warn(kLogTarget, "an unfinished installation of another folder is left alone",
                  {{"record_install", journal.install.string()}, {"install", own.string()}});
        return run();
    }
    if (handed && *handed == journal.uuid) {
        // This program was started in place of one that tried to finish this installation.
        log::info(kLogTarget, "not finishing the installation again", {{"record", journal.uuid}});
        auto allowed = may_run(journal);
        if (!allowed) return refused(allowed.error());
        if (!*allowed) return refused(Error("已安装的新版本尚未通过启动检查"));
        return run();
    }
    if (handed) {
        log::info(kLogTarget, "the mark of a finished start names another installation",
                  {{"mark", *handed}, {"record", journal.uuid}});
    }

    Result<Resumed> resumed = Resumed::Nothing;
    {
        OutputToInstallLog output;
        log::info(kLogTarget, "finishing an interrupted installation before the start");
        resumed = finish_unfinished_installation(journal, updates, timings);
        if (resumed && *resumed == Resumed::Finished) {
            if (auto cleared = clear_installed_package(std::nullopt); !cleared) resumed = fail(cleared.error());
        }
        if (!resumed) {
            auto allowed = may_run(journal);
            if (!allowed || !*allowed) return refused(resumed.error());
            // The program that runs now tells why at its start.
            if (auto written = record_failed_installation(resumed.error(), std::nullopt); !written) {
                log::warn(kLogTarget, "failed to record update installation error",
                          {{"write_error", written.error().full_text()}});
            }
        }
    }
    return hand_over(journal.install, journal.uuid);
}

}  // namespace

StartPlan plan_start(const UpdateSettings& settings) {
    std::optional<std::string> handed;
    if (const char* mark = std::getenv(kFinishedBeforeStart); mark != nullptr) {
        handed = std::string(mark);
        ::unsetenv(kFinishedBeforeStart);
    }
    auto running = install_in_progress();
    if (!running) {
        log::warn("tavrik", "could not check update installation state", {{"error", running.error().full_text()}});
    } else if (*running) {
        return plan_of(StartPlan::Kind::End);  // silently: no line, no window
    }

    auto record = disk::look(journal_path(updates_dir()));
    Decision decision;
    if (!record) {
        decision = refused(disk::step_failed("无法读取安装进度记录", record.error()));
    } else if (*record != disk::Kind::Absent) {
        decision = decide(settings, handed);
    }
    if (decision.plan.kind == StartPlan::Kind::Refuse) {
        log::warn(kLogTarget, "start refused",
                  {{"error", decision.why ? decision.why->full_text() : std::string()}, {"shown", decision.plan.refusal}});
    }
    return decision.plan;
}

StartPlan prepare_start(const std::vector<std::string>& args, const UpdateSettings& settings) {
    StartPlan plan = plan_start(settings);
    if (plan.kind != StartPlan::Kind::HandOver) return plan;

    log::info(kLogTarget, "starting the installed program",
              {{"program", plan.program.string()}, {"record", plan.record}});
    std::vector<std::string> words(args);
    if (words.empty()) words.emplace_back();
    words[0] = plan.program.string();
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    if (!plan.record.empty()) ::setenv(kFinishedBeforeStart, plan.record.c_str(), 1);
    std::fflush(stdout);
    std::fflush(stderr);
    ::execv(plan.program.c_str(), argv.data());
    const int error = errno;
    ::unsetenv(kFinishedBeforeStart);
    Decision failed = refused(Error("无法启动已安装的程序").caused_by(errno_error(error)));
    log::warn(kLogTarget, "start refused", {{"error", failed.why->full_text()}, {"shown", failed.plan.refusal}});
    return failed.plan;
}

}  // namespace tavrik::updates
