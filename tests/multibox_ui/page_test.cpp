/*
 * Renders the multibox page and checks both directions: state changed in the toolbox has to show
 * in the widgets, and clicks and drops on the widgets have to reach the settings and the saved
 * file. Two plain tests come first, for the grid's column count and for the data a dragged card
 * carries. PageTest then builds the page on first use, finds widgets by object name, and calls
 * refreshed() after it has changed the toolbox's state directly. Clicks need just a settle(), as
 * the page's own handlers do the rest.
 */
#include <QAbstractButton>
#include <QCheckBox>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QToolButton>

#include "core/uuid.h"
#include "fixture.h"
#include "ui/multibox/client_cards.h"
#include "ui/multibox/multibox_page.h"
#include "ui/multibox/open_previews.h"

namespace tavrik::ui::toolbox::test {

using namespace toolbox_shortcuts;

TEST(MultiboxGrid, ColumnsFromTheMeasuredWidth) {
    // Each further column needs 332 pixels more: 344 for one, 676 for two, 1008 for three. One
    // pixel less, 675, stays at one column. Narrow, zero and negative widths still give one, so
    // the grid always has a column to lay cards out in.
    const std::pair<int, int> cases[] = {{676, 2}, {675, 1}, {1008, 3}, {343, 1}, {0, 1}, {-5, 1}, {344, 1}};
    for (const auto& [width, columns] : cases) EXPECT_EQ(grid_columns(width), columns) << width;
    // At 332 pixels a column this width would hold about 300,000, so the count is capped at 65535,
    // the largest 16-bit value.
    EXPECT_EQ(grid_columns(100000000), 65535);
}

TEST(ClientDragChip, ShowsTheNameAndCarriesItsSource) {
    const ClientDrag drag{"EVE - EVE - Alpha", new_uuid_v4()};
    // The test owns the chip and the mime data, since neither is handed to a parent or a running
    // drag.
    std::unique_ptr<QWidget> chip(drag.render());
    EXPECT_EQ(static_cast<QLabel*>(chip.get())->text(), "Alpha");
    std::unique_ptr<QMimeData> mime(drag.to_mime());
    const auto back = ClientDrag::from_mime(*mime);
    ASSERT_TRUE(back);
    // The label shortens the name, but the data carries the full key, which the drop needs to find
    // the client.
    EXPECT_EQ(back->key, drag.key);
    EXPECT_EQ(back->source, drag.source);
    QMimeData other;
    other.setText("x");
    // Data from any other drag has to be turned down, not read as an empty key.
    EXPECT_FALSE(ClientDrag::from_mime(other));
}

class PageTest : public MultiboxTest {
protected:
    QWidget* page() {
        // Built on the first call and not in SetUp, because the page needs the toolbox and each
        // test calls make() after adding its clients.
        if (!page_) {
            page_ = render_multibox_page(*toolbox, &host);
            // 1008 is the smallest width that gives three columns.
            page_->resize(1008, 700);
            host.resize(1008, 700);
            host.show();
            settle();
        }
        return page_;
    }
    // Goes through page(), so the first lookup also builds the page. The result is null when no
    // widget has that name and type.
    template <typename T = QWidget>
    T* find(const QString& name) {
        return page()->findChild<T*>(name);
    }
    void refreshed() {
        // Tells the page to read the state again. It is needed after a test writes to the
        // multibox's fields, which by itself announces nothing.
        toolbox->notify();
        settle();
    }
    QWidget host;
    // Null until page() has built it, then the same page for the whole test.
    QWidget* page_ = nullptr;
};

TEST_F(PageTest, EmptyStateAndDemoCards) {
    make();
    EXPECT_TRUE(find("tool-preview-empty")->isVisible());
    EXPECT_EQ(find<QLabel>("tool-client-count")->text(), "客户端  0");
    EXPECT_FALSE(find("tool-demo-badge")->isVisible());
    toolbox->multibox.demo_mode = true;
    refreshed();
    EXPECT_FALSE(find("tool-preview-empty")->isVisible());
    EXPECT_TRUE(find("tool-demo-badge")->isVisible());
    EXPECT_EQ(find<QLabel>("tool-client-count")->text(), "客户端  6");
    EXPECT_EQ(page()->findChildren<ClientCard*>().size(), 6);
    auto status = [&](int i) {
        return find(QStringLiteral("tool-demo-card-%1").arg(i))->findChild<QLabel*>("client-status")->text();
    };
    EXPECT_EQ(status(0), "当前窗口");
    EXPECT_EQ(status(1), "停靠中");
    EXPECT_EQ(find(QStringLiteral("tool-demo-select-2"))->toolTip(), "选择模拟窗口 Doriel Nova 501");
}

TEST_F(PageTest, CardsShowStatusPictureNotesAndTheColumnCountSettles) {
    add_client(11, "EVE - Alpha");
    // The title names no character, so the key is made from the process and window numbers, as in
    // "1050:50" below.
    add_client(50, "EVE");
    desktop->put_window({.handle = 12, .title = "EVE - Beta", .pid = 1012, .minimized = true});
    desktop->put_process(1012, "exefile.exe");
    make();
    toolbox->multibox.current_client = 12;
    // Stands for a stored capture error. The card shows this text in place of a picture, while
    // Beta, which has none, gets the text for a picture not captured yet.
    toolbox->multibox.thumbnail_errors[11] = "游戏窗口已最小化，请还原游戏后查看预览";
    refreshed();
    auto card = [&](const std::string& key) { return find(QString::fromStdString("tool-client-card-" + key)); };
    auto status = [&](const std::string& key) { return card(key)->findChild<QLabel*>("client-status")->text(); };
    EXPECT_EQ(status("EVE - Alpha"), "运行中");
    EXPECT_EQ(status("EVE - Beta"), "已最小化");  // even while current
    EXPECT_EQ(status("EVE - 未选择角色 · 1050:50"), "未选择角色");
    EXPECT_NE(card("EVE - Alpha")->findChild<QWidget*>("tool-client-11"), nullptr);
    EXPECT_NE(card("EVE - Alpha")->findChild<QWidget*>("client-drag-EVE - Alpha"), nullptr);
    auto note = [&](const std::string& key) {
        // The text sits in the label inside the card's picture area, whose name holds the window
        // handle: 11 for Alpha, 12 for Beta.
        return card(key)
            ->findChild<QWidget*>(QStringLiteral("tool-client-%1").arg(key == "EVE - Alpha" ? 11 : 12))
            ->findChild<QLabel*>()
            ->text();
    };
    EXPECT_EQ(note("EVE - Alpha"), "游戏窗口已最小化，请还原游戏后查看预览");
    EXPECT_EQ(note("EVE - Beta"), "尚未捕获画面");
    // 1008 px measured: three columns after one more frame.
    EXPECT_TRUE(tavrik::test::wait_until([&] { return toolbox->multibox.client_grid_columns == 3; }));
}

TEST_F(PageTest, SwitchesAndCheckboxesFollowAndChangeTheSettings) {
    add_client(11, "EVE - A");
    add_client(12, "EVE - B");
    make();
    auto& m = toolbox->multibox;
    auto* all = find<QCheckBox>("tool-previews-enabled");
    auto* drag = find<QCheckBox>("tool-preview-drag");
    EXPECT_FALSE(all->isChecked());
    EXPECT_TRUE(drag->isChecked());
    find<QAbstractButton>("client-preview-EVE - A")->click();
    settle();
    EXPECT_TRUE(saved_file().options.at("EVE - A").preview);
    // The common switch is checked when all listed clients have their preview on, and a missing
    // entry counts as off.
    EXPECT_FALSE(all->isChecked());  // B has no entry
    all->click();
    settle();
    EXPECT_TRUE(all->isChecked());
    // Checking the common switch gave B its entry as well and opened both windows at once.
    EXPECT_EQ(m.preview_windows.size(), 2u);
    // Hidden by the hotkey: unchecked although every preview is on; a card switch shows all again.
    m.previews_hidden = true;
    open_client_previews(*toolbox);
    settle();
    EXPECT_FALSE(all->isChecked());
    find<QAbstractButton>("client-switch-EVE - B")->click();
    settle();
    EXPECT_FALSE(saved_file().options.at("EVE - B").switchable);
    EXPECT_TRUE(m.previews_hidden);                            // the switchable switch leaves previews alone
    find<QAbstractButton>("client-preview-EVE - B")->click();  // off
    settle();
    // Changing any preview switch ends the hiding, even when it turns one off, so A's window is
    // visible again.
    EXPECT_FALSE(m.previews_hidden);
    EXPECT_TRUE(m.preview_windows.at(11)->isVisible());

    // One client's own lock unchecks "允许拖动"; checking it clears every own choice.
    m.window_shortcuts.options["EVE - A"].allow_drag = false;
    refreshed();
    EXPECT_FALSE(drag->isChecked());
    drag->click();
    settle();
    EXPECT_TRUE(drag->isChecked());
    // The choice is removed, not set to true: with no value of its own, A follows the common
    // setting again.
    EXPECT_EQ(saved_file().options.at("EVE - A").allow_drag, std::nullopt);
    EXPECT_TRUE(saved_file().allow_drag);
}

TEST_F(PageTest, ArrangementNeedsTwoOpenPreviews) {
    add_client(11, "EVE - A");
    add_client(12, "EVE - B");
    make();
    auto& m = toolbox->multibox;
    auto* left = find<QToolButton>("preview-arrange-0");
    EXPECT_EQ(left->toolTip(), "左对齐");
    EXPECT_EQ(find<QToolButton>("preview-arrange-7")->toolTip(), "统一为最小小窗尺寸");
    m.window_shortcuts.options["EVE - A"].preview = true;
    open_client_previews(*toolbox);
    settle();
    // One open preview has nothing to be aligned with, so the buttons stay disabled.
    EXPECT_FALSE(left->isEnabled());
    m.window_shortcuts.options["EVE - B"].preview = true;
    open_client_previews(*toolbox);
    settle();
    EXPECT_TRUE(left->isEnabled());
    // The x positions are 300 and 100. Aligning left takes the smaller one, so A moves to 100 and
    // B stays.
    m.preview_windows.at(11)->move(300, 100);
    m.preview_windows.at(12)->move(100, 250);
    settle();
    left->click();
    settle();
    EXPECT_EQ(m.preview_windows.at(11)->x(), 100);
    EXPECT_EQ(saved_file().layouts.at("EVE - A").x, 100);
    // A remembered window that has closed does not count.
    QPointer<QWidget> gone = m.preview_windows.at(12);
    // Deletes the window but leaves its entry in the map. The map's size is still 2, so the page
    // has to count living windows.
    delete gone.data();
    refreshed();
    EXPECT_FALSE(left->isEnabled());
}

TEST_F(PageTest, DroppingACardMovesItsClientInTheCycle) {
    add_client(11, "EVE - A");
    add_client(12, "EVE - B");
    add_client(13, "EVE - C");
    make();
    auto drop = [&](const std::string& dragged, const std::string& target, const std::string& source) {
        // The drop is sent to the card as Qt would send it, an enter event first and then the
        // drop, without a real drag being run.
        auto* card = find<ClientCard>(QString::fromStdString("tool-client-card-" + target));
        std::unique_ptr<QMimeData> mime(ClientDrag{dragged, source}.to_mime());
        QDragEnterEvent enter(QPoint(10, 10), Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(card, &enter);
        // Holds for a foreign drag too: the card lights up on entry, and the source is weighed at
        // the drop.
        EXPECT_TRUE(card->drop_hover());
        QDropEvent event(QPointF(10, 10), Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(card, &event);
        settle();
    };
    // A takes the place of C, and the others move up: A, B, C becomes B, C, A.
    drop("EVE - A", "EVE - C", toolbox->multibox.drag_token);
    EXPECT_EQ(saved_file().order, (std::vector<std::string>{"EVE - B", "EVE - C", "EVE - A"}));
    // The key is valid but the source is not this toolbox's drag token, so the order stays.
    drop("EVE - C", "EVE - B", new_uuid_v4());  // another Toolbox's drag
    EXPECT_EQ(saved_file().order, (std::vector<std::string>{"EVE - B", "EVE - C", "EVE - A"}));
    // On itself: nothing moves, the settings are saved all the same.
    std::filesystem::remove(shortcuts_path);
    drop("EVE - C", "EVE - C", toolbox->multibox.drag_token);
    // The file was deleted just before the drop, so being able to read the order back proves that
    // it was written again.
    EXPECT_EQ(saved_file().order, (std::vector<std::string>{"EVE - B", "EVE - C", "EVE - A"}));
}

}  // namespace tavrik::ui::toolbox::test
