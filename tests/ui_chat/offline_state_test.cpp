// The offline state's actions and its progress loop, and the settings page's offline card.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <condition_variable>
#include <mutex>

#include "support/env.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "ui/kit/app_state.h"
#include "ui/kit/toast.h"
#include "ui/translation/offline.h"
#include "ui/translation/offline_card.h"
#include "ui/translation/translation_jobs.h"

namespace tavrik::ui::offline {
namespace {

namespace fs = std::filesystem;
namespace to = tools::offline;
using test::write_text;

// A background task the test releases when it wants.
struct HeldTask {
    // Guards released and runs_, which the task's thread and the test's thread both use.
    std::mutex mutex;
    std::condition_variable cv;
    // Stays true once set, so a run that starts after release does not wait.
    bool released = false;
    Result<> result;
    std::vector<std::uint8_t> sends;

    // Runs on the model's background thread. It sends its percentages, counts itself and then
    // blocks until release. Waiting on the condition gives the mutex back, which is what lets runs
    // and release get in.
    Result<> run(const to::ProgressSender& progress) {
        std::unique_lock lock(mutex);
        for (auto p : sends) progress.send(p);
        ++runs_;  // counted once every percentage is sent
        // The condition is checked before the first wait, so a release that came earlier is not
        // missed, and a spurious wake-up does not end the task.
        cv.wait(lock, [this] { return released; });
        return result;
    }
    // The lock is held by run from its start until it waits, so a count of 1 also means that all
    // its percentages have been sent.
    int runs() {
        std::lock_guard lock(mutex);
        return runs_;
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        cv.notify_all();
    }

private:
    int runs_ = 0;
};

// Puts a Model into AppState whose folders all lie in a temporary directory, and lets a test run
// the progress loop by hand. Changes to has_source reach the model at its next call of setup.
class OfflineState : public ::testing::Test {
protected:
    // Declared before roots, which is built from it: members are initialised in the order of their
    // declaration.
    test::TempDir dir;
    to::OfflineRoots roots{dir / "data", dir / "program", dir / "home"};
    QWidget window;
    // Not owned: AppState holds the model from SetUp until TearDown resets it, and the pointer
    // must not be used after that.
    Model* model = nullptr;
    bool has_source = true;  // whether the setup names a model source

    void SetUp() override {
        auto created = std::make_unique<Model>(false, false);
        // Taken before the move below, which leaves created null.
        model = created.get();
        // Runs at each request for a setup and reads has_source then, so a test can switch the
        // source on or off while a card is open.
        model->setup = [this] {
            to::ModelSetup setup;
            setup.translator.roots = roots;
            // A source nothing here ever reaches: the tests end before any download.
            setup.sources = has_source ? std::vector<std::string>{"https://model.invalid/model.zip"}
                                       : std::vector<std::string>{};
            setup.archive_sha256 = std::string(64, '0');
            return setup;
        };
        model->progress_period = std::chrono::hours(1);  // passes are run by hand
        AppState::instance().set_model(std::move(created));
    }
    void TearDown() override { AppState::instance().reset(); }

    // Creates the files that the readiness check looks for: the interpreter in the program folder,
    // the rest in the model folder. Their contents are placeholders, so the check passes on
    // presence.
    void install_model_files() {
        write_text(dir / "program/translator/bin/python3", "");
        for (const char* name : {"ready", "model/model.bin", "model/config.json", "model/shared_vocabulary.json",
                                 "sentencepiece.model", "metadata.json"}) {
            write_text(roots.model_dir() / name, "x");
        }
    }
    std::vector<Toast> toasts() { return toast_host_of(&window)->toasts(); }
    // progress_pass returns true while the loop has to go on. The end comes from another thread,
    // so passes are repeated until one returns false.
    bool run_loop_to_end() {
        return test::wait_until([this] { return !model->progress_pass(); });
    }
};

TEST_F(OfflineState, TwoPressesStartOnePreparationAndTheLoopTakesTheLastPercentage) {
    HeldTask task;
    task.sends = {3, 5, 7};
    // The task is captured by reference, so it has to outlive the preparation; the test therefore
    // runs the loop to its end before it returns.
    model->prepare = [&](const to::ModelSetup&, const to::ProgressSender& p) { return task.run(p); };
    QSignalSpy changes(model, &Model::changed);

    start_model_download(*model);
    EXPECT_TRUE(model->busy);
    // Busy is set within the call, but there is no percentage until a pass has picked one up.
    EXPECT_FALSE(model->progress);
    EXPECT_TRUE(model->progress_loop_running());
    start_model_download(*model);  // busy: nothing
    // Without this wait the first pass could find just some of the three percentages.
    ASSERT_TRUE(test::wait_until([&] { return task.runs() == 1; }));
    // Drops the signals of the start, so the counts below belong to the passes.
    changes.clear();

    EXPECT_TRUE(model->progress_pass());
    // One pass takes 3, 5 and 7 together and keeps the last.
    EXPECT_EQ(model->progress, 7);
    EXPECT_EQ(changes.count(), 1);  // one redraw for three percentages
    EXPECT_TRUE(model->progress_pass());
    EXPECT_EQ(changes.count(), 1);  // nothing new, nothing redrawn

    // The files must be in place before the release: readiness is looked up when the preparation
    // ends.
    install_model_files();
    task.release();
    ASSERT_TRUE(run_loop_to_end());
    EXPECT_FALSE(model->busy);
    EXPECT_TRUE(model->ready);
    EXPECT_FALSE(model->status);
    EXPECT_EQ(model->progress, 7);  // kept until the next start
    EXPECT_FALSE(model->enabled);   // a preparation does not switch anything on
    EXPECT_EQ(task.runs(), 1);
}

TEST_F(OfflineState, FailureBeforeTheDownloadLeavesNoProgressAndKeepsTheText) {
    // No uv can be found: PATH names a folder that does not exist, and the home folder is inside
    // the empty temporary directory.
    test::ScopedEnv path("PATH", (dir / "nothing").string());
    start_model_download(*model);  // the real task: no uv anywhere
    ASSERT_TRUE(run_loop_to_end());
    EXPECT_FALSE(model->busy);
    EXPECT_FALSE(model->progress);
    EXPECT_EQ(model->status, QStringLiteral("开发版需要安装 uv 才能准备翻译环境"));
    EXPECT_FALSE(model->ready);
}

// Follows the switch through a refusal, a success, a marker that is already missing and one that
// cannot be deleted. The marker is a file named "enabled" in the base folder.
TEST_F(OfflineState, SwitchingOnNeedsTheModelAndOffAlwaysWorksUnlessTheMarkerStays) {
    toggle_offline_translation(*model, true, &window);
    EXPECT_FALSE(model->enabled);
    ASSERT_EQ(toasts().size(), 1u);
    EXPECT_EQ(toasts()[0].kind, ToastKind::Error);
    EXPECT_EQ(toasts()[0].text, QStringLiteral("请先下载离线模型"));

    install_model_files();
    toggle_offline_translation(*model, true, &window);
    EXPECT_TRUE(model->enabled);
    EXPECT_TRUE(fs::exists(roots.base() / "enabled"));

    // Deletes the marker behind the model's back, so switching off finds nothing to remove.
    fs::remove(roots.base() / "enabled");
    toggle_offline_translation(*model, false, &window);  // already gone: fine
    EXPECT_FALSE(model->enabled);

    // A marker that cannot be removed: the switch stays on and the toast says why.
    model->enabled = true;
    // Turns the marker's path into a folder with a file in it, which a plain file removal cannot
    // delete.
    write_text(roots.base() / "enabled/inside", "");
    toggle_offline_translation(*model, false, &window);
    EXPECT_TRUE(model->enabled);
    // Two in total: the refusal at the start and this failure. The switches that worked in between
    // added no toast.
    ASSERT_EQ(toasts().size(), 2u);
    EXPECT_FALSE(toasts()[1].text.isEmpty());
    EXPECT_FALSE(toasts()[1].text.contains("os error")) << toasts()[1].text.toStdString();  // logged, not shown
}

TEST_F(OfflineState, QuitHookSetsTheFlagThePreparationWatches) {
    register_translation_quit_hook();
    EXPECT_FALSE(translation_quit_flag()->load());
    // Both sides hold the same flag object, not a copy, so a preparation sees the change that the
    // quit hook makes.
    EXPECT_EQ(Model::default_setup().translator.cancel, translation_quit_flag());
    AppState::instance().run_quit_hooks();
    EXPECT_TRUE(translation_quit_flag()->load());
    register_translation_quit_hook();  // a new start in this process
    // The flag outlives the test, so this reset also keeps a later test in the same process from
    // starting as if the program were quitting.
    EXPECT_FALSE(translation_quit_flag()->load());
}

// Finds the card's widgets once and keeps the pointers, so it must be made after the card and not
// be used beyond it. A missing widget gives null.
struct CardView {
    explicit CardView(OfflineCard& card)
        : status(card.findChild<QLabel*>("offline-model-status")),
          install(card.findChild<QPushButton*>("offline-install")),
          progress(card.findChild<QProgressBar*>("offline-progress")),
          hint(card.findChild<QLabel*>("offline-enabled-hint")),
          toggle(card.findChild<QAbstractButton*>("offline-enabled")) {}
    QLabel* status;
    QPushButton* install;
    QProgressBar* progress;
    QLabel* hint;
    QAbstractButton* toggle;
};

TEST_F(OfflineState, CardShowsEachStageOfAPreparation) {
    OfflineCard card(&window);
    CardView view(card);
    ASSERT_TRUE(view.status && view.install && view.progress && view.hint && view.toggle);
    const QString line = QStringLiteral("Argos 1.9   ·   英语 → 简体中文   ·   ");
    EXPECT_EQ(view.status->text(), line + "67.5 MiB");
    EXPECT_EQ(view.install->text(), QStringLiteral("下载模型"));
    // The window is never shown here, so isVisible would be false for every widget; isHidden tells
    // whether the bar itself was hidden.
    EXPECT_TRUE(view.progress->isHidden());

    model->busy = true;
    model->notify();
    // No event run is needed: the card updates its widgets during notify.
    EXPECT_EQ(view.status->text(), line + "准备翻译引擎…");
    EXPECT_EQ(view.install->text(), QStringLiteral("准备中"));
    EXPECT_FALSE(view.install->isEnabled());
    EXPECT_FALSE(view.progress->isHidden());
    // Qt draws a bar whose minimum and maximum are both 0 as a moving busy bar.
    EXPECT_EQ(view.progress->maximum(), 0);  // working without a known fraction
    EXPECT_EQ(view.progress->property("percent").toInt(), 0);

    model->progress = 42;
    model->notify();
    EXPECT_EQ(view.status->text(), line + "正在下载  42%");
    EXPECT_EQ(view.progress->maximum(), 100);
    EXPECT_EQ(view.progress->value(), 42);

    model->progress = 100;
    model->notify();
    EXPECT_EQ(view.status->text(), line + "校验并加载模型…");
    // At 100 the download is over, but checking and loading have no known fraction, so the bar
    // goes back to the busy form. The property still holds the number.
    EXPECT_EQ(view.progress->maximum(), 0);
    EXPECT_EQ(view.progress->property("percent").toInt(), 100);

    model->busy = false;
    model->status = QStringLiteral("模型下载或校验失败，请重试");
    model->notify();
    EXPECT_EQ(view.status->text(), line + "模型下载或校验失败，请重试");
    EXPECT_EQ(view.install->text(), QStringLiteral("下载模型"));
    EXPECT_TRUE(view.progress->isHidden());
    // Being ready changes the button at once, while the failure text stays in the line until the
    // status is reset below.
    model->ready = true;
    model->notify();
    EXPECT_EQ(view.install->text(), QStringLiteral("重新下载"));
    model->status.reset();
    model->notify();
    EXPECT_EQ(view.status->text(), line + "已下载");
}

TEST_F(OfflineState, CardOfABuildWithoutASourceSaysSoAndBuildsNothing) {
    // A uv that notes every run: a press with a source runs it (last), one without never does.
    const fs::path uv = dir / "home/.local/bin/uv";
    const fs::path uv_log = dir / "home/.local/bin/uv.log";
    // The script logs its arguments beside itself and exits with 2, so a run leaves a trace and
    // then counts as a failure.
    write_text(uv, "#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/uv.log\"\nexit 2\n");
    // Without the execute permission the script could not be started.
    fs::permissions(uv, fs::perms::owner_all);
    // Set before the card is built, since the card shows the missing source without any press.
    has_source = false;

    OfflineCard card(&window);
    CardView view(card);
    const QString line = QStringLiteral("Argos 1.9   ·   英语 → 简体中文   ·   ");
    EXPECT_EQ(view.status->text(), line + "此版本未配置模型下载源");  // at once, before any press
    EXPECT_EQ(view.install->text(), QStringLiteral("下载模型"));
    EXPECT_FALSE(view.install->isEnabled());
    EXPECT_EQ(view.install->toolTip(), QStringLiteral("此版本未配置模型下载源"));
    // Qt ignores click on a disabled button, so the call below goes to the handler directly.
    view.install->click();
    start_model_download(*model);  // the handler refuses as well
    EXPECT_FALSE(model->busy);
    EXPECT_FALSE(model->progress_loop_running());
    EXPECT_FALSE(model->status);
    EXPECT_EQ(view.status->text(), line + "此版本未配置模型下载源");
    EXPECT_FALSE(fs::exists(uv_log)) << "the runtime was built";
    EXPECT_FALSE(fs::exists(roots.base())) << "folders were made";

    // With a source the same press builds the runtime with that uv: the check above could fail.
    has_source = true;
    // The notify makes the card ask for the setup again and pick up the changed source.
    model->notify();
    EXPECT_EQ(view.status->text(), line + "67.5 MiB");
    EXPECT_TRUE(view.install->isEnabled());
    EXPECT_TRUE(view.install->toolTip().isEmpty());
    view.install->click();
    EXPECT_TRUE(model->busy);
    ASSERT_TRUE(run_loop_to_end());
    EXPECT_EQ(model->status, QStringLiteral("创建离线翻译环境失败"));
    // The log proves that the press got as far as running uv, so its absence above was not due to
    // a uv that could not be found.
    EXPECT_NE(test::read_text(uv_log).find("venv"), std::string::npos);

    // A model installed earlier stays in use; downloading it again is what cannot start.
    has_source = false;
    model->status.reset();
    model->ready = true;
    model->notify();
    EXPECT_EQ(view.status->text(), line + "已下载");
    EXPECT_EQ(view.install->text(), QStringLiteral("重新下载"));
    EXPECT_FALSE(view.install->isEnabled());
    EXPECT_EQ(view.install->toolTip(), QStringLiteral("此版本未配置模型下载源"));
}

TEST_F(OfflineState, CardSwitchCanAlwaysBeTurnedOffAndARefusalKeepsItOff) {
    OfflineCard card(&window);
    CardView view(card);
    // Neither on nor ready: there is nothing to switch on yet. Either of the two makes the switch
    // usable, as the next steps show.
    EXPECT_FALSE(view.toggle->isEnabled());
    EXPECT_EQ(view.hint->text(), QStringLiteral("下载模型后即可开启"));

    model->enabled = true;  // on, although the model has gone since
    model->notify();
    EXPECT_TRUE(view.toggle->isEnabled());
    EXPECT_TRUE(view.toggle->isChecked());
    EXPECT_EQ(view.hint->text(), QStringLiteral("聊天消息仅在本机翻译"));

    // Believed ready, but the files are gone: the click is refused and the switch stays off.
    model->enabled = false;
    // Sets the flag without the files, so the switch is enabled but the press must find out for
    // itself.
    model->ready = true;
    model->notify();
    EXPECT_EQ(view.hint->text(), QStringLiteral("开启后使用本地模型翻译英语消息"));
    view.toggle->click();
    EXPECT_FALSE(model->enabled);
    // The click flips a checkable button first, so after the refusal the card has to set it back
    // to the model's state.
    EXPECT_FALSE(view.toggle->isChecked());
    ASSERT_EQ(toasts().size(), 1u);
    EXPECT_EQ(toasts()[0].text, QStringLiteral("请先下载离线模型"));

    install_model_files();
    // The files are checked at each press, so the same click now succeeds.
    view.toggle->click();
    EXPECT_TRUE(model->enabled);
    EXPECT_TRUE(view.toggle->isChecked());
}

}  // namespace
}  // namespace tavrik::ui::offline
