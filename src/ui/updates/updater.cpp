/*
 * Runs update checks in the background and turns their reports into the state of the shared
 * Updater. A check starts from a timer or a click, passes through check_for_updates into a job,
 * and ends in finish_update_check, which updates the fields and then signals once. The checking
 * flag spans that whole path and keeps a second check from starting. Installing is separate:
 * on_install_update only starts the helper process.
 */
#include "ui/updates/updater.h"

#include <QWidget>
#include <algorithm>

#include "core/jobs.h"
#include "core/log.h"
#include "core/semver.h"
#include "core/version.h"
#include "ui/kit/app_state.h"
#include "updates/helper.h"
#include "updates/source.h"

namespace tavrik::ui::updater {

namespace {

constexpr const char* kTarget = "tavrik::ui::updater";

// Parsed on first use and then kept. The dereference relies on kProgramVersion being a valid
// semantic version.
const SemVer& running_version() {
    static const SemVer version = *SemVer::parse(kProgramVersion);
    return version;
}

// The status line and the further effects of one outcome.
void apply_outcome(Updater& updater, const updates::UpdateCheck& outcome) {
    std::visit(
        [&](const auto& o) {
            using T = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<T, updates::UpToDate>) {
                updater.status = "已是最新版本";
            } else if constexpr (std::is_same_v<T, updates::Available>) {
                updater.status = QString::fromStdString("Linux 最新版本 " + o.version);
            } else if constexpr (std::is_same_v<T, updates::Ready>) {
                updater.status = QString::fromStdString("v" + o.manifest.version + " 已下载，退出时安装");
                const bool mandatory = std::any_of(
                    o.manifest.releases.begin(), o.manifest.releases.end(), [](const updates::ReleaseNotes& release) {
                        // A manifest may list older releases too, so a forced one counts only
                        // above the running version. Running 1.2.0, a forced 1.1.0 is ignored,
                        // while a forced 1.3.0 makes the update mandatory even if the newest
                        // release, 1.4.0, isn't forced.
                        return release.force_update && release.version > running_version();
                    });
                // Once set, this stops further checks, see the first line of check_for_updates.
                if (mandatory) updater.required_update = RequiredUpdate{o.manifest.version, o.manifest.releases};
            } else if constexpr (std::is_same_v<T, updates::Rejected>) {
                updater.status = QString::fromStdString(o.version + " 安装失败，已恢复旧版");
            } else if constexpr (std::is_same_v<T, updates::Busy>) {
                updater.status = "更新正在处理中";
            }
        },
        outcome);
}

}  // namespace

// has_source is worked out from the settings parameter before settings_ moves it away. The order
// of the members in the class decides this, not the order of this list.
Updater::Updater(updates::ReleaseHistory history, bool auto_update_, updates::UpdateSettings settings, QObject* parent)
    : QObject(parent),
      release_history(std::move(history)),
      auto_update(auto_update_),
      has_source(updates::update_base_url(settings).has_value()),
      settings_(std::move(settings)) {
    // The runner holds its own copy of the settings, so a job can use it without reading the
    // Updater from another thread.
    run_check_ = [settings = settings_](bool prepare) { return updates::run_update_check(prepare, settings); };
    first_.setSingleShot(true);
    connect(&first_, &QTimer::timeout, this, [this] {
        // Started before the check, so the period counts from the start of the first check.
        every_.start();
        check_for_updates(*this);
    });
    connect(&every_, &QTimer::timeout, this, [this] { check_for_updates(*this); });
}

void Updater::start_check_loop(std::chrono::milliseconds first, std::chrono::milliseconds period) {
    if (!has_source) return;  // nothing to ask, ever
    every_.setInterval(period);
    first_.start(first);
}

void check_for_updates(Updater& updater) {
    if (updater.checking || updater.required_update) return;
    if (!updater.has_source) {
        // A build without an update address: no check can ever succeed, so none is tried.
        updater.status = kNoUpdateSource;
        log::info(kTarget, "this build has no update source");
        updater.notify();
        return;
    }
    // Set before the job starts, so a timer or click that comes meanwhile returns early.
    updater.checking = true;
    updater.status = updater.auto_update ? "正在检查并准备更新…" : "正在检查更新…";
    updater.notify();
    // Copied now, as is the runner below, so the job doesn't depend on later changes to the
    // Updater.
    const bool prepare = updater.auto_update;
    run_job(
        &updater,
        [runner = updater.check_runner(), prepare]() -> Result<updates::UpdateCheckReport> { return runner(prepare); },
        [updater = &updater](Result<updates::UpdateCheckReport> report) {
            if (!report) {
                // A job that failed becomes a report without a manifest, so it takes the same path
                // as a failed check and checking is cleared.
                finish_update_check(*updater, updates::UpdateCheckReport{std::nullopt, fail(report.error())});
                return;
            }
            finish_update_check(*updater, *report);
        });
}

void check_for_updates() {
    if (auto* updater = AppState::instance().updater()) check_for_updates(*updater);
}

void on_check_for_updates() { check_for_updates(); }

void finish_update_check(Updater& updater, const updates::UpdateCheckReport& report) {
    // Notes are merged even when the outcome is an error, as long as a manifest came. A version
    // already in the history gets the newer text.
    if (report.manifest) {
        for (const auto& release : report.manifest->releases)
            updater.release_history.insert_or_assign(release.version, release);
    }
    updater.checking = false;
    // Decided anew by each check: after Ready, a check that fails or ends in Busy sets it back to
    // false.
    updater.update_ready = report.outcome && std::holds_alternative<updates::Ready>(*report.outcome);
    if (!report.outcome) {
        updater.status = "更新暂时不可用，请稍后重试";
        log::warn(kTarget, "update check failed", {{"error", report.outcome.error().full_text()}});
    } else {
        apply_outcome(updater, *report.outcome);
    }
    // Comes last, so listeners see the flags, history and status of one and the same check.
    updater.notify();
}

void update_check_loop(Updater& updater, std::chrono::milliseconds first, std::chrono::milliseconds period) {
    updater.start_check_loop(first, period);
}

// A failure isn't returned to the caller; the log and the recorded error are its only traces.
void on_install_update(const updates::UpdateSettings& settings) {
    if (auto started = updates::spawn_update_helper(settings); !started) {
        log::error(kTarget, "failed to start update installation", {{"error", started.error().full_text()}});
        updates::record_update_error(started.error());
    }
}

// Running 1.1.0 with releases 1.0.0, 1.1.0, 1.2.0 and 1.3.0, the result is 1.3.0, 1.2.0. It is
// empty when nothing is newer.
std::vector<updates::ReleaseNotes> newer_releases(const RequiredUpdate& update) {
    std::vector<updates::ReleaseNotes> newer;
    for (const auto& release : update.releases) {
        if (release.version > running_version()) newer.push_back(release);
    }
    std::stable_sort(newer.begin(), newer.end(), [](const auto& a, const auto& b) { return a.version > b.version; });
    return newer;
}

}  // namespace tavrik::ui::updater
