// The settings-sync page offscreen: the source select, the buttons and their busy looks, the
// target and option rows, and the select's search.

#include "ui/settings_sync/sync_page.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <condition_variable>
#include <mutex>

#include "sync_world.h"
#include "ui/kit/busy_button.h"
#include "ui/settings_sync/role_select.h"

namespace tavrik::ui::settings_sync {
namespace {

using test::SyncWorld;
using ::testing::ElementsAre;

// A SyncWorld with the page built on top of it. The page is given a plain pointer to sync, which
// lives in the base, and as a member of the derived struct it is destroyed first.
struct PageWorld : SyncWorld {
    std::unique_ptr<SettingsSyncPage> page;

    explicit PageWorld(int count = 4, bool name_them = true) : SyncWorld(count, name_them) {
        page = std::make_unique<SettingsSyncPage>(sync.get());
        page->resize(1000, 700);
        page->show();
    }
    template <typename T = QWidget>
    T* find(const char* id) const {
        // findChild gives null when no descendant has both this object name and this type, so the
        // helpers below need an id that is on the page.
        return page->findChild<T*>(QString::fromUtf8(id));
    }
    BusyButton* button(const char* id) const { return find<BusyButton>(id); }
    QString text_of(const char* id) const { return find<QLabel>(id)->text(); }
    // isVisibleTo asks whether the widget would show if the page did, so the answer does not
    // depend on the state of the window itself.
    bool shown(const char* id) const { return find(id)->isVisibleTo(page.get()); }
    std::vector<std::string> rows() const {
        std::vector<std::string> out;
        for (auto* row : page->target_rows()) {
            // A row reads "title" alone or "title|subtitle", so one comparison also proves that a
            // second line is absent.
            out.push_back((row->title() + (row->subtitle().isEmpty() ? "" : "|" + row->subtitle())).toStdString());
        }
        return out;
    }
};

// Holds the load at its first question, where the settings are, to look at the page in a state
// that otherwise passes too quickly to check.
TEST(SyncPage, WhileTheFirstLoadRuns) {
    PageWorld w;
    // The settings root is found only once the test lets the load go on.
    std::mutex mutex;
    std::condition_variable cv;
    bool release = false;
    // The page points at the old sync object, so it has to go before that object is replaced
    // below.
    w.page.reset();
    SyncServices services;
    services.files = &w.files;
    services.processes = w.processes;
    // This blocks whoever calls it until the test sets release, so the load must run on another
    // thread than the test. The root is captured by value, while the mutex, condition and flag are
    // captured by reference and have to outlive the load.
    services.settings_root = [&, root = w.root]() -> std::optional<std::filesystem::path> {
        std::unique_lock lock(mutex);
        // The predicate covers both a release that came before the wait and a spurious wakeup.
        cv.wait(lock, [&] { return release; });
        return root;
    };
    services.names = {w.no_names.url(), {}, std::chrono::milliseconds(500)};
    services.cache = &w.cache;
    w.sync = std::make_unique<SettingsSync>(&w.select, &w.dialog, services);
    w.page = std::make_unique<SettingsSyncPage>(w.sync.get());
    w.sync->refresh_characters();
    QCoreApplication::processEvents();
    EXPECT_EQ(w.text_of("sync-target-empty"), "正在读取角色配置…");
    EXPECT_TRUE(w.button("sync-refresh")->busy());
    EXPECT_FALSE(w.button("sync-refresh")->isEnabled());
    EXPECT_FALSE(w.find("sync-source-select")->isEnabled());
    for (const char* id : {"sync-undo", "sync-copy"}) EXPECT_FALSE(w.button(id)->isEnabled()) << id;
    EXPECT_FALSE(w.find<QPushButton>("sync-all")->isEnabled());
    {
        // The flag changes under the mutex, so the loading thread cannot check it, miss the
        // notification and then sleep on.
        std::lock_guard lock(mutex);
        release = true;
    }
    cv.notify_all();
    ASSERT_TRUE(w.settle());
    EXPECT_FALSE(w.button("sync-refresh")->busy());
    // Four characters give three rows, because the one chosen as source is not offered as a
    // target.
    EXPECT_EQ(w.rows().size(), 3u);
}

// Covers the two ways to find nothing, no settings folder and a folder without characters, which
// share a headline but differ in the note beneath it. The refresh button stays enabled in the
// first case, so the user can try again.
TEST(SyncPage, NoSettingsFolderAtAll) {
    PageWorld w;
    // These places appear in the note in this order, joined by "、".
    w.folders.places = {"Steam 的 Proton 前缀", "~/Games（Lutris）", "~/.wine"};
    w.root.reset();
    ASSERT_TRUE(w.load());
    EXPECT_FALSE(w.find("sync-source-select")->isEnabled());
    EXPECT_EQ(w.page->source_select()->shown_text(), "请选择");
    EXPECT_EQ(w.text_of("sync-target-empty"), "未找到角色配置");
    EXPECT_FALSE(w.button("sync-copy")->isEnabled());
    EXPECT_FALSE(w.find<QPushButton>("sync-all")->isEnabled());
    EXPECT_TRUE(w.button("sync-refresh")->isEnabled());
    // Beneath it: where it looked, and how to point at another prefix.
    const std::string how = "游戏的 Wine 前缀在别处时，请将 WINEPREFIX 设为该前缀的路径，再启动本程序";
    EXPECT_TRUE(w.shown("sync-target-empty-note"));
    EXPECT_EQ(w.text_of("sync-target-empty-note").toStdString(),
              "已查找：Steam 的 Proton 前缀、~/Games（Lutris）、~/.wine\n" + how);

    // A settings folder without characters is named itself.
    PageWorld empty(0);
    ASSERT_TRUE(empty.load());
    EXPECT_EQ(empty.text_of("sync-target-empty"), "未找到角色配置");
    EXPECT_EQ(empty.text_of("sync-target-empty-note").toStdString(), "已查找：" + empty.root->string() + "\n" + how);

    // Once characters are listed, or while they load, the note is gone.
    w.root = w.tree.root();
    w.sync->refresh_characters();
    QCoreApplication::processEvents();
    // Checked before settle(), while the load is still pending: the loading text has already
    // replaced the old result and its note.
    EXPECT_EQ(w.text_of("sync-target-empty"), "正在读取角色配置…");
    EXPECT_FALSE(w.shown("sync-target-empty-note"));
    ASSERT_TRUE(w.settle());
    EXPECT_EQ(w.rows().size(), 3u);
    EXPECT_FALSE(w.shown("sync-target-empty-note"));
}

// The only character becomes the source by itself, which leaves no target. The page words this
// differently from finding no characters at all, and the select stays enabled.
TEST(SyncPage, OneCharacterOnly) {
    PageWorld w(1);
    ASSERT_TRUE(w.load());
    EXPECT_EQ(w.page->source_select()->shown_text(), "Pilot 1");
    EXPECT_TRUE(w.find("sync-source-select")->isEnabled());
    EXPECT_EQ(w.text_of("sync-target-empty"), "暂无其他角色");
    EXPECT_FALSE(w.find<QPushButton>("sync-all")->isEnabled());
}

TEST(SyncPage, CountAndSelectAll) {
    PageWorld w(4);
    ASSERT_TRUE(w.load());
    EXPECT_FALSE(w.shown("sync-target-empty"));
    EXPECT_THAT(w.rows(), ElementsAre("Pilot 2", "Pilot 3", "Pilot 4"));
    // With nothing ticked the count is hidden, it does not read "0 / 3".
    EXPECT_FALSE(w.shown("sync-target-count"));
    w.page->target_rows()[0]->toggled(true);
    w.page->target_rows()[2]->toggled(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(w.text_of("sync-target-count"), "2 / 3");
    EXPECT_EQ(w.find<QPushButton>("sync-all")->text(), "全选");
    // The ticks are read back after the events have run, so this checks the state the page shows
    // and not just the calls above.
    EXPECT_TRUE(w.page->target_rows()[0]->ticked());
    EXPECT_FALSE(w.page->target_rows()[1]->ticked());
    EXPECT_TRUE(w.button("sync-copy")->isEnabled());
    // One button does both jobs: with 2 of 3 ticked it ticks the rest, and once all are ticked its
    // text changes and the next click clears them.
    w.find<QPushButton>("sync-all")->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(w.text_of("sync-target-count"), "3 / 3");
    EXPECT_EQ(w.find<QPushButton>("sync-all")->text(), "清空");
    w.find<QPushButton>("sync-all")->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(w.shown("sync-target-count"));
    EXPECT_FALSE(w.page->target_rows()[0]->ticked());
    EXPECT_FALSE(w.button("sync-copy")->isEnabled());
}

// A character cannot be source and target at once. Pilot 1 starts as the source with Pilots 2 to 4
// ticked; choosing Pilot 3 drops it from the targets and lists Pilot 1 again, so 3 / 3 becomes 2 /
// 3.
TEST(SyncPage, ChoosingATickedTargetAsSource) {
    PageWorld w(4);
    ASSERT_TRUE(w.load());
    w.sync->toggle_all_targets();
    QCoreApplication::processEvents();
    EXPECT_EQ(w.text_of("sync-target-count"), "3 / 3");
    w.page->source_select()->open_list();
    w.page->source_select()->pick(QString::fromStdString(SyncWorld::key(3)));
    QCoreApplication::processEvents();
    EXPECT_EQ(w.page->source_select()->shown_text(), "Pilot 3");
    EXPECT_THAT(w.rows(), ElementsAre("Pilot 1", "Pilot 2", "Pilot 4"));
    EXPECT_EQ(w.text_of("sync-target-count"), "2 / 3");
    EXPECT_FALSE(w.page->target_rows()[0]->ticked());  // the old source was never a target
}

// The folder line is there to tell characters apart, so it is left out while all of them share one
// folder.
TEST(SyncPage, SecondLineOnlyWhenFoldersDiffer) {
    PageWorld w(3);
    ASSERT_TRUE(w.load());
    EXPECT_THAT(w.rows(), ElementsAre("Pilot 2", "Pilot 3"));
    // One character in a second folder is enough to give every row its folder line, including
    // those whose own folder did not change.
    w.tree.put("other/settings_Main/core_char_5.dat", "x");
    w.cache.replace({{1, "Pilot 1"}, {2, "Pilot 2"}, {3, "Pilot 3"}, {5, "Pilot 5"}});
    ASSERT_TRUE(w.load());
    // Pilot 5 comes first although its name sorts last: the rows are ordered by folder before
    // name.
    EXPECT_THAT(w.rows(), ElementsAre("Pilot 5|other · settings_Main", "Pilot 2|srv · settings_Default",
                                      "Pilot 3|srv · settings_Default"));
}

// The search looks at the name and the folders a user can see, ignoring case, and not at the key
// behind an entry.
TEST(SyncPage, SearchTheSelect) {
    PageWorld w(0);
    w.tree.put("Tranquility/settings_Main/core_char_11.dat", "x");
    w.tree.put("Tranquility/settings_Alt/core_char_12.dat", "x");
    w.tree.put("Singularity/settings_Main/core_char_13.dat", "x");
    w.cache.replace({{11, "Ánna Ödin"}, {12, "bob"}, {13, "Carl"}});
    ASSERT_TRUE(w.load());
    auto* select = w.page->source_select();
    auto values = [&](const char* query) {
        select->open_list(QString::fromUtf8(query));
        std::vector<std::string> out;
        // Three letters of the key are enough to tell the server folders apart: "Sin" or "Tra".
        for (const auto& v : select->shown_values()) out.push_back(v.toStdString().substr(0, 3));
        return out;
    };
    EXPECT_THAT(values(""), ElementsAre("Sin", "Tra", "Tra"));
    EXPECT_THAT(values("ÁNNA"), ElementsAre("Tra"));          // the name, in another case
    EXPECT_THAT(values("TRANQ"), ElementsAre("Tra", "Tra"));  // the server folder
    EXPECT_THAT(values("settings_main"), ElementsAre("Sin", "Tra"));
    EXPECT_TRUE(values("core_char_12").empty());  // the key is not searched
    // 12 is the id in bob's file name, but neither his name nor his folders contain it.
    EXPECT_TRUE(values("12").empty());
}

TEST(SyncPage, RoleOptionSearchRule) {
    const RoleOption option{"srv/settings_A/core_char_7.dat", "İstanbul Ⅻ", "srv · settings_A"};
    EXPECT_TRUE(option.matches(""));
    EXPECT_TRUE(option.matches("İST"));  // both sides lower-cased, İ to i and a combining dot
    EXPECT_TRUE(option.matches("ⅻ"));
    // Lower-casing turns Ⅻ into the single character ⅻ. It is not spelled out as the letters x, i,
    // i.
    EXPECT_FALSE(option.matches("xii"));
    // Both the query and the folder text are in mixed case here, so lower-casing only one side
    // would not match.
    EXPECT_TRUE(option.matches("SETTINGS_a"));
    EXPECT_FALSE(option.matches("core_char"));  // not the value
}

// The chosen source, Pilot 2, does not exist under the new root. The selection must not linger on
// it, so the only character found there takes its place.
TEST(SyncPage, SelectFollowsTheSourceAfterAnotherRoot) {
    PageWorld w(3);
    ASSERT_TRUE(w.load());
    w.page->source_select()->pick(QString::fromStdString(SyncWorld::key(2)));
    QCoreApplication::processEvents();
    EXPECT_EQ(w.page->source_select()->shown_text(), "Pilot 2");
    test::SettingsTree other;
    other.put("x/settings_Y/core_char_8.dat", "z");
    w.cache.replace({{8, "Eight"}});
    w.root = other.root();
    ASSERT_TRUE(w.load());
    EXPECT_EQ(w.page->source_select()->shown_text(), "Eight");
}

TEST(SyncPage, NamesThatArriveLaterReplaceTheIds) {
    PageWorld w(3, false);  // the names request fails: characters by id
    ASSERT_TRUE(w.load());
    w.page->source_select()->pick(QString::fromStdString(SyncWorld::key(1)));
    QCoreApplication::processEvents();
    // Kept only for the failure message further down, to show what the select displayed before the
    // names came.
    const std::string id_shown = w.page->source_select()->shown_text().toStdString();
    ASSERT_THAT(w.rows(), ElementsAre(testing::_, testing::_));
    // The exact fallback text is left open; what counts is that no name shows yet.
    EXPECT_EQ(w.rows()[0].find("Pilot"), std::string::npos);

    w.cache.replace({{1, "Pilot 1"}, {2, "Pilot 2"}, {3, "Pilot 3"}});  // the next load gets the names
    ASSERT_TRUE(w.load());
    EXPECT_THAT(w.rows(), ElementsAre("Pilot 2", "Pilot 3"));
    EXPECT_EQ(w.page->source_select()->shown_text(), "Pilot 1") << "was " << id_shown;
    std::vector<QString> titles;
    // The entries handed to the select have to be renamed too, not only the text it currently
    // shows.
    for (const auto& item : w.select.items()) titles.push_back(item.title);
    EXPECT_THAT(titles, ElementsAre("Pilot 1", "Pilot 2", "Pilot 3"));
    // The renamed rows still act for their characters.
    QTest::mouseClick(w.page->target_rows()[0], Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.sync->targets().contains(SyncWorld::key(2)));
}

// One unreadable profile is reported without losing the others.
TEST(SyncPage, LoadErrorUnderTheButtons) {
    PageWorld w(3);
    ASSERT_TRUE(w.load());
    EXPECT_FALSE(w.shown("sync-load-error"));
    const auto big = w.tree.put("srv/settings_Default/core_char_60.dat", "");
    // One byte over the limit, the smallest size that is refused. Resizing sets the length without
    // the test having to write the content.
    std::filesystem::resize_file(big, tools::profiles::MAX_PROFILE_BYTES + 1);
    ASSERT_TRUE(w.load());
    EXPECT_TRUE(w.shown("sync-load-error"));
    EXPECT_EQ(w.text_of("sync-load-error"), "Profile exceeds size limit");
    // The same two targets as before: the oversized file gets no row, and the error does not empty
    // the list.
    EXPECT_EQ(w.rows().size(), 2u);
}

// Follows one copy and its undo through the page, stopping each job midway to check which controls
// are busy and which are locked.
TEST(SyncPage, ButtonsAndBusyLooks) {
    PageWorld w(3);
    ASSERT_TRUE(w.load());
    EXPECT_EQ(w.button("sync-copy")->toolTip(), "复制前请退出 EVE，原配置将自动备份");
    EXPECT_EQ(w.button("sync-undo")->toolTip(), "撤销上次复制");
    EXPECT_EQ(w.button("sync-refresh")->toolTip(), "刷新角色");
    EXPECT_EQ(w.button("sync-copy")->text(), "复制配置");
    EXPECT_EQ(w.button("sync-undo")->text(), "撤销");
    for (const char* id : {"sync-copy", "sync-undo", "sync-refresh"}) EXPECT_FALSE(w.button(id)->icon().isNull()) << id;
    EXPECT_FALSE(w.button("sync-undo")->isEnabled());
    // Copying needs at least one target. Exactly one is ticked, which is why the undo message
    // below counts 1 file.
    w.page->target_rows()[1]->toggled(true);
    QCoreApplication::processEvents();

    // Each job waits at its first file operation until the test has looked at the page.
    std::mutex mutex;
    std::condition_variable cv;
    bool hold = true;
    // The hook runs before a file operation and blocks it while hold is set, which keeps the job
    // unfinished for as long as the test needs.
    w.files.before_call = [&](test::FileOp, std::uint64_t) {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return !hold; });
    };
    // The lock ends before the notification, so a woken job can take the mutex at once.
    auto let_go = [&] {
        {
            std::lock_guard lock(mutex);
            hold = false;
        }
        cv.notify_all();
    };
    w.button("sync-copy")->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.button("sync-copy")->busy());
    EXPECT_FALSE(w.button("sync-copy")->isEnabled());
    // Only the button of the running job looks busy. The target and option rows are locked
    // meanwhile, so the job's input cannot change under it.
    EXPECT_FALSE(w.button("sync-refresh")->busy());
    EXPECT_FALSE(w.page->target_rows()[0]->isEnabled());
    EXPECT_FALSE(w.page->option_rows()[0]->isEnabled());
    let_go();
    ASSERT_TRUE(w.settle());
    EXPECT_FALSE(w.button("sync-copy")->busy());
    // Undo becomes available only now that a copy has finished.
    EXPECT_TRUE(w.button("sync-undo")->isEnabled());
    // Takes the copy's own message away, so that the check after the undo reads the undo's.
    w.take_dialog();
    hold = true;
    w.button("sync-undo")->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.button("sync-undo")->busy());
    let_go();
    ASSERT_TRUE(w.settle());
    // The hook refers to locals of this test that are destroyed before w, so it is removed while
    // they still exist.
    w.files.before_call = nullptr;
    EXPECT_EQ(w.take_dialog(), "撤销完成|已撤销并恢复 1 个目标配置文件");
    // An undo can be used once: after it there is no copy left to take back.
    EXPECT_FALSE(w.button("sync-undo")->isEnabled());

    // The option rows show and set the options.
    EXPECT_EQ(w.page->option_rows()[3]->title(), "聊天频道");
    w.page->option_rows()[3]->toggled(false);
    QCoreApplication::processEvents();
    // Checked in both places: the toggle has to reach the sync object's options, and the row has
    // to show the result.
    EXPECT_FALSE(w.sync->options()[3]);
    EXPECT_FALSE(w.page->option_rows()[3]->ticked());
}

}  // namespace
}  // namespace tavrik::ui::settings_sync
