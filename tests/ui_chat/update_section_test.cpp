// The settings page's "软件更新" tab over the application's update state.

#include "ui/updates/update_section.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include "ui/kit/app_state.h"
#include "ui/updates/updater.h"

namespace tavrik::ui::updater {
namespace {

// The parse result is dereferenced unchecked, so the version passed in must be well formed.
updates::ReleaseNotes release(const char* version, updates::CalendarDate date) {
    updates::ReleaseNotes notes;
    notes.version = *SemVer::parse(version);
    notes.date = date;
    return notes;
}

class UpdateSectionTest : public ::testing::Test {
protected:
    // Borrowed: AppState owns the object from SetUp on, and the reset in TearDown ends its use.
    Updater* updater = nullptr;
    int checks = 0;

    void SetUp() override {
        // The raw pointer has to be taken before the move, which leaves the unique_ptr empty.
        auto created = std::make_unique<Updater>(updates::ReleaseHistory{}, false);
        updater = created.get();
        AppState::instance().set_updater(std::move(created));
    }
    void TearDown() override { AppState::instance().reset(); }
};

TEST_F(UpdateSectionTest, HeaderShowsTheVersionAndTheStatusAfterIt) {
    UpdateSection section([this] { ++checks; });
    auto* status = section.findChild<QLabel*>("tools-update-status");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(), QStringLiteral("当前版本  v1.0.0"));
    updater->status = QStringLiteral("已是最新版本");
    // The fields are plain data, so the label is expected to follow only after notify().
    updater->notify();
    EXPECT_EQ(status->text(), QStringLiteral("当前版本  v1.0.0   ·   已是最新版本"));
    // The click must reach the callback given to the constructor; the updater itself starts
    // nothing here.
    section.findChild<QPushButton*>("tools-check-update")->click();
    EXPECT_EQ(checks, 1);
}

TEST_F(UpdateSectionTest, InstallButtonOnlyForAReadyUpdateWhileNoCheckRuns) {
    UpdateSection section([] {});
    auto* install = section.findChild<QPushButton*>("tools-install-update");
    auto* check = section.findChild<QPushButton*>("tools-check-update");
    ASSERT_TRUE(install && check);
    // The section is never shown, so isVisible() would be false for every child. isHidden()
    // reports the button's own state instead.
    EXPECT_TRUE(install->isHidden());
    // Ready and checking at once: the running check wins and keeps the install button away until
    // it ends.
    updater->update_ready = true;
    updater->checking = true;
    updater->notify();
    EXPECT_TRUE(install->isHidden());
    EXPECT_FALSE(check->isEnabled());
    EXPECT_TRUE(check->property("loading").toBool());
    updater->checking = false;
    updater->notify();
    EXPECT_FALSE(install->isHidden());
    EXPECT_EQ(install->text(), QStringLiteral("安装并退出"));
    EXPECT_TRUE(check->isEnabled());
}

TEST_F(UpdateSectionTest, HistoryLineNamesTheNewestRelease) {
    UpdateSection section([] {});
    auto* latest = section.findChild<QLabel*>("tools-latest-release");
    ASSERT_NE(latest, nullptr);
    // An empty history leaves the line blank.
    EXPECT_EQ(latest->text(), QString());
    ASSERT_NE(section.findChild<QPushButton*>("tools-open-history"), nullptr);
    // The history is ordered by version, not by insertion: 1.0.0 goes in first and is still the
    // one named after 0.3.4 follows.
    updater->release_history.emplace(*SemVer::parse("1.0.0"), release("1.0.0", {2026, 3, 9}));
    updater->release_history.emplace(*SemVer::parse("0.3.4"), release("0.3.4", {2025, 12, 1}));
    updater->notify();
    EXPECT_EQ(latest->text(), QStringLiteral("v1.0.0   ·   2026-03-09"));
}

}  // namespace
}  // namespace tavrik::ui::updater
