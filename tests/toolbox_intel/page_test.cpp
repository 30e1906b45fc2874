/*
 * Checks the alert page and the overlay window as widgets on the toolbox of IntelTest. State is
 * changed through typed inputs, polls, or direct assignment followed by notify(), and the widgets
 * are then looked up by object name. Clicks go the other way, and their effect is read from the
 * toolbox's state. A redraw may delete and rebuild widgets, so Page::get() lets pending events run
 * before each lookup, and a widget pointer should not be kept across a change.
 */
#include <QApplication>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include "intel_fixture.h"
#include "support/held_pool.h"
#include "ui/intel/intel_page.h"
#include "ui/intel/overlay.h"
#include "ui/kit/widgets.h"

namespace tavrik::ui::toolbox::test {
namespace {

using tavrik::test::wait_until;

template <typename T = QWidget>
T* find(const QWidget& root, const QString& name) {
    // Searches all descendants and gives null when none has both the name and the type, which
    // tests use to show that a widget is absent.
    return root.findChild<T*>(name);
}

// Builds an alert without logs or a poll. The key becomes the message id, by which an alert is
// cleared, and the sender contains a tag so that a cell that reads markup would show a different
// text.
IntelAlert alert(const std::string& system, std::optional<std::uint64_t> jumps, const std::string& key,
                 Clock::WallTime raised) {
    IntelAlert a;
    a.system = system;
    a.jumps = jumps;
    a.raised_at = raised;
    a.message.id = key;
    a.message.sender = "Scout <b>";
    a.message.text = system + " +1";
    a.message.time = std::chrono::floor<std::chrono::seconds>(raised);
    return a;
}

// The page, shown in the test window, redrawn after each change.
struct Page {
    std::unique_ptr<QWidget> widget;
    Page(Toolbox& t, QWidget& window) : widget(intel::render_channel_intel_page(t, &window)) { widget->show(); }
    void sync() {
        // processEvents() does not deliver the deletions that deleteLater() has posted, so a
        // replaced widget would still be found under its name. A null receiver delivers them for
        // every object.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    template <typename T = QWidget>
    T* get(const QString& name) {
        sync();
        return find<T>(*widget, name);
    }
};

TEST_F(IntelTest, TheToolbarFollowsListeningAndThePoll) {
    Toolbox& t = make_intel();
    Page page(t, window);
    EXPECT_EQ(page.get<QLabel>("tool-monitor-status")->text(), "未启动");
    EXPECT_EQ(page.get<QPushButton>("tool-monitor")->text(), "开始监听");
    // No choices yet: both dropdowns disabled, the typed texts shown.
    EXPECT_FALSE(page.get<QPushButton>("tool-intel-character")->isEnabled());
    EXPECT_EQ(page.get<QPushButton>("tool-intel-character")->text(), "Pilot");
    t.input(InputName::Channel).set_text("");
    EXPECT_EQ(page.get<QPushButton>("tool-intel-channel")->text(), "选择频道");

    in_system("Jita");
    report("Jita +1");
    t.input(InputName::Channel).set_text("Intel");
    poll();  // not listening: the chat messages and Local systems give the choices
    EXPECT_TRUE(page.get<QPushButton>("tool-intel-character")->isEnabled());
    EXPECT_TRUE(page.get<QPushButton>("tool-intel-channel")->isEnabled());
    EXPECT_EQ(intel::intel_characters(t), (std::set<std::string>{"Pilot"}));
    EXPECT_EQ(intel::intel_channels(t), (std::set<std::string>{"Intel", "Local"}));
    t.input(InputName::Character).set_text("pilot");  // byte for byte
    EXPECT_TRUE(intel::intel_channels(t).empty());
    EXPECT_FALSE(page.get<QPushButton>("tool-intel-channel")->isEnabled());
    t.input(InputName::Character).set_text("Pilot");

    {
        // The poll is still running when the buttons are looked at.
        tavrik::test::HeldPool held(pool);
        // The held pool keeps the poll from finishing, so the disabled state can be seen. The
        // scope has to end before settle(), or the poll could not complete.
        QTest::mouseClick(page.get<QPushButton>("tool-monitor"), Qt::LeftButton);
        EXPECT_FALSE(page.get<QPushButton>("tool-monitor")->isEnabled());
        EXPECT_FALSE(page.get<QPushButton>("tool-intel-character")->isEnabled());
    }
    settle();
    EXPECT_EQ(page.get<QLabel>("tool-monitor-status")->text(), "监听中");
    EXPECT_EQ(page.get<QPushButton>("tool-monitor")->text(), "停止监听");
    EXPECT_TRUE(page.get<QPushButton>("tool-monitor")->isEnabled());
    // The choices are locked while listening, not just while the first poll runs.
    EXPECT_FALSE(page.get<QPushButton>("tool-intel-channel")->isEnabled());
    QTest::mouseClick(page.get<QPushButton>("tool-monitor"), Qt::LeftButton);
    EXPECT_EQ(page.get<QLabel>("tool-monitor-status")->text(), "未启动");
}

// The text a tooltip shows: Qt draws it as markup when it might be markup.
QString tooltip_shown(const QString& tip) {
    QTextDocument doc;
    // A raw "T&J <b>" would be taken for markup here and lose its "<b>", so the comparison with
    // the name fails unless the tip was escaped. "R&D" has no tag and stays plain text.
    if (Qt::mightBeRichText(tip)) {
        doc.setHtml(tip);
    } else {
        doc.setPlainText(tip);
    }
    return doc.toPlainText();
}

// A button's or menu item's label as shown once Qt has read its "&" markers.
QString label_shown(const QString& text) { return QString(text).replace(QStringLiteral("&&"), QStringLiteral("&")); }

TEST_F(IntelTest, NamesFromTheLogsShowLiterallyInTheDropdownsAndTheirMenus) {
    Toolbox& t = make_intel();
    // Covers two hazards in one name: "&" marks a shortcut in a label, and "<b>" is markup in a
    // tooltip.
    const QString character = QStringLiteral("T&J <b>");  // fits the button unclipped
    const QString channel = QStringLiteral("R&D");
    // Written directly because write_log() makes every file's listening character "Pilot".
    tavrik::test::write_bytes(
        logs / "Corp_20240102_030405_1.txt",
        tavrik::test::utf16_bytes(tavrik::test::game_log_text(channel.toStdString(), character.toStdString(),
                                                              {tavrik::test::log_line(unix_now(), "Scout", "hi")})));
    t.input(InputName::Character).set_text(character);
    t.input(InputName::Channel).set_text(channel);
    Page page(t, window);
    poll();
    for (const auto& [id, name] :
         {std::pair{"tool-intel-character", character}, std::pair{"tool-intel-channel", channel}}) {
        auto* button = page.get<QPushButton>(id);
        ASSERT_TRUE(button->isEnabled()) << id;
        // A single "&" would turn the next letter into a shortcut and vanish from the label, so
        // "R&D" would show as "RD". Doubled, it is shown once and makes no shortcut.
        EXPECT_TRUE(QKeySequence::mnemonic(button->text()).isEmpty()) << button->text().toStdString();
        EXPECT_EQ(label_shown(button->text()), name);
        EXPECT_EQ(tooltip_shown(button->toolTip()), name);

        // The menu as the click opens it: its element id and rows without shortcut marks.
        QString menu_id;
        QStringList rows;
        // The click does not return while the menu is open, so a timer running in the menu's event
        // loop has to read the rows and close it.
        QTimer probe;
        probe.setInterval(10);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            // The timer may fire before the menu is up; the next try comes 10 ms later.
            if (menu == nullptr) return;
            menu_id = menu->objectName();
            for (QAction* a : menu->actions()) rows << a->text();
            // Closing the menu is what lets mouseClick() below return.
            menu->close();
        });
        probe.start();
        QTest::mouseClick(button, Qt::LeftButton);
        probe.stop();
        EXPECT_EQ(menu_id, QStringLiteral("dropdown-menu:") + id);
        ASSERT_EQ(rows.size(), 1) << id;
        EXPECT_TRUE(QKeySequence::mnemonic(rows[0]).isEmpty()) << rows[0].toStdString();
        EXPECT_EQ(label_shown(rows[0]), name);
    }
}

TEST_F(IntelTest, WithoutChatLogsTheCharacterDropdownSaysWhereTheFolderIsSet) {
    Toolbox& t = make_intel();
    t.input(InputName::Character).set_text("");
    Page page(t, window);
    auto* button = page.get<QPushButton>("tool-intel-character");
    EXPECT_FALSE(button->isEnabled());
    // The same text as the toast that a start without logs gives.
    EXPECT_EQ(button->toolTip(), QStringLiteral("未找到聊天日志，无法选择角色；请在 设置 → 频道预警 中设置日志目录"));
}

// The chosen tab is marked by an accent bar as wide as the tab along its bottom edge.
void expect_accent_bar_under(Page& page, int chosen) {
    for (int i = 0; i < 2; ++i) {
        QWidget* tab = page.get(QStringLiteral("tool-alert-tab-%1").arg(i));
        auto* bar = tab->findChild<QWidget*>("tab-indicator");
        ASSERT_NE(bar, nullptr) << i;
        EXPECT_EQ(bar->isVisible(), i == chosen) << i;
        // A hidden bar need not have any particular size or place, so only the chosen one is
        // measured.
        if (i != chosen) continue;
        // Two widths of zero would also be equal, so the bar must first have one.
        EXPECT_GT(bar->width(), 0);
        EXPECT_EQ(bar->width(), tab->width());
        // The bar's geometry is in its parent's coordinates, so it is compared with the tab's
        // rect(), which starts at 0, and not with the tab's own geometry.
        EXPECT_EQ(bar->geometry().bottom(), tab->rect().bottom());
    }
}

TEST_F(IntelTest, TheAlertTableShowsTheChosenTabUnderItsAccentBar) {
    Toolbox& t = make_intel();
    Page page(t, window);
    EXPECT_EQ(page.get<QLabel>("tool-alert-empty")->text(), "暂无预警");
    EXPECT_EQ(page.get<QLabel>("tool-alert-count")->text(), "0 条");
    EXPECT_FALSE(page.get<QPushButton>("tool-intel-clear-all")->isEnabled());
    expect_accent_bar_under(page, 0);

    const auto now = clock->now();
    // A jump count of 0 and a missing one must look different: the first row shows "0", the second
    // a dash.
    t.intel.intel_alerts = {alert("Jita", 0, "a", now), alert("Amarr", std::nullopt, "b", now)};
    t.intel.alert_history = {alert("Hek", 4, "c", now)};
    // The lists were assigned directly, so the page has to be told to redraw.
    t.notify();
    ASSERT_NE(page.get("tool-alert-row-1"), nullptr);
    const auto texts = [&](const QString& row) {
        std::vector<QString> out;
        for (auto* cell : page.get(row)->findChildren<FixedWidthText*>()) out.push_back(cell->text());
        return out;
    };
    const auto seconds = std::chrono::floor<std::chrono::seconds>(now);
    // Taking off the whole days leaves the time since midnight UTC: 11045 s gives 3 h, 4 min and 5
    // s, shown as 03:04:05.
    const std::chrono::hh_mm_ss day_time{seconds - std::chrono::floor<std::chrono::days>(seconds)};
    const QString time = QString::asprintf("%02d:%02d:%02d", int(day_time.hours().count()),
                                           int(day_time.minutes().count()), int(day_time.seconds().count()));
    EXPECT_EQ(texts("tool-alert-row-0"), (std::vector<QString>{time, "Jita", "0", "Scout <b>"}));
    EXPECT_EQ(texts("tool-alert-row-1"), (std::vector<QString>{time, "Amarr", "—", "Scout <b>"}));
    EXPECT_EQ(page.get("tool-alert-row-1")->findChild<QLabel*>("tool-alert-text")->textFormat(), Qt::PlainText);
    EXPECT_EQ(page.get<QLabel>("tool-alert-count")->text(), "2 条");

    // The button is named by row, and row 0 is Jita, so Amarr must be the one left.
    QTest::mouseClick(page.get<QPushButton>("tool-intel-clear-0"), Qt::LeftButton);
    EXPECT_EQ(systems(t.intel.intel_alerts), std::vector<std::string>{"Amarr"});

    QTest::mouseClick(page.get<QPushButton>("tool-alert-tab-1"), Qt::LeftButton);
    EXPECT_EQ(t.intel.alert_tab, 1u);
    expect_accent_bar_under(page, 1);
    EXPECT_EQ(texts("tool-alert-row-0")[1], "Hek");
    EXPECT_EQ(page.get("tool-intel-clear-0"), nullptr);  // records have no clear cell
    EXPECT_EQ(page.get("tool-intel-clear-all"), nullptr);
    EXPECT_EQ(page.get<QLabel>("tool-alert-count")->text(), "1 条");
}

TEST_F(IntelTest, TheOverlayOpensOnceFollowsTheAlertsAndClearsThroughTheToolbox) {
    Toolbox& t = make_intel();
    const auto now = clock->now();
    t.intel.intel_alerts = {alert("Jita", 1, "a", now), alert("Amarr", 3, "b", now)};
    intel::open_intel_overlay(t);
    intel::open_intel_overlay(t);  // the open one comes to the front
    const auto overlays = [] {
        int n = 0;
        // Only visible windows count, as a closed overlay may still exist until its deletion is
        // delivered.
        for (QWidget* w : QApplication::topLevelWidgets())
            n += qobject_cast<intel_overlay::IntelOverlay*>(w) && w->isVisible();
        return n;
    };
    EXPECT_EQ(overlays(), 1);
    // Two checks in one: that a window was ever stored, and that the stored pointer still leads to
    // a living one.
    ASSERT_TRUE(t.intel.overlay_window && *t.intel.overlay_window);
    auto* overlay = qobject_cast<intel_overlay::IntelOverlay*>(t.intel.overlay_window->data());
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->size(), QSize(420, 310));
    EXPECT_EQ(overlay->alerts().size(), 2u);

    // The toolbox changes, the overlay follows; its clear asks the toolbox.
    intel::clear_intel_alerts(t, "a");
    QCoreApplication::processEvents();
    ASSERT_EQ(overlay->alerts().size(), 1u);
    EXPECT_EQ(overlay->alerts()[0].system, "Amarr");
    QTest::mouseClick(overlay->findChild<QPushButton*>("intel-overlay-clear-0"), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_TRUE(t.intel.intel_alerts.empty());
    EXPECT_TRUE(overlay->alerts().empty());

    // Closed by its button: the alerts stay, the next click opens a new window.
    t.intel.intel_alerts = {alert("Hek", 4, "c", now)};
    t.notify();
    // A QPointer turns null when its widget is deleted, so the wait below proves that closing
    // destroys the window and does not just hide it.
    QPointer<QWidget> first = overlay;
    overlay->findChild<QPushButton*>("intel-overlay-close")->click();
    ASSERT_TRUE(wait_until([&] { return first.isNull(); }));
    EXPECT_EQ(t.intel.intel_alerts.size(), 1u);
    intel::open_intel_overlay(t);
    ASSERT_TRUE(t.intel.overlay_window && *t.intel.overlay_window);
    EXPECT_EQ(overlays(), 1);
    // The new window shows the existing alert at once, with no notify() after it opened.
    EXPECT_EQ(qobject_cast<intel_overlay::IntelOverlay*>(t.intel.overlay_window->data())->alerts().size(), 1u);
    // Released with the toolbox.
    QPointer<QWidget> second = t.intel.overlay_window->data();
    toolbox.reset();
    EXPECT_TRUE(wait_until([&] { return second.isNull() || !second->isVisible(); }));
}

}  // namespace
}  // namespace tavrik::ui::toolbox::test
