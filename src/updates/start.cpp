#include "updates/start.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

#include "core/error_text.h"
#include "core/files.h"
#include "core/log.h"
#include "updates/bundle.h"
#include "updates/constants.h"
#include "updates/disk.h"
#include "updates/guarded.h"
#include "updates/helper.h"
#include "updates/install.h"
#include "updates/journal.h"
#include "updates/marks.h"
#include "updates/moved.h"
#include "updates/path_text.h"

namespace tavrik::updates {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kUpdateBusy = "更新正在处理中，请稍后再启动程序";
constexpr const char* kNotPassed = "已安装的新版本尚未通过启动检查";
constexpr const char* kInstalledManifest = "无法读取已安装程序的清单";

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

// Where a refused start points the user.
struct Place {
    fs::path install;       // the install folder
    std::string uuid;       // the unfinished installation's, when known
    bool finished = false;  // the installation has its outcome; what fails is the start itself
    fs::path moved_from;    // where the install folder was when its installation began, when it moved
};

// What can help the user, by what caused a refusal.
enum class Advice { CloseOthers, CheckDisk, CompletePackage, MoveBack, None };

Advice advice_for(const Error& error) {
    const std::string text = error.full_text();
    auto names = [&](std::string_view message) { return text.find(message) != std::string::npos; };
    if (names(kProgramsStillRunning) || names(kProgramStillRunning)) return Advice::CloseOthers;
    if (names(kUpdateBusy) || names(kInternalFailure)) return Advice::None;
    if (names(kCannotTakeOver)) return Advice::MoveBack;
    switch (error.cause()) {
        case ErrorCause::DiskFull:
        case ErrorCause::Permission:
        case ErrorCause::ReadOnly:
        case ErrorCause::Io:
            return Advice::CheckDisk;
        default:
            break;
    }
    // What is installed cannot run, and nothing whole is left to go back to; or the installed
    // program's manifest is missing or no manifest.
    for (const char* message :
         {kNoOldVersion, kNoVersionToRestore, kIncompleteWithoutBackup, kNoBackupToRestore, kInstalledManifest}) {
        if (names(message)) return Advice::CompletePackage;
    }
    return Advice::CheckDisk;
}

// A backup beside the install folder: the installation's own when it is there, else any.
std::optional<fs::path> backup_of(const Place& place) {
    const fs::path parent = place.install.parent_path();
    if (!place.uuid.empty()) {
        const fs::path own = parent / (".tavrik-tools-backup-" + place.uuid);
        if (auto kind = disk::look(own); kind && *kind == disk::Kind::Folder) return own;
    }
    std::error_code ec;
    for (fs::directory_iterator it(parent, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (it->path().filename().string().starts_with(".tavrik-tools-backup-")) return it->path();
    }
    return std::nullopt;
}

Decision refused(const Error& error, const Place& place) {
    StartPlan plan;
    plan.kind = StartPlan::Kind::Refuse;
    plan.refusal = std::string(place.finished ? "工具箱暂时不能启动：" : "上次的更新没有完成，工具箱暂时不能启动：") +
                   recorded_text(error) + "。";
    switch (advice_for(error)) {
        case Advice::CloseOthers:
            plan.refusal += "请关闭所有正在运行的工具箱后再启动。";
            break;
        case Advice::CheckDisk:
            plan.refusal += "请检查磁盘空间和权限后再启动。";
            break;
        case Advice::CompletePackage: {
            plan.refusal += "请下载工具箱完整安装包，解压到 " + shown_path(place.install) + " 后再启动";
            if (auto backup = backup_of(place)) plan.refusal += "；上一版本的备份在 " + shown_path(*backup);
            plan.refusal += "。";
            break;
        }
        case Advice::MoveBack:
            plan.refusal += "请将安装目录移回 " + shown_path(place.moved_from) + " 后再启动。";
            break;
        case Advice::None:
            break;
    }
    return {std::move(plan), error};
}

// The program that `install` holds, by its bundle.json, when it may open there.
Decision hand_over(const fs::path& updates, const Place& place) {
    auto bundle = read_bundle_manifest_of(place.install, kInstalledManifest);
    if (!bundle) return refused(bundle.error(), place);
    auto entry = safe_bundle_path(bundle->entry);
    if (!entry) return refused(disk::step_failed(kInstalledManifest, entry.error()), place);
    auto allowed = may_open(place.install, updates);
    if (!allowed) return refused(allowed.error(), place);
    if (!*allowed) return refused(Error(kNotPassed), place);
    StartPlan plan;
    plan.kind = StartPlan::Kind::HandOver;
    plan.program = place.install / *entry;
    plan.record = place.uuid;
    return {std::move(plan), std::nullopt};
}

struct Locks {
    files::FileLock start;
    files::FileLock update;
    files::FileLock install;
};

// What taking the locks came to: the locks, or another process holding install.lock (an
// installation by a helper, or another start that finishes one).
struct Taken {
    std::optional<Locks> locks;
    bool start_finishing = false;
};

// Whether another start holds start.lock: it finishes an installation, or decides whether to.
Result<bool> another_start_finishing() { return held_by_another("start.lock"); }

// Takes start.lock, then update.lock and install.lock, as a helper holds the last two, waiting
// at most `limit`. None when another process holds start.lock (another start) or install.lock
// meanwhile: it is installing, or another start is finishing, and this start never waits
// there, where it would count as a program still running from the install folder. Locks that
// stay taken by another holder (an update check that downloads) fail with kUpdateBusy.
Result<Taken> take_locks(std::chrono::milliseconds limit) {
    auto start = open_lock_file("start.lock");
    if (!start) return fail(start.error());
    auto update = open_lock_file("update.lock");
    if (!update) return fail(update.error());
    auto install = open_lock_file("install.lock");
    if (!install) return fail(install.error());
    const auto deadline = Clock::now() + limit;
    auto locked = [](const char* name, const Result<files::FileLock::Attempt>& attempt) -> Result<bool> {
        if (!attempt) return fail(disk::step_failed("无法锁定更新锁文件 " + updates_file(name), attempt.error()));
        return *attempt == files::FileLock::Attempt::Acquired;
    };
    auto first = locked("start.lock", start->try_lock_exclusive());
    if (!first) return fail(first.error());
    if (!*first) return Taken{std::nullopt, true};
    bool holding_update = false;
    while (true) {
        if (!holding_update) {
            auto free = locked("install.lock", install->try_lock_shared());
            if (!free) return fail(free.error());
            if (!*free) return Taken{};
            install->unlock();
            auto got = locked("update.lock", update->try_lock_exclusive());
            if (!got) return fail(got.error());
            holding_update = *got;
        }
        if (holding_update) {
            auto got = locked("install.lock", install->try_lock_exclusive());
            if (!got) return fail(got.error());
            if (*got) return Taken{Locks{std::move(*start), std::move(*update), std::move(*install)}, false};
        }
        if (Clock::now() >= deadline) return fail(kUpdateBusy);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Waits, with the notice shown, until the start that finishes an installation is done; that
// one opens the program, and this one ends.
StartPlan await_other_start(const std::function<void()>& finishing) {
    // Held while waiting: the finishing start does not count this one as a program of the
    // install folder that it must wait for.
    auto waiting = open_lock_file(kWaitingStartsLock);
    if (!waiting || !waiting->try_lock_shared()) {
        log::warn(kLogTarget, "could not wait for another start",
                  {{"error", waiting ? "" : waiting.error().full_text()}});
        return plan_of(StartPlan::Kind::End);
    }
    if (finishing) finishing();
    log::info(kLogTarget, "another start finishes the last update, waiting for it");
    while (true) {
        auto busy = another_start_finishing();
        if (!busy) {
            log::warn(kLogTarget, "could not tell whether another start still finishes",
                      {{"error", busy.error().full_text()}});
            break;
        }
        if (!*busy) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return plan_of(StartPlan::Kind::End);
}

// A start with something of an unfinished installation at its place (the record, or the
// mark of its own folder).
Decision decide(const UpdateSettings& settings, const std::optional<std::string>& handed, const fs::path& own,
                const std::function<void()>& finishing) {
    const fs::path updates = updates_dir();
    InstallTimings timings = settings.install_timings;
    timings.exit_wait = timings.start_wait;
    Place place{own, {}, false, {}};

    auto taken = take_locks(timings.start_wait);
    if (!taken) return refused(taken.error(), place);
    if (!taken->locks) {
        if (taken->start_finishing) return {await_other_start(finishing), std::nullopt};
        auto finishing_start = another_start_finishing();
        if (finishing_start && *finishing_start) return {await_other_start(finishing), std::nullopt};
        return {plan_of(StartPlan::Kind::End), std::nullopt};
    }
    // A version that waits for its health run in a folder this one was moved or copied from is
    // held back here too: this folder gets a mark of its own for it.
    UncheckedElsewhere elsewhere;
    auto own_mark = read_unchecked_mark(updates, own);
    if (!own_mark) return refused(own_mark.error(), place);
    if (own_mark->state == MarkRead::State::None) {
        auto looked = find_unchecked_elsewhere(own, updates);
        if (!looked) return refused(looked.error(), place);
        elsewhere = std::move(*looked);
        if (elsewhere.kind == UncheckedElsewhere::Kind::Moved) place.moved_from = elsewhere.mark.install;
        if (auto adopted = adopt_unchecked(own, updates, elsewhere); !adopted) return refused(adopted.error(), place);
    } else if (own_mark->state == MarkRead::State::Mark) {
        clear_taken_over_marks(own, updates, own_mark->mark);
    }
    auto found = read_folder_records(own, updates);
    if (!found) return refused(found.error(), place);
    if (own_mark->state == MarkRead::State::Mark && found->slot.state == JournalRead::State::Record &&
        !found->slot_ours) {
        auto taken = take_over_record(own, updates, own_mark->mark, found->slot.journal);
        if (!taken) return refused(taken.error(), place);
        if (*taken) {
            found->slot.journal.install = own;
            found->slot_ours = true;
        }
    }

    if (!found->unfinished()) {
        if (found->slot.state != JournalRead::State::None) return run();
        // Finished by another run meanwhile, which may have taken this program's own file
        // out: the program installed now runs instead.
        auto manifest = disk::look(own / "bundle.json");
        if (!manifest) return refused(disk::step_failed(kInstalledManifest, manifest.error()), place);
        if (*manifest == disk::Kind::Absent) return run();
        place.finished = true;
        return hand_over(updates, place);
    }
    place.uuid = found->uuid();
    if (handed && !place.uuid.empty() && *handed == place.uuid) {
        // This program was started in place of one that tried to finish this installation.
        log::info(kLogTarget, "not finishing the installation again", {{"record", place.uuid}});
        auto allowed = may_open(own, updates);
        if (!allowed) return refused(allowed.error(), place);
        if (!*allowed) return refused(Error(kNotPassed), place);
        return run();
    }
    if (handed) {
        log::info(kLogTarget, "the mark of a finished start names another installation",
                  {{"mark", *handed}, {"record", place.uuid}});
    }

    if (finishing) finishing();
    Result<FolderOutcome> settled = FolderOutcome{};
    {
        OutputToInstallLog output;
        log::info(kLogTarget, "finishing an interrupted installation before the start");
        settled = finish_folder(own, *found, updates, timings);
        if (settled && settled->resumed == Resumed::Finished) {
            if (auto noted = note_checked_copy(own, updates, elsewhere); !noted) {
                log::warn(kLogTarget, "could not note a copy that passed its health run",
                          {{"error", noted.error().full_text()}});
            }
            if (auto cleared = clear_spent_packages(own, settled->notice, settings); !cleared) {
                settled = fail(cleared.error());
            }
        } else if (settled && settled->notice) {
            if (auto written = record_update_notice(*settled->notice); !written) {
                log::warn(kLogTarget, "failed to record update notice", {{"write_error", written.error().full_text()}});
            }
        }
        if (auto swept = sweep_leftovers(updates, own); !swept) {
            log::warn(kLogTarget, "could not remove what an earlier installation left",
                      {{"error", swept.error().full_text()}});
        }
        if (!settled) {
            // The program installed may run all the same (the old version is back, or the new
            // one passed); it tells why at its start. A look that cannot tell is the refusal.
            auto allowed = may_open(own, updates);
            if (!allowed) return refused(allowed.error(), place);
            if (!*allowed) return refused(settled.error(), place);
            if (auto written = record_failed_installation(settled.error(), std::nullopt); !written) {
                log::warn(kLogTarget, "failed to record update installation error",
                          {{"write_error", written.error().full_text()}});
            }
        }
    }
    place.finished = settled.has_value();
    return hand_over(updates, place);
}

// The notice, shown by a process of its own while this start finishes: the start's work stays
// on its one thread, and the notice's window toolkit lives apart from the locks it holds.
class NoticeProcess final {
public:
    NoticeProcess() = default;
    ~NoticeProcess() { end(); }
    NoticeProcess(const NoticeProcess&) = delete;
    NoticeProcess& operator=(const NoticeProcess&) = delete;

    // Starts the process showing `notice` and waits until it is on the screen, at most `wait`.
    void begin(const StartNotice& notice, std::chrono::milliseconds wait) {
        if (!notice || pid_ > 0) return;
        int done[2];
        int shown[2];
        if (::pipe2(done, O_CLOEXEC) != 0) return;
        if (::pipe2(shown, O_CLOEXEC) != 0) {
            ::close(done[0]);
            ::close(done[1]);
            return;
        }
        std::fflush(stdout);
        std::fflush(stderr);
        const pid_t pid = ::fork();
        if (pid == 0) show(notice, done[0], shown[1]);
        ::close(done[0]);
        ::close(shown[1]);
        if (pid < 0) {
            log::warn(kLogTarget, "could not show the notice", {{"error", errno_error(errno).full_text()}});
            ::close(done[1]);
            ::close(shown[0]);
            return;
        }
        pid_ = pid;
        done_ = done[1];
        // A byte once the notice is on the screen; nothing, when it could not be shown.
        pollfd ready{shown[0], POLLIN, 0};
        (void)::poll(&ready, 1, static_cast<int>(wait.count()));
        ::close(shown[0]);
    }

    // Takes the notice down: the process ends once it sees the start is done.
    void end() {
        if (pid_ <= 0) return;
        ::close(done_);
        const int end = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
        if (end >= 0) {
            pollfd gone{end, POLLIN, 0};
            if (::poll(&gone, 1, 2000) == 0) ::kill(pid_, SIGKILL);
            ::close(end);
        }
        (void)::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    // In the notice's process: only the standard streams and the two pipes stay open (the
    // locks of the start are not this process's), and it holds kWaitingStartsLock, so the
    // start does not count it as a program of the install folder to wait for.
    [[noreturn]] static void show(const StartNotice& notice, int done, int shown) {
        const int done_copy = ::fcntl(done, F_DUPFD, 10);
        const int shown_copy = ::fcntl(shown, F_DUPFD, 10);
        ::dup2(done_copy, 3);
        ::dup2(shown_copy, 4);
        ::close_range(5, ~0U, 0);
        auto waiting = open_lock_file(kWaitingStartsLock);
        if (waiting) (void)waiting->try_lock_shared();
        // Whatever the notice meets ends this process here, never in the start's place.
        try {
            notice([] { (void)!::write(4, "1", 1); },
                   [] {
                       pollfd finished{3, POLLIN, 0};
                       return ::poll(&finished, 1, 0) != 0;
                   });
        } catch (...) {
        }
        std::fflush(stdout);
        ::_exit(0);
    }

    pid_t pid_ = -1;
    int done_ = -1;
};

}  // namespace

StartPlan plan_start(const UpdateSettings& settings, const std::optional<std::string>& handed,
                     const std::function<void()>& finishing) {
    auto running = install_in_progress();
    if (!running) {
        log::warn("tavrik", "could not check update installation state", {{"error", running.error().full_text()}});
    } else if (*running) {
        auto finishing_start = another_start_finishing();
        if (finishing_start && *finishing_start) return await_other_start(finishing);
        return plan_of(StartPlan::Kind::End);  // silently: no line, no window
    }
    remove_helper_copy();

    const fs::path updates = updates_dir();
    Decision decision;
    auto record = disk::look(journal_path(updates));
    auto executable = disk::canonical(settings.executable);
    if (!record) {
        decision =
            refused(disk::step_failed("无法读取安装进度记录 " + shown_path(journal_path(updates)), record.error()), {});
    } else if (!executable) {
        // Without its own folder a start cannot tell what is its own; with nothing unfinished
        // anywhere it opens as usual.
        if (*record != disk::Kind::Absent) {
            decision = refused(disk::step_failed("无法确定程序所在的目录", executable.error()), {});
        }
    } else {
        const fs::path own = executable->parent_path();
        auto mark = disk::look(mark_path(updates, own));
        bool unfinished = false;
        if (!mark) {
            decision = refused(
                disk::step_failed("无法读取新版本的检查标记 " + shown_path(mark_path(updates, own)), mark.error()),
                {own, {}, false, {}});
        } else if (*mark != disk::Kind::Absent) {
            unfinished = true;
        } else {
            if (*record != disk::Kind::Absent) {
                // A record of another folder, or a damaged one that is not this folder's, keeps
                // this start from nothing: it is read before the locks are waited for.
                auto found = read_folder_records(own, updates);
                if (!found) {
                    decision = refused(found.error(), {own, {}, false, {}});
                } else {
                    unfinished = found->unfinished() || found->slot.state == JournalRead::State::None;
                }
            }
            // A version that waits for its health run where this folder was moved or copied from.
            if (!unfinished && decision.plan.kind == StartPlan::Kind::Run) {
                auto elsewhere = find_unchecked_elsewhere(own, updates);
                if (!elsewhere) {
                    decision = refused(elsewhere.error(), {own, {}, false, {}});
                } else {
                    unfinished = elsewhere->kind != UncheckedElsewhere::Kind::None;
                }
            }
        }
        if (unfinished) decision = decide(settings, handed, own, finishing);
    }
    if (decision.plan.kind == StartPlan::Kind::Refuse) {
        log::warn(
            kLogTarget, "start refused",
            {{"error", decision.why ? decision.why->full_text() : std::string()}, {"shown", decision.plan.refusal}});
    }
    return decision.plan;
}

StartPlan prepare_start(const std::vector<std::string>& args, const UpdateSettings& settings,
                        const StartNotice& notice) {
    std::optional<std::string> handed;
    if (const char* mark = std::getenv(kFinishedBeforeStart); mark != nullptr) {
        handed = std::string(mark);
        ::unsetenv(kFinishedBeforeStart);
    }

    NoticeProcess shown;
    auto planned = guarded("start", [&]() -> Result<StartPlan> {
        return plan_start(settings, handed, [&] { shown.begin(notice, settings.install_timings.start_wait); });
    });
    shown.end();
    // What the start cannot tell may hold a version that has not passed: it does not open.
    if (!planned) {
        Decision failed = refused(planned.error(), {{}, {}, true, {}});
        log::warn(kLogTarget, "start refused", {{"error", failed.why->full_text()}, {"shown", failed.plan.refusal}});
        return failed.plan;
    }
    StartPlan plan = std::move(*planned);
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
    Decision failed = refused(Error("无法启动已安装的程序").caused_by(errno_error(error)),
                              {plan.program.parent_path(), plan.record, true, {}});
    log::warn(kLogTarget, "start refused", {{"error", failed.why->full_text()}, {"shown", failed.plan.refusal}});
    return failed.plan;
}

}  // namespace tavrik::updates
