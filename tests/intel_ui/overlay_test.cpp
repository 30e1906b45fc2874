/*
 * Drives the alert window through its widgets, which are looked up by object name, with no toolbox
 * behind it. Alerts come in through the constructor or sync_alerts, and requests go out through
 * the OverlayActions callbacks, which Recorder notes down. A click only reports what was asked
 * for; the list changes when a new one is handed in. The begin_move hook is replaced in the last
 * test, so dragging is checked without a window manager.
 */
#include "ui/intel/overlay.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "core/log.h"
#include "ui/kit/widgets.h"

namespace tavrik::ui::toolbox::intel_overlay {
namespace {

// The key is stored as the message id, which is what the clear callback receives and what
// sync_alerts compares.
IntelAlert alert(std::string system, std::optional<std::uint64_t> jumps, std::string key) {
    IntelAlert a;
    a.system = std::move(system);
    a.jumps = jumps;
    a.message.id = std::move(key);
    a.message.text = a.system + " +1";
    return a;
}

// Gives null when no child has both the name and the type T; the default finds a widget of any
// class.
template <typename T = QWidget>
T* find(const QWidget& root, const QString& name) {
    return root.findChild<T*>(name);
}

struct Recorder {
    std::vector<std::string> cleared;
    int cleared_all = 0;
    // The callbacks hold a pointer to this Recorder, so it must outlive the overlay; the tests
    // declare it first for that reason.
    OverlayActions actions() {
        return {[this](const std::string& key) { cleared.push_back(key); }, [this] { ++cleared_all; }};
    }
};

TEST(IntelOverlay, EmptyListShowsItsStateAndDisablesClearAll) {
    Recorder recorder;
    IntelOverlay overlay({}, recorder.actions());
    overlay.resize(kWidth, kHeight);
    overlay.show();
    ASSERT_NE(find(overlay, "intel-overlay-empty"), nullptr);
    EXPECT_EQ(find<QLabel>(overlay, "intel-overlay-empty")->text(), "暂无预警");
    EXPECT_EQ(find<QLabel>(overlay, "intel-overlay-count")->text(), "0 条");
    EXPECT_FALSE(find<QPushButton>(overlay, "intel-overlay-clear-all")->isEnabled());
    EXPECT_EQ(find(overlay, "intel-overlay-row-0"), nullptr);
    EXPECT_EQ(find<QPushButton>(overlay, "intel-overlay-close")->toolTip(), "关闭预警小窗");
}

TEST(IntelOverlay, RowsShowBadgesByJumpCount) {
    struct Case {
        std::optional<std::uint64_t> jumps;
        QString text;
        std::uint32_t background, foreground;
    };
    // The colours change between 2 and 3 jumps and between 5 and 6. An unknown count has its own
    // colours and a dash, so it cannot be mistaken for 0 jumps.
    const Case cases[] = {
        {std::nullopt, "—", 0xF7F8FA, 0x787C86}, {0, "0 跳", 0xFCEEED, 0xAB403B}, {2, "2 跳", 0xFCEEED, 0xAB403B},
        {3, "3 跳", 0xFFF3E4, 0x895019},         {5, "5 跳", 0xFFF3E4, 0x895019}, {6, "6 跳", 0xEBF7F7, 0x226565},
    };
    std::vector<IntelAlert> alerts;
    // The size is read before the alert is added, so the keys run from k0 to k5.
    for (const Case& c : cases) alerts.push_back(alert("<b>Jita</b>", c.jumps, "k" + std::to_string(alerts.size())));
    Recorder recorder;
    IntelOverlay overlay(alerts, recorder.actions());
    overlay.show();
    EXPECT_EQ(find<QLabel>(overlay, "intel-overlay-count")->text(), "6 条");
    EXPECT_TRUE(find<QPushButton>(overlay, "intel-overlay-clear-all")->isEnabled());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        QWidget* row = find(overlay, QString("intel-overlay-row-%1").arg(i));
        ASSERT_NE(row, nullptr);
        const auto* badge = row->findChild<BadgeWidget*>();
        ASSERT_NE(badge, nullptr);
        EXPECT_EQ(badge->badge().text, cases[i].text);
        EXPECT_EQ(badge->badge().background, cases[i].background);
        EXPECT_EQ(badge->badge().foreground, cases[i].foreground);
        EXPECT_EQ(row->accessibleName(), "<b>Jita</b> · " + cases[i].text);
        const auto* system = row->findChild<QLabel*>("intel-overlay-system");
        // Plain text format keeps markup in a system name from being rendered; the tags must
        // appear as typed.
        EXPECT_EQ(system->textFormat(), Qt::PlainText);
        EXPECT_EQ(system->text(), "<b>Jita</b>");
    }
}

TEST(IntelOverlay, ClearButtonsAskTheToolbox) {
    Recorder recorder;
    IntelOverlay overlay({alert("Jita", 1, "a"), alert("Amarr", 2, "b")}, recorder.actions());
    overlay.show();
    QTest::mouseClick(find<QPushButton>(overlay, "intel-overlay-clear-1"), Qt::LeftButton);
    QTest::mouseClick(find<QPushButton>(overlay, "intel-overlay-clear-all"), Qt::LeftButton);
    // Row 1 is the second alert, and the callback gets its key "b" rather than its index.
    EXPECT_EQ(recorder.cleared, std::vector<std::string>{"b"});
    EXPECT_EQ(recorder.cleared_all, 1);
    EXPECT_EQ(overlay.alerts().size(), 2u);  // only the toolbox changes the list
    // Once the toolbox is gone its actions do nothing; the overlay copes with empty ones.
    IntelOverlay orphan({alert("Jita", 1, "a")}, {});
    orphan.show();
    // No expectation follows: the test passes if the click returns without an exception or a
    // crash.
    QTest::mouseClick(find<QPushButton>(orphan, "intel-overlay-clear-0"), Qt::LeftButton);
}

TEST(IntelOverlay, TakesTheToolboxListOnlyWhenKeysOrCountsDiffer) {
    IntelOverlay overlay({alert("Jita", 1, "a"), alert("Amarr", std::nullopt, "b")}, {});
    overlay.show();
    // Kept to detect a rebuild: after a sync that changes nothing, the very same widget must still
    // be there.
    QWidget* first_row = find(overlay, "intel-overlay-row-0");
    auto same = overlay.alerts();
    same[0].system = "renamed";  // not compared
    EXPECT_FALSE(overlay.sync_alerts(same));
    EXPECT_EQ(find(overlay, "intel-overlay-row-0"), first_row);
    // Each list is compared with the one set just before it. The first drops an alert, the second
    // goes from one alert to two, and the third changes key "b" to "c" and 0 jumps to unknown.
    for (auto changed : {std::vector<IntelAlert>{alert("Jita", 1, "a")},
                         std::vector<IntelAlert>{alert("Jita", 1, "a"), alert("Amarr", 0, "b")},
                         std::vector<IntelAlert>{alert("Jita", 1, "a"), alert("Amarr", std::nullopt, "c")}}) {
        EXPECT_TRUE(overlay.sync_alerts(changed));
        EXPECT_TRUE(same_alerts(overlay.alerts(), changed));
    }
    EXPECT_TRUE(overlay.sync_alerts({}));
    EXPECT_NE(find(overlay, "intel-overlay-empty"), nullptr);
}

TEST(IntelOverlay, OnlyALeftPressOnTheTitleMovesTheWindow) {
    IntelOverlay overlay({alert("Jita", 1, "a")}, {});
    overlay.resize(kWidth, kHeight);
    overlay.show();
    int moves = 0;
    overlay.begin_move = [&]() -> Result<> {
        ++moves;
        return fail("no window manager");
    };
    QWidget* title = find(overlay, "intel-overlay-title");
    log::ScopedCapture capture;
    QTest::mousePress(title, Qt::RightButton, {}, QPoint(30, 20));
    QTest::mouseRelease(title, Qt::RightButton, {}, QPoint(30, 20));
    // A left click on a button must not start a move either; the press has to land on the title.
    QTest::mouseClick(find<QPushButton>(overlay, "intel-overlay-clear-all"), Qt::LeftButton);
    EXPECT_EQ(moves, 0);
    QTest::mousePress(title, Qt::LeftButton, {}, QPoint(30, 20));
    QTest::mouseRelease(title, Qt::LeftButton, {}, QPoint(30, 20));
    EXPECT_EQ(moves, 1);
    // An assertion rather than an expectation, since back() on an empty list of records would be
    // undefined.
    ASSERT_TRUE(capture.contains(log::Level::Warn, "failed to move intel overlay"));
    EXPECT_EQ(capture.records().back().field("error"), "no window manager");
}

}  // namespace
}  // namespace tavrik::ui::toolbox::intel_overlay
