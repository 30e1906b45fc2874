/*
 * Tests the modal message layer and its place among the other widgets of a window. Messages go
 * into a DialogState, which holds one current message and a queue; a DialogView over the parent
 * widget shows the current one and hides when there is none. Either button dismisses it and brings
 * up the next. The view must also catch clicks meant for what lies beneath, follow its parent's
 * size and stay under the toasts.
 */
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "support/wait.h"
#include "ui/kit/reference_dialog.h"
#include "ui/kit/toast.h"
#include "ui/kit/widgets.h"

namespace tavrik::ui::reference_dialog {
namespace {

class DialogTest : public ::testing::Test {
protected:
    DialogTest() {
        page.resize(900, 700);
        // Created before the view, because later siblings are stacked on top and the view has to
        // cover this button.
        below = new QPushButton("below", &page);
        below->setGeometry(0, 0, 120, 40);
        view = new DialogView(&state, &page);
        page.show();
    }

    // These helpers use the found child unchecked, so the names must exist in the view.
    QString shown_title() const { return view->findChild<QLabel*>("app-dialog-title")->text(); }
    QString shown_body() const { return view->findChild<TextBlock*>("app-dialog-body")->text(); }
    QColor dot_color() const { return view->findChild<FilledBox*>("app-dialog-accent")->color(); }
    void click(const char* id) { QTest::mouseClick(view->findChild<QPushButton*>(id), Qt::LeftButton); }

    QWidget page;
    DialogState state;
    // Both belong to page through Qt's parent link and are not deleted here.
    QPushButton* below = nullptr;
    DialogView* view = nullptr;
};

TEST_F(DialogTest, QueuedMessagesShowOneAtATimeInOrderWithTheirAccent) {
    EXPECT_FALSE(view->isVisible());
    state.show_dialog("复制完成", "已复制到 2 个角色。", DialogKind::Success);
    state.show_dialog("无法复制配置", "请选择目标角色和同步项目。", DialogKind::Info);
    state.show_dialog("复制失败", "<b>不是标记</b>", DialogKind::Error);
    // The first message became the current one at once, so only two are waiting.
    ASSERT_EQ(state.queue().size(), 2u);

    struct Step {
        const char* title;
        const char* body;
        std::uint32_t accent;
        const char* button;
    };
    // The steps use both buttons in turn, and the tags in the last body must come back as plain
    // text.
    const Step steps[] = {
        {"复制完成", "已复制到 2 个角色。", 0x2E8D68, "app-dialog-confirm"},
        {"无法复制配置", "请选择目标角色和同步项目。", 0x315FA6, "app-dialog-close"},
        {"复制失败", "<b>不是标记</b>", 0xB64B4B, "app-dialog-confirm"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.title);
        ASSERT_TRUE(view->isVisible());
        EXPECT_EQ(shown_title(), QString::fromUtf8(step.title));
        EXPECT_EQ(shown_body(), QString::fromUtf8(step.body));
        EXPECT_EQ(dot_color(), rgb(step.accent));
        // The click brings up the next message before it returns, so the next round needs no wait.
        click(step.button);
    }
    EXPECT_FALSE(view->isVisible());
    EXPECT_FALSE(state.current().has_value());
    EXPECT_TRUE(state.queue().empty());

    // The view comes back for the next message.
    state.show_dialog("撤销完成", "", DialogKind::Success);
    // Emptying the queue only hides the view; it is not used up.
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(shown_title(), "撤销完成");
}

TEST_F(DialogTest, CloseAndConfirmButtonsDismissAlike) {
    for (const char* button : {"app-dialog-close", "app-dialog-confirm"}) {
        // A state and host for each button, so the second round does not inherit the first one's
        // queue.
        DialogState own;
        QWidget host;
        host.resize(600, 500);
        // Declared after its parent, so it is destroyed first and leaves the parent's child list
        // before the parent would delete it.
        DialogView dialog(&own, &host);
        host.show();
        own.show_dialog("a", "1", DialogKind::Info);
        own.show_dialog("b", "2", DialogKind::Info);
        QTest::mouseClick(dialog.findChild<QPushButton*>(button), Qt::LeftButton);
        ASSERT_TRUE(own.current().has_value()) << button;
        EXPECT_EQ(own.current()->title, "b") << button;
        EXPECT_TRUE(own.queue().empty()) << button;
    }
}

TEST_F(DialogTest, BackdropSwallowsClicksWithoutClosing) {
    QSignalSpy clicked(below, &QPushButton::clicked);
    state.show_dialog("复制完成", "", DialogKind::Success);
    // The point lies inside the 120x40 button beneath, yet the view is what is found there. QTest
    // sends the next click straight to the widget it is given, so this line is the one that shows
    // where a real click would land.
    EXPECT_EQ(page.childAt(10, 10), view);
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(shown_title(), "复制完成");
    EXPECT_EQ(clicked.count(), 0);
    // A click on the card outside its buttons does nothing either.
    QTest::mouseClick(view->card(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(state.current().has_value());
}

TEST_F(DialogTest, ViewCoversItsParentAndCentresTheCard) {
    state.show_dialog("t", "b", DialogKind::Info);
    EXPECT_EQ(view->geometry(), page.rect());
    EXPECT_EQ(view->card()->width(), 430);
    // Resized while the message is open: the view has to follow its parent by itself.
    page.resize(1000, 760);
    EXPECT_EQ(view->geometry(), QRect(0, 0, 1000, 760));
    // QRect counts its last pixel as inside: a 430 wide card in 1000 spans 285 to 714, whose
    // centre rounds down to 499.
    EXPECT_EQ(view->card()->geometry().center().x(), 500 - 1);
    // The card's height depends on its content and may be odd, hence the tolerance.
    EXPECT_NEAR(view->card()->geometry().center().y(), 380, 1);
}

TEST_F(DialogTest, LongBodyScrollsInsideTheCardAndShortBodyDoesNot) {
    QString long_body;
    for (int i = 0; i < 60; ++i) long_body += QStringLiteral("第 %1 行：同步结果。\n").arg(i);
    state.show_dialog("复制失败", long_body, DialogKind::Error);
    auto* scroll = view->findChild<QScrollArea*>("dialog-body-scroll");
    ASSERT_NE(scroll, nullptr);
    // The body grows with its text up to 400 pixels; beyond that it scrolls.
    EXPECT_EQ(scroll->height(), 400);
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
    auto* confirm = view->findChild<QPushButton*>("app-dialog-confirm");
    // Mapped into the card's coordinates to show that a long body does not push the button out of
    // the card.
    const QRect in_card(confirm->mapTo(view->card(), QPoint(0, 0)), confirm->size());
    EXPECT_TRUE(view->card()->rect().contains(in_card));
    EXPECT_TRUE(view->rect().contains(view->card()->geometry()));

    state.dismiss_dialog();
    state.show_dialog("复制完成", "一行。", DialogKind::Success);
    // The same scroll area serves the next message and has to shrink back to a single line.
    EXPECT_EQ(scroll->height(), 22);
    EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);
}

TEST(DialogAccent, KindsMapToBlueGreenRed) {
    EXPECT_EQ(accent_color(DialogKind::Info), 0x315FA6u);
    EXPECT_EQ(accent_color(DialogKind::Success), 0x2E8D68u);
    EXPECT_EQ(accent_color(DialogKind::Error), 0xB64B4Bu);
}

TEST(DialogAndToasts, ToastsStayAboveTheDialogLayer) {
    QWidget window;
    window.resize(800, 600);
    ToastHost* host = toast_host_of(&window);
    // Pushed before the dialog exists, so the dialog becomes the later child and would cover the
    // toast unless the host moved up again.
    host->push(ToastKind::Success, "设置已保存");
    DialogState state;
    DialogView dialog(&state, &window);
    window.show();
    state.show_dialog("复制完成", "", DialogKind::Success);
    test::pump_events(20);
    // The last child is the topmost one among siblings.
    EXPECT_EQ(window.children().last(), host);
    const QPoint inside_toast = host->geometry().center();
    QWidget* hit = window.childAt(inside_toast);
    ASSERT_NE(hit, nullptr);
    // childAt returns the innermost widget, which can be a part of the toast instead of the host.
    EXPECT_TRUE(hit == host || host->isAncestorOf(hit));
}

}  // namespace
}  // namespace tavrik::ui::reference_dialog
