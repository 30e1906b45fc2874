/*
 * Drives the OCR page view in a shown window and checks what a user would see. A test changes the
 * page's tab or clicks a widget found by object name, lets the page notify the view, and then
 * reads texts, enabled states, focus or geometry. Fetches and scans finish later on the fixture's
 * pool, so tests wait for a condition, or hold the pool to look at the state between start and
 * result. The geometry tests compare snapshots of the named widgets to show that a scan moves
 * nothing.
 */
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <functional>
#include <map>
#include <set>

#include "page_fixture.h"
#include "support/held_pool.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets.h"
#include "ui/local_warning/local_warning.h"

namespace tavrik::ui::local_warning {
namespace {

using test::PageFixture;

// The page view in a window of the given size, drawn with the page's state.
struct View {
    // Declared before the window so that it is destroyed after it: the view inside the window
    // refers to the fixture's page.
    PageFixture f;
    QWidget window;
    // Owned by the window through the scroll area, so it is not deleted here.
    OcrPageView* view = nullptr;
    // What the picker answers: the last entry, or a cancelled choice while the list is empty.
    std::vector<std::string> picked;

    explicit View(int width = 1200, int height = 700) {
        f.start();
        window.resize(width, height);
        // Stands in for the file dialog and answers at once, inside the click that asks for a
        // file.
        view = new OcrPageView(*f.page, [this](QWidget*, std::function<void(std::optional<std::string>)> done) {
            done(picked.empty() ? std::nullopt : std::optional(picked.back()));
        });
        // As in the main window: the page scrolls when it is taller than the window.
        auto* scroll = new QScrollArea(&window);
        // Lets the page follow the size of the scroll area, so that the window's width reaches the
        // page's layout.
        scroll->setWidgetResizable(true);
        scroll->setWidget(view);
        (new QVBoxLayout(&window))->addWidget(scroll);
        window.show();
        settle();
    }
    // Needed after a test writes to the tab directly: a plain field write tells the view nothing
    // until the page notifies it. The fixture has its own settle(), which is a different step.
    void settle() {
        f.page->notify();
        test::pump_events(30);
    }
    // A missing widget is reported by its id, but EXPECT does not leave the function, so null is
    // still returned. Tests for which absence is a valid answer call findChild themselves.
    template <typename T = QWidget>
    T* find(const char* id) {
        T* found = window.findChild<T*>(QString::fromLatin1(id));
        EXPECT_NE(found, nullptr) << id;
        return found;
    }
    bool enabled(const char* id) { return find<QWidget>(id)->isEnabled(); }
    QString label(const char* id) { return find<QLabel>(id)->text(); }
};

TEST(PageView, WideAndNarrowLayouts) {
    struct Case {
        int width, height;
        bool wide;
        int frame, people;
    };
    // 1050 is the narrowest wide layout and 1049 already narrow. The two narrow cases share their
    // heights, so width makes no difference there at 700; in the wide layout both heights grow
    // with the window.
    const Case cases[] = {
        {1050, 700, true, 420, 165}, {1049, 700, false, 390, 180}, {1200, 900, true, 500, 245},
        {1200, 500, true, 250, 140}, {1000, 700, false, 390, 180},
    };
    for (const Case& c : cases) {
        const PageLayout layout = page_layout(c.width, c.height);
        EXPECT_EQ(layout.wide, c.wide) << c.width;
        EXPECT_EQ(layout.frame_height, c.frame) << c.width << " x " << c.height;
        EXPECT_EQ(layout.people_height, c.people) << c.width << " x " << c.height;
    }
    View wide(1050, 700);
    QWidget* canvas_panel = wide.find("ocr-canvas-panel");
    QWidget* sidebar = wide.find("ocr-sidebar");
    // The sidebar stands beside the canvas when wide and below it when narrow. The sound and
    // keyword panels do the opposite: stacked in the wide sidebar, side by side in the narrow one.
    EXPECT_GT(sidebar->x(), canvas_panel->x());
    EXPECT_EQ(sidebar->width(), 254);
    EXPECT_EQ(wide.find("ocr-real-frame")->height(), 420);
    EXPECT_GT(wide.find("ocr-sound-panel")->y(), wide.find("ocr-keyword-panel")->y());  // stacked
    View narrow(1049, 700);
    canvas_panel = narrow.find("ocr-canvas-panel");
    sidebar = narrow.find("ocr-sidebar");
    EXPECT_GT(sidebar->y(), canvas_panel->y());
    EXPECT_EQ(narrow.find("ocr-real-frame")->height(), 390);
    EXPECT_EQ(narrow.find("ocr-people-scroll")->height(), 180);
    EXPECT_GT(narrow.find("ocr-sound-panel")->x(), narrow.find("ocr-keyword-panel")->x());  // side by side
    // The toolbar's left group keeps its items together at the start, also on a line of its own.
    const auto system_offset = [](View& v) {
        // Measured from the role select and not from the window's edge, so the value stays the
        // same wherever the toolbar places the group.
        return v.find("ocr-system-text")->mapTo(&v.window, QPoint()).x() -
               v.find("ocr-role-select")->mapTo(&v.window, QPoint()).x();
    };
    EXPECT_TRUE(test::wait_until([&] { return system_offset(narrow) == system_offset(wide); }))
        << system_offset(narrow) << " narrow, " << system_offset(wide) << " wide";
}

// Every shown child of a wrapping row lies wholly inside the row, none covers another, and
// the number of lines they take.
// The number of lines a row's shown children take, without checking them.
int line_count(QWidget* row) {
    // Children on one line share their top edge, so the number of distinct tops is the number of
    // lines: tops 4, 4, 4 and 40 give 2.
    std::set<int> tops;
    // Direct children only: a deeper widget's position is relative to its own parent and would add
    // false tops.
    for (auto* child : row->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (child->isVisibleTo(row)) tops.insert(child->geometry().y());
    }
    return static_cast<int>(tops.size());
}

// Counts lines as line_count does, but also records a failure for a child that is cut, squeezed or
// covered. A recorded failure stays even if the layout recovers, so wait with line_count first and
// call this once the row is stable.
int wrapped_lines(QWidget* row) {
    std::vector<QRect> shown;
    for (auto* child : row->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!child->isVisibleTo(row)) continue;
        // Relative to the row, as row->rect() is, so the two compare directly.
        const QRect r = child->geometry();
        EXPECT_TRUE(row->rect().contains(r))
            << child->objectName().toStdString() << " cut: " << r.x() << "," << r.y() << " " << r.width() << "x"
            << r.height() << " in " << row->width() << "x" << row->height();
        // A child can lie inside the row and still be too narrow for its text, so its width is
        // compared with its size hint.
        EXPECT_GE(r.width(), child->sizeHint().width()) << child->objectName().toStdString() << " squeezed";
        // Compared with the earlier children before it is added itself; otherwise it would
        // intersect itself. This way each pair is checked once.
        for (const QRect& other : shown) EXPECT_FALSE(other.intersects(r)) << child->objectName().toStdString();
        shown.push_back(r);
    }
    std::set<int> tops;
    for (const QRect& r : shown) tops.insert(r.y());
    return static_cast<int>(tops.size());
}

TEST(PageView, RowsWrapInsteadOfCuttingTheirButtons) {
    // The most tabs the page allows make the tab bar as crowded as it gets with short names.
    View v(1050, 700);  // the wide layout: the side column is 254 px
    while (v.f.page->tabs().size() < lw::kMaxTabs) v.f.page->on_add_tab();
    v.settle();
    // The rows are reached as the parents of a button or label known to be in them.
    QWidget* tab_bar = v.find("ocr-add")->parentWidget();
    QWidget* regions = v.find("ocr-select-people")->parentWidget();
    QWidget* counts = v.find("ocr-count-pending")->parentWidget();
    QWidget* sounds = v.find("ocr-alarm-file")->parentWidget();
    // Layouts settle over several rounds of posted events: wait for the counts to have wrapped.
    ASSERT_TRUE(test::wait_until([&] { return line_count(counts) > 1; })) << "the counts never wrapped";
    // One line each, but the four counts in the 254 px side column.
    EXPECT_EQ(wrapped_lines(tab_bar), 1);
    EXPECT_EQ(wrapped_lines(regions), 1);
    EXPECT_GT(wrapped_lines(counts), 1);
    // The line count is left open for this row; the call is made for the checks inside it.
    wrapped_lines(sounds);
    // The button after the stretch sits at the right end of its line.
    EXPECT_EQ(v.find("ocr-capture")->geometry().right(), regions->rect().right());
    // Both edges are in the row's coordinates, so equal values mean that the button touches the
    // row's right end.
    EXPECT_EQ(v.find("ocr-delete")->geometry().right(), tab_bar->rect().right());

    // Long character names: the tab bar takes a second line, "移除当前" at its end, nothing cut.
    for (std::size_t i = 0; i < v.f.page->tabs().size(); ++i) {
        // Written straight into the tab, so the page has to be notified before the bar shows the
        // new names.
        v.f.page->tab_at(i).title = "EVE - A Rather Long Pilot Name " + std::to_string(i);
    }
    v.f.page->notify();
    v.settle();
    ASSERT_TRUE(test::wait_until([&] { return line_count(tab_bar) > 1; }))
        << "the tab bar kept " << line_count(tab_bar) << " line(s) with long names";
    EXPECT_GT(wrapped_lines(tab_bar), 1);
    EXPECT_EQ(v.find("ocr-delete")->geometry().right(), tab_bar->rect().right());
    // A tab's button is named after the tab's key, not its position in the list.
    const QString first_tab = QStringLiteral("local-source-%1").arg(v.f.page->tabs()[0].key);
    EXPECT_GT(v.find("ocr-delete")->y(), tab_bar->findChild<QWidget*>(first_tab)->y());
    EXPECT_GE(v.find("ocr-toolbar")->y(), tab_bar->geometry().bottom());  // the bar grew; nothing under it
}

// One tab is taken through its states in turn, and each step builds on the values left by the one
// before.
TEST(PageView, ControlsFollowTheTab) {
    View v;
    EXPECT_FALSE(v.enabled("ocr-delete"));   // the only tab
    EXPECT_FALSE(v.enabled("ocr-start"));    // no region
    EXPECT_FALSE(v.enabled("ocr-capture"));  // no window chosen
    EXPECT_FALSE(v.enabled("ocr-copy-people"));
    EXPECT_EQ(v.find<QPushButton>("local-source-1")->text(), "本地 1");
    EXPECT_EQ(v.find<QComboBox>("ocr-role-select")->placeholderText(), "选择游戏角色");
    EXPECT_EQ(v.label("ocr-system-text"), "未取得星系");
    lw::OcrTab& tab = v.f.tab();
    tab.roi = lw::Region{0, 0, 40, 40};
    v.settle();
    EXPECT_FALSE(v.enabled("ocr-start"));  // a people region needs its picture
    // An image without pixel data is enough here: start and once become available as soon as there
    // is a picture with a size.
    tab.frame = lw::FrameImage{{}, 400, 200};
    v.settle();
    EXPECT_TRUE(v.enabled("ocr-start"));
    EXPECT_TRUE(v.enabled("ocr-once"));
    v.find<QLineEdit>("ocr-interval")->setText("1e2");
    // setText does not emit textEdited, which Qt keeps for edits by the user, so the signal is
    // sent by hand as typing would.
    emit v.find<QLineEdit>("ocr-interval")->textEdited("1e2");
    v.settle();
    // The text is kept as typed even though it blocks start and once. A floating-point parser
    // would read "1e2" as 100; the page does not accept it.
    EXPECT_EQ(tab.interval_text, "1e2");
    EXPECT_FALSE(v.enabled("ocr-start"));
    EXPECT_FALSE(v.enabled("ocr-once"));
    tab.monitoring = true;
    tab.busy = true;
    v.settle();
    // The interval is still "1e2", but the button now stops the monitoring, so a bad interval must
    // not disable it.
    EXPECT_TRUE(v.enabled("ocr-start"));
    EXPECT_EQ(v.find<QPushButton>("ocr-start")->text(), "停止监听");
    for (const char* id :
         {"ocr-role-select", "ocr-select-people", "ocr-select-keyword", "ocr-capture", "ocr-delete", "ocr-once"}) {
        EXPECT_FALSE(v.enabled(id)) << id;
    }
    EXPECT_EQ(v.label("ocr-monitor-text"), "监听中 · 识别中");
    tab.monitoring = false;
    tab.busy = false;
    // Seven more make eight tabs: adding is then off, and deleting is on since this is no longer
    // the only tab.
    for (int i = 0; i < 7; ++i) v.f.page->on_add_tab();
    v.settle();
    EXPECT_FALSE(v.enabled("ocr-add"));
    EXPECT_TRUE(v.enabled("ocr-delete"));
    EXPECT_NE(v.window.findChild<QPushButton*>("local-source-8"), nullptr);
}

TEST(PageView, PeopleCountsListAndCopy) {
    View v;
    EXPECT_EQ(v.label("ocr-people-empty"), "暂无识别结果");
    lw::OcrTab& tab = v.f.tab();
    tab.busy = true;
    v.settle();
    EXPECT_EQ(v.label("ocr-people-empty"), "正在识别…");
    tab.busy = false;
    // The five rows give 5 visible, 1 friendly, 1 hostile and 2 pending: "pending" and "unknown"
    // are counted together, and "self" appears in the visible count alone.
    tab.rows = {{"Me", "自身", "self", "无图标"},
                {"Ashen", "敌对", "hostile", "白色"},
                {"Kira", "待确认", "pending", "红色"},
                {"Orin", "友好", "friendly", "蓝色"},
                {"Nyx", "待确认", "unknown", "图标不清晰"}};
    tab.last_scan_at = QDateTime(QDate(2026, 1, 2), QTime(21, 5, 9));
    v.settle();
    EXPECT_EQ(v.label("ocr-count-visible"), "5 可见");
    EXPECT_EQ(v.label("ocr-count-friendly"), "1 友好");
    EXPECT_EQ(v.label("ocr-count-hostile"), "1 敌对");
    // Red is used only while there is a hostile to count; at the end of the test the count is 0
    // and the colour is gone.
    EXPECT_TRUE(v.find<QLabel>("ocr-count-hostile")->styleSheet().contains("#b34e4e"));
    EXPECT_EQ(v.label("ocr-count-pending"), "2 待确认");
    EXPECT_EQ(v.label("ocr-last-scan"), "最近识别 21:05:09");
    const auto dots = v.window.findChildren<FilledBox*>("ocr-person-dot");
    // ASSERT, because the entries are indexed below.
    ASSERT_EQ(dots.size(), 5);
    EXPECT_EQ(dots[0]->color(), rgb(0xA5ABB4));
    // Ashen is hostile, yet the dot is not the red of the label beside it: the standing shows in
    // the label.
    EXPECT_EQ(dots[1]->color(), rgb(0xD9DEE4));
    const auto labels = v.window.findChildren<QLabel*>("ocr-person-label");
    EXPECT_TRUE(labels[1]->styleSheet().contains("#b34e4e"));
    EXPECT_FALSE(labels[2]->styleSheet().contains("#b34e4e"));  // pending is grey
    ASSERT_TRUE(v.enabled("ocr-copy-people"));
    v.find<QPushButton>("ocr-copy-people")->click();
    // One line per row with tabs between name, icon and standing, which is not the order of the
    // row's fields, and no line break at the end.
    EXPECT_EQ(QApplication::clipboard()->text(),
              "Me\t无图标\t自身\nAshen\t白色\t敌对\nKira\t红色\t待确认\nOrin\t蓝色\t友好\nNyx\t图标不清晰\t待确认");
    // The list copies the first row before the assignment replaces the rows it came from.
    tab.rows = {tab.rows[0]};
    v.settle();
    EXPECT_EQ(v.label("ocr-count-hostile"), "0 敌对");
    EXPECT_FALSE(v.find<QLabel>("ocr-count-hostile")->styleSheet().contains("#b34e4e"));
}

TEST(PageView, SoundPanelAndPicker) {
    View v;
    EXPECT_EQ(v.find<QLabel>("ocr-sound-text")->toolTip(), "语音播报");
    EXPECT_EQ(v.find<QPushButton>("ocr-alarm-file")->text(), "选择声音");
    EXPECT_FALSE(v.find("ocr-alarm-preview")->isVisible());
    // Read by the picker when the button is clicked, so it has to be set first.
    v.picked = {(v.f.dir / "siren.mp3").string()};
    test::write_text(v.picked[0], "ID3");
    v.find<QPushButton>("ocr-alarm-file")->click();
    // The import finishes after the click has returned, so the stored setting is awaited before
    // the panel is read.
    ASSERT_TRUE(test::wait_until([&] { return !v.f.data->settings().local_alarm_sound.empty(); }));
    v.settle();
    // The panel names the imported copy, which has a dash and more after the stem, and not the
    // chosen siren.mp3.
    EXPECT_TRUE(v.find<QLabel>("ocr-sound-text")->toolTip().startsWith("siren-"));
    EXPECT_EQ(v.find<QPushButton>("ocr-alarm-file")->text(), "更换声音");
    EXPECT_TRUE(v.find("ocr-alarm-preview")->isVisible());
    v.find<QPushButton>("ocr-alarm-reset")->click();
    v.settle();
    EXPECT_EQ(v.find<QLabel>("ocr-sound-text")->toolTip(), "语音播报");
    EXPECT_FALSE(v.find("ocr-alarm-reset")->isVisible());
}

// The program's sound chooser: Qt's own dialog in Chinese, listing only the kinds of sound
// its title names, whatever the case of their extension.
TEST(PageView, TheSoundChooserListsOnlyTheSoundsItsTitleNames) {
    // The translation has to be installed before the dialog is made, or its Cancel button would
    // not read "取消".
    ASSERT_TRUE(install_qt_translation()) << "Qt's Chinese translation (qt6-translations-l10n) is missing";
    test::TempDir folder;
    const std::set<QString> sounds = {"alarm.mp3", "Siren.WAV", "voice.wma"};
    // "Siren.WAV" tests the case of the extension, "chime.ogg" a sound the title does not name,
    // and "mp3" a name without a dot, which does not match *.mp3.
    for (const char* name : {"alarm.mp3", "Siren.WAV", "voice.wma", "notes.txt", "chime.ogg", "mp3"}) {
        test::write_text(folder.path() / name, "x");
    }
    QWidget parent;
    std::vector<std::optional<std::string>> answers;
    // The call returns with the dialog still open and the answer comes through the callback. Each
    // answer is collected, so a missing or repeated one would show in the count.
    dialog_sound_picker()(&parent, [&](std::optional<std::string> file) { answers.push_back(std::move(file)); });
    auto* dialog = parent.findChild<QFileDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "选择本地预警声音（MP3 / WAV / WMA）");
    // The checks below read the dialog's inner widgets and its file model, which a native dialog
    // would not offer.
    EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(dialog->nameFilters(), QStringList{"声音文件 (*.mp3 *.wav *.wma)"});
    auto* box = dialog->findChild<QDialogButtonBox*>("buttonBox");
    ASSERT_NE(box, nullptr);
    ASSERT_NE(box->button(QDialogButtonBox::Cancel), nullptr);
    EXPECT_EQ(box->button(QDialogButtonBox::Cancel)->text(), "取消");

    // The list once the folder has been read.
    auto* model = dialog->findChild<QFileSystemModel*>();
    ASSERT_NE(model, nullptr);
    const QString path = QString::fromStdString(folder.path().string());
    bool loaded = false;
    // Connected before the directory is set so that the signal cannot be missed. The path is
    // compared because the model reports other folders too.
    QObject::connect(model, &QFileSystemModel::directoryLoaded, dialog, [&](const QString& p) { loaded |= p == path; });
    dialog->setDirectory(path);
    ASSERT_TRUE(test::wait_until([&] { return loaded; })) << "awaited the folder read";
    std::set<QString> listed;
    const QModelIndex root = model->index(path);
    for (int row = 0; row < model->rowCount(root); ++row) {
        const QModelIndex entry = model->index(row, 0, root);
        // The model keeps what the filter refuses only as a disabled entry (or not at all).
        if (model->flags(entry) & Qt::ItemIsEnabled) listed.insert(entry.data().toString());
    }
    // Whole sets are compared, so a file wrongly listed fails as surely as one wrongly left out.
    EXPECT_EQ(listed, sounds);

    // Closing without a choice must still answer, once and with no file.
    dialog->reject();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], std::nullopt);
}

TEST(PageView, CharacterSelectFollowsWindowsAndFetchesThePicture) {
    View v;
    v.f.put_window(0x11, "EVE - One", 320, 240);
    // Same title, different window: the list must hold both entries and not merge them by title.
    v.f.put_window(0x12, "EVE - One");
    v.settle();
    auto* select = v.find<QComboBox>("ocr-role-select");
    ASSERT_EQ(select->count(), 2);  // the same title twice
    // Listing windows chooses none of them; the choice is left to the user.
    EXPECT_EQ(select->currentIndex(), -1);
    select->setCurrentIndex(0);
    // setCurrentIndex changes the index without emitting activated, which Qt sends for a user's
    // choice, so it is emitted by hand.
    emit select->activated(0);
    ASSERT_TRUE(v.f.settle());
    v.settle();
    EXPECT_EQ(v.f.tab().title, "EVE - One");
    EXPECT_TRUE(v.f.tab().frame);
    EXPECT_EQ(v.find<QPushButton>("local-source-1")->text(), "One");
    // A window that went away stays as the tab's choice, after the running ones.
    v.f.data->set_windows({{"EVE - Two", 0x13}});
    v.settle();
    ASSERT_EQ(select->count(), 2);
    EXPECT_EQ(select->itemText(1), "One");
    EXPECT_EQ(select->currentIndex(), 1);
    // A loaded tab without a picture fetches one once its window is listed.
    v.f.tab().frame.reset();
    v.f.put_window(0x11, "EVE - One", 320, 240);
    v.settle();
    ASSERT_TRUE(test::wait_until([&] { return v.f.tab().frame.has_value(); }));
}

TEST(PageView, OnlyAChoiceFromTheOpenListSwitchesTheCharacter) {
    View v;
    v.f.put_window(0x11, "EVE - One", 320, 240);
    v.f.put_window(0x12, "EVE - Two", 320, 240);
    v.f.put_window(0x13, "EVE - Three", 320, 240);
    v.settle();
    auto* select = v.find<QComboBox>("ocr-role-select");
    ASSERT_EQ(select->count(), 3);
    // Chooses as a user does: opens the list, moves to the entry and presses Return, so the select
    // itself reports the choice. It then waits for the picture and redraws.
    const auto choose_from_list = [&](int index) {
        select->showPopup();
        QAbstractItemView* list = select->view();
        ASSERT_TRUE(test::wait_until([&] { return list->isVisible(); })) << "the open list";
        list->setCurrentIndex(list->model()->index(index, 0));
        QTest::keyClick(list, Qt::Key_Return);
        ASSERT_TRUE(v.f.settle());
        v.settle();
    };
    choose_from_list(select->findText("Two"));
    ASSERT_EQ(v.f.tab().title, "EVE - Two");
    ASSERT_TRUE(v.f.tab().frame);
    v.f.tab().roi = tools::local_warning::Region{1, 2, 30, 40};  // a drawn region the stray input must leave alone
    // The index that has to survive each stray input below.
    const int shown = select->currentIndex();

    // Stray input over the closed select: the wheel both ways, arrows, a letter, typed text.
    const auto wheel = [&](int delta) {
        // Sent to the middle of the select. A delta of 120 is one notch of an ordinary wheel, and
        // negative values turn it down.
        const QPointF at(select->width() / 2.0, select->height() / 2.0);
        QWheelEvent event(at, select->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(select, &event);
    };
    struct Stray {
        const char* name;
        std::function<void()> send;
    };
    const Stray strays[] = {
        {"wheel down", [&] { wheel(-120); }},
        {"wheel up", [&] { wheel(120); }},
        {"down arrow", [&] { QTest::keyClick(select, Qt::Key_Down); }},
        {"up arrow", [&] { QTest::keyClick(select, Qt::Key_Up); }},
        {"end", [&] { QTest::keyClick(select, Qt::Key_End); }},
        {"letter", [&] { QTest::keyClick(select, Qt::Key_O, Qt::NoModifier); }},
        {"typed text",
         [&] {
             // Text from an input method arrives as its own kind of event and not as a key press,
             // so it needs its own case.
             QInputMethodEvent event;
             event.setCommitString(QStringLiteral("O"));
             QApplication::sendEvent(select, &event);
         }},
    };
    for (const Stray& stray : strays) {
        // Each input starts from the focused select, whatever the one before did to the focus.
        select->setFocus();
        stray.send();
        if (select->view()->isVisible()) select->hidePopup();  // an arrow opens the list, nothing more
        v.settle();
        EXPECT_EQ(select->currentIndex(), shown) << stray.name;
        EXPECT_EQ(v.f.tab().title, "EVE - Two") << stray.name;
        // Choosing a character clears the region, so a region still present shows that no choice
        // was made, not even one that was then put back.
        EXPECT_TRUE(v.f.tab().roi.has_value()) << stray.name;
    }

    choose_from_list(select->findText("Three"));
    EXPECT_EQ(v.f.tab().title, "EVE - Three");
    // The counterpart to the loop: a real choice does clear the region, so the check above would
    // notice a switch.
    EXPECT_FALSE(v.f.tab().roi.has_value());
}

// A page with one running window chosen, its picture and a people region: ready to scan.
void choose_and_draw(View& v) {
    v.f.put_window(0x11, "EVE - One", 400, 200);
    v.settle();
    v.f.page->on_role_selected("One");
    // A failed ASSERT ends only this helper. Callers wrap the call in ASSERT_NO_FATAL_FAILURE so
    // that they stop as well.
    ASSERT_TRUE(v.f.settle());
    ASSERT_TRUE(v.f.tab().frame);
    // Lies inside the 400 x 200 picture, so the page has what it needs for a scan.
    v.f.tab().roi = lw::Region{0, 0, 100, 100};
    v.f.page->notify();
    ASSERT_TRUE(test::wait_until([&] { return v.enabled("ocr-once"); }));
}

TEST(PageView, FocusStaysWhereTheUserPutIt) {
    View v;
    v.f.put_window(0x11, "EVE - One", 400, 200);
    v.f.put_window(0x12, "EVE - Two", 400, 200);
    v.settle();
    auto* select = v.find<QComboBox>("ocr-role-select");
    auto* once = v.find<QPushButton>("ocr-once");
    // Asks the window and not the application, which has no focus widget while the window is
    // inactive.
    const auto focused = [&] { return v.window.focusWidget(); };
    const auto name = [](QWidget* w) { return w == nullptr ? std::string("none") : w->objectName().toStdString(); };

    // A character chosen from the open list: the select is off while the picture is fetched.
    {
        // Work on the pool waits until this leaves its block, so the select stays off long enough
        // to be examined.
        test::HeldPool held(v.f.pool);
        QTest::mouseClick(select, Qt::LeftButton);
        ASSERT_TRUE(test::wait_until([&] { return select->view()->isVisible(); })) << "the open list";
        ASSERT_EQ(focused(), select);
        select->view()->setCurrentIndex(select->model()->index(select->findText("Two"), 0));
        QTest::keyClick(select->view(), Qt::Key_Return);
        ASSERT_TRUE(test::wait_until([&] { return !select->isEnabled(); })) << "the select while fetching";
        // Qt hands the focus on when the focused widget is disabled. In a text field, the user's
        // next keys would change its text.
        EXPECT_EQ(qobject_cast<QLineEdit*>(focused()), nullptr) << "focus went to " << name(focused());
    }
    ASSERT_TRUE(test::wait_until([&] { return v.f.tab().frame && select->isEnabled(); }));
    // Once the select is enabled again, the focus has to be back on it.
    EXPECT_EQ(focused(), select) << "focus is on " << name(focused());

    // 识别一次: the button is off while the scan runs.
    v.f.tab().roi = lw::Region{0, 0, 100, 100};
    v.f.page->notify();
    ASSERT_TRUE(test::wait_until([&] { return once->isEnabled(); }));
    {
        test::HeldPool held(v.f.pool);
        QTest::mouseClick(once, Qt::LeftButton);
        ASSERT_EQ(focused(), once);
        ASSERT_TRUE(test::wait_until([&] { return !once->isEnabled(); })) << "the button while scanning";
        EXPECT_EQ(qobject_cast<QLineEdit*>(focused()), nullptr) << "focus went to " << name(focused());
    }
    // The first scan is over when it has set its time and the button is on again.
    ASSERT_TRUE(test::wait_until([&] { return v.f.tab().last_scan_at && once->isEnabled(); }));
    EXPECT_EQ(focused(), once) << "focus is on " << name(focused());

    // Focus the user moved meanwhile stays where they moved it.
    {
        test::HeldPool held(v.f.pool);
        QTest::mouseClick(once, Qt::LeftButton);
        ASSERT_TRUE(test::wait_until([&] { return !once->isEnabled(); }));
        // Moved while the scan is held, so the end of the scan must not pull the focus back to the
        // button.
        v.find<QLineEdit>("ocr-keyword")->setFocus();
    }
    // The scan time is already set from the scan before, so this wait looks at busy instead.
    ASSERT_TRUE(test::wait_until([&] { return !v.f.tab().busy && once->isEnabled(); }));
    v.settle();
    EXPECT_EQ(name(focused()), "ocr-keyword");

    // The tab bar draws its buttons anew when another tab is chosen: the focus goes with the tab.
    v.f.page->on_add_tab();
    ASSERT_TRUE(test::wait_until([&] {
        // Looked up with findChild, since a button may be absent while the bar is being rebuilt
        // and find() would record that as a failure.
        auto* first = v.window.findChild<QPushButton*>("local-source-1");
        return v.window.findChild<QPushButton*>("local-source-2") != nullptr && first->isVisible();
    }));
    QTest::mouseClick(v.find<QPushButton>("local-source-1"), Qt::LeftButton);
    // Looked up again on each try, because the button that was clicked may already have been
    // replaced. The "primary" property marks the chosen tab.
    ASSERT_TRUE(test::wait_until([&] { return v.find<QPushButton>("local-source-1")->property("primary").toBool(); }));
    EXPECT_EQ(name(focused()), "local-source-1");
}

// Where each named widget of the page lies in the window, the people list's contents aside.
std::map<std::string, QRect> page_geometry(View& v) {
    // Laying out one widget can post a request for its parent, so several rounds are sent. Only
    // layout requests are delivered, so no scan result can slip in and change the state being
    // measured.
    for (int i = 0; i < 8; ++i) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    std::map<std::string, QRect> shown;
    for (QWidget* w : v.view->findChildren<QWidget*>()) {
        const QString id = w->objectName();
        // Leaves out unnamed widgets, Qt's own inner ones and the contents of the people list,
        // which a result is expected to change.
        if (id.isEmpty() || id.startsWith("qt_") || id.startsWith("ocr-person") || id == "ocr-people-empty") continue;
        // Positions are taken in the window, so a widget that moves along with its parent is
        // noticed too.
        if (w->isVisibleTo(v.view)) shown[id.toStdString()] = QRect(w->mapTo(&v.window, QPoint()), w->size());
    }
    return shown;
}

// Reports each difference and goes on, so one run shows everything that moved. The first loop
// finds widgets that are gone or changed, the second those that are new.
void expect_same_geometry(const std::map<std::string, QRect>& before, const std::map<std::string, QRect>& after,
                          const char* when) {
    for (const auto& [id, rect] : before) {
        const auto found = after.find(id);
        if (found == after.end()) {
            ADD_FAILURE() << when << ": " << id << " went away";
        } else if (found->second != rect) {
            ADD_FAILURE() << when << ": " << id << " moved from " << rect.x() << "," << rect.y() << " " << rect.width()
                          << "x" << rect.height() << " to " << found->second.x() << "," << found->second.y() << " "
                          << found->second.width() << "x" << found->second.height();
        }
    }
    for (const auto& [id, rect] : after) {
        if (!before.contains(id)) ADD_FAILURE() << when << ": " << id << " appeared";
    }
}

TEST(PageView, AScanResultLeavesTheLayoutStill) {
    struct Case {
        const char* name;
        int width, height;
        bool fails;  // the window is gone from the desktop: the result is an error text
    };
    const Case cases[] = {
        {"first result, wide", 1200, 700, false},
        {"first result, narrow", 1000, 700, false},
        {"a failed scan", 1200, 700, true},
    };
    for (const Case& c : cases) {
        View v(c.width, c.height);
        ASSERT_NO_FATAL_FAILURE(choose_and_draw(v));
        // Removed after the picture was fetched: the scan can still be started, but it finds no
        // window.
        if (c.fails) v.f.windows.remove_window(0x11);
        const auto before = page_geometry(v);
        std::map<std::string, QRect> during;
        {
            // Holds the scan unfinished while the second snapshot is taken; the end of the block
            // lets it run.
            test::HeldPool held(v.f.pool);
            v.find<QPushButton>("ocr-once")->click();
            ASSERT_TRUE(test::wait_until([&] { return !v.enabled("ocr-once"); })) << c.name;
            during = page_geometry(v);
        }
        ASSERT_TRUE(test::wait_until([&] { return !v.f.tab().busy && v.enabled("ocr-once"); })) << c.name;
        // Makes sure the case went the intended way, with an error text or a scan time, before any
        // geometry is compared.
        ASSERT_EQ(v.f.tab().status.has_value(), c.fails) << c.name;
        ASSERT_EQ(v.f.tab().last_scan_at.has_value(), !c.fails) << c.name;
        expect_same_geometry(before, during, c.name);
        // Both the running scan and its result are compared with the state before the click.
        expect_same_geometry(before, page_geometry(v), c.name);
    }
}

// While monitoring, every scan switches the status between "监听中 · 识别中" and "监听中":
// nothing beside it moves.
TEST(PageView, MonitoringScansLeaveTheLayoutStill) {
    View v;
    ASSERT_NO_FATAL_FAILURE(choose_and_draw(v));
    std::map<std::string, QRect> during;
    {
        test::HeldPool held(v.f.pool);
        v.find<QPushButton>("ocr-start")->click();
        ASSERT_TRUE(test::wait_until([&] { return v.label("ocr-monitor-text") == "监听中 · 识别中"; }));
        // The baseline is taken after the start, because the click itself changes the start
        // button's text. Only the change from scanning to waiting is under test.
        during = page_geometry(v);
    }
    ASSERT_TRUE(test::wait_until([&] { return v.label("ocr-monitor-text") == "监听中"; }));
    ASSERT_TRUE(v.f.tab().last_scan_at);
    expect_same_geometry(during, page_geometry(v), "after the result");
}

TEST(PageView, CanvasTexts) {
    View v;
    EXPECT_EQ(v.label("ocr-region-text"), "拖动框选图标与姓名列");
    EXPECT_EQ(v.label("ocr-zoom-text"), "100% · 滚轮缩放 · 中键拖动，或 Alt+拖动 · 右键复位");
    // Shown as width by height from the last two values; the corner at 0, 0 does not appear in the
    // text.
    v.f.tab().roi = lw::Region{0, 0, 320, 400};
    v.settle();
    EXPECT_EQ(v.label("ocr-region-text"), "人员区域 320 × 400");
    v.find<QPushButton>("ocr-select-keyword")->click();
    v.settle();
    // The people region is still set, but the hint now follows the chosen mode and asks for the
    // keyword region.
    EXPECT_EQ(v.label("ocr-region-text"), "拖动框选关键字区域");
    EXPECT_EQ(v.find("ocr-select-keyword")->property("primary").toBool(), true);
    // Choosing the mode draws nothing, so the keyword region still counts as missing.
    EXPECT_EQ(v.label("ocr-keyword-state"), "未框选");
}

}  // namespace
}  // namespace tavrik::ui::local_warning
