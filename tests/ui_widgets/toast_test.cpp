/*
 * Pushes notices into a host laid over a window and examines the cards that appear: their icon,
 * size, place, lifetime and close button. A push returns an id, and that id leads back to the card
 * and to its entry in the host's list, so the tests can follow one notice among several. The
 * fixture supplies a new window and host for each of its tests, while the tests outside it build
 * their own windows to see where a host attaches and how wrapped text is laid out. Timed hiding,
 * deletion and restacking are checked after events have been run, since they need not be finished
 * when the triggering call returns.
 */
#include <QMainWindow>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include "support/wait.h"
#include "ui/kit/toast.h"
#include "ui/kit/widgets.h"

namespace tavrik::ui {
namespace {

// The 900 x 700 window is the base for the position checks. The host is a child of the window,
// which therefore deletes it; the pointer here does not own it.
class ToastTest : public ::testing::Test {
protected:
    ToastTest() {
        window.resize(900, 700);
        host = toast_host_of(&window);
        window.show();
    }

    QWidget window;
    ToastHost* host = nullptr;
};

TEST_F(ToastTest, EachKindShowsItsIconInItsColourAndOtherValuesShowInfo) {
    struct Case {
        std::uint8_t kind;
        const char* icon;
        std::uint32_t color;
    };
    // Kinds are written as raw bytes so that values past the four known ones can be tried: 4 and
    // 255 must fall back to the info icon and colour.
    const Case cases[] = {
        {0, "icons/info.svg", kThemeInfoColor},
        {1, "icons/circle-check.svg", kThemeSuccessColor},
        {2, "icons/triangle-alert.svg", kThemeWarningColor},
        {3, "icons/circle-x.svg", kThemeDangerColor},
        {4, "icons/info.svg", kThemeInfoColor},
        {255, "icons/info.svg", kThemeInfoColor},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.kind));
        const std::string id = host->push(static_cast<ToastKind>(c.kind), "设置已保存");
        QWidget* card = host->card(id);
        ASSERT_NE(card, nullptr);
        auto* icon_box = card->findChild<QWidget*>("toast-icon");
        ASSERT_NE(icon_box, nullptr);
        // The box is as tall as one 20-pixel line of text and slightly larger than the 16-pixel
        // icon inside it.
        EXPECT_EQ(icon_box->size(), QSize(18, 20));
        auto* icon = icon_box->findChild<IconWidget*>();
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(icon->path(), c.icon);
        EXPECT_EQ(icon->color(), rgb(c.color));
        EXPECT_EQ(icon->size(), QSize(16, 16));
        EXPECT_FALSE(icon->grab().toImage().isNull());
    }
    // Distinct colours, so a kind cannot silently share another's.
    const std::set<std::uint32_t> colours = {kThemeInfoColor, kThemeSuccessColor, kThemeWarningColor,
                                             kThemeDangerColor};
    // A set drops duplicates, so four entries remain only if all four colours differ.
    EXPECT_EQ(colours.size(), 4u);
}

TEST_F(ToastTest, SameTextTwiceGivesTwoToastsAndClosingOneLeavesTheOther) {
    const std::string first = host->push(ToastKind::Success, "译文已复制");
    const std::string second = host->push(ToastKind::Success, "译文已复制");
    ASSERT_NE(first, second);
    EXPECT_EQ(first.size(), 36u);
    ASSERT_EQ(host->toasts().size(), 2u);

    QWidget* card = host->card(first);
    auto* close = card->findChild<QPushButton*>("toast-dismiss");
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->accessibleName(), "关闭提醒");
    EXPECT_TRUE(close->text().isEmpty());
    EXPECT_FALSE(close->icon().isNull());
    // QPointer turns null when the card is destroyed, which makes the deletion visible to the
    // test.
    QPointer<QWidget> gone = card;
    QTest::mouseClick(close, Qt::LeftButton);

    ASSERT_EQ(host->toasts().size(), 1u);
    EXPECT_EQ(host->toasts().front().id, second);
    EXPECT_EQ(host->card(first), nullptr);
    // The raw pointer may still be used here because the card is so far only hidden; its deletion
    // waits for the next statement.
    EXPECT_FALSE(card->isVisible());
    // Deferred deletes normally wait for the event loop, and none is running here, so they are
    // sent by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(gone.isNull());
    EXPECT_NE(host->card(second), nullptr);
    host->dismiss(first);  // already gone: nothing happens
    EXPECT_EQ(host->toasts().size(), 1u);
}

TEST_F(ToastTest, CardsStackDownTheTopRightCorner) {
    const std::string a = host->push(ToastKind::Info, "一");
    const std::string b = host->push(ToastKind::Error, "二");
    // Both cards are mapped to window coordinates so they can be compared with the window's edges
    // and with each other.
    const QRect ra(host->card(a)->mapTo(&window, QPoint(0, 0)), host->card(a)->size());
    const QRect rb(host->card(b)->mapTo(&window, QPoint(0, 0)), host->card(b)->size());
    // QRect's right() and bottom() name the last pixel inside, one less than position plus size:
    // hence the - 1 here and the + 1 in the gap check below.
    EXPECT_EQ(ra.right(), window.width() - 1 - ToastHost::kMargin);
    EXPECT_EQ(ra.top(), ToastHost::kMargin);
    EXPECT_EQ(rb.top(), ra.bottom() + 1 + ToastHost::kGap);
    window.resize(1200, 700);
    EXPECT_EQ(host->card(a)->mapTo(&window, QPoint(0, 0)).x() + host->card(a)->width(), 1200 - ToastHost::kMargin);
}

TEST_F(ToastTest, ToastsHideAfterTheirTime) {
    host->set_hide_after_ms(60);
    host->push(ToastKind::Info, "频道监听已开启");
    // The second time must apply only to later pushes. If it also reached the first toast, that
    // one would outlast the 3-second wait below.
    host->set_hide_after_ms(60'000);
    const std::string kept = host->push(ToastKind::Warning, "J-GAMP 出现 1 名敌对");
    ASSERT_EQ(host->toasts().size(), 2u);
    ASSERT_TRUE(test::wait_until([&] { return host->toasts().size() == 1; }, 3000));
    EXPECT_EQ(host->toasts().front().id, kept);
    // 100 ms is longer than the first toast's 60 ms, so a second toast that had wrongly taken the
    // short time would be gone by now.
    test::pump_events(100);
    EXPECT_EQ(host->toasts().size(), 1u);
}

TEST_F(ToastTest, LongTextScrollsInA240PixelAreaWithTheCloseButtonPinned) {
    QString text;
    for (int i = 0; i < 40; ++i) text += QStringLiteral("第 %1 条很长的错误说明，").arg(i);
    text += QString(300, QChar('W'));  // one word wider than the column
    const std::string id = host->push(ToastKind::Error, text);
    QWidget* card = host->card(id);
    auto* scroll = card->findChild<QScrollArea*>("toast-scroll");
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(scroll->height(), 240);
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
    // The text area is capped at 240, and the same 30 pixels surround it as in a short card: 270
    // in all.
    EXPECT_EQ(card->height(), 240 + 28 + 2);
    EXPECT_EQ(card->width(), ToastHost::kCardWidth);

    auto* close = card->findChild<QPushButton*>("toast-dismiss");
    // Because the button is not inside the scroll area, moving the scroll bar to its end must
    // leave it in its corner, 4 pixels from the top and right edges.
    EXPECT_FALSE(scroll->isAncestorOf(close));
    EXPECT_EQ(close->geometry().topRight(), QPoint(card->width() - 1 - 4, 4));
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    EXPECT_EQ(close->geometry().topRight(), QPoint(card->width() - 1 - 4, 4));

    // The text column stays inside the card and the icon keeps its width.
    auto* message = card->findChild<QWidget*>("toast-message");
    auto* icon = card->findChild<QWidget*>("toast-icon");
    EXPECT_EQ(icon->width(), 18);
    // The point mapped is the text's right edge, which must leave 34 pixels free on the side of
    // the close button, even with the unbreakable 300-letter word.
    EXPECT_LE(message->mapTo(card, QPoint(message->width(), 0)).x(), card->width() - 34);
}

TEST_F(ToastTest, ShortTextGivesACompactCard) {
    const std::string id = host->push(ToastKind::Success, "设置已保存");
    QWidget* card = host->card(id);
    EXPECT_EQ(card->objectName(), "toast-top-layer");
    EXPECT_EQ(card->findChild<QScrollArea*>("toast-scroll")->height(), 20);
    // 14 above and below one 20-pixel line, plus 2, gives 50.
    EXPECT_EQ(card->height(), 14 + 20 + 14 + 2);
    EXPECT_EQ(card->findChild<TextBlock*>("toast-message")->text(), "设置已保存");
}

TEST_F(ToastTest, HostStaysAboveChildrenAddedLater) {
    host->push(ToastKind::Info, "x");
    auto* page = new QWidget(&window);
    page->setGeometry(window.rect());
    page->show();
    test::pump_events(20);
    // Qt paints later children over earlier ones, so the host must have moved behind the new page
    // in this list to stay visible above it.
    EXPECT_EQ(window.children().last(), host);
}

TEST(ToastHostOf, UsesTheCentralWidgetOfAMainWindowAndIsCreatedOnce) {
    QMainWindow main;
    // Without a central widget there is nothing to attach to, so the result is null and callers
    // must expect that.
    EXPECT_EQ(toast_host_of(&main), nullptr);
    auto* central = new QWidget;
    main.setCentralWidget(central);
    ToastHost* host = toast_host_of(&main);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->parentWidget(), central);
    EXPECT_EQ(toast_host_of(&main), host);
    // A widget inside the window leads to the same host.
    auto* inner = new QWidget(central);
    EXPECT_EQ(toast_host_of(inner), host);

    QWidget plain;
    ToastHost* plain_host = toast_host_of(&plain);
    ASSERT_NE(plain_host, nullptr);
    EXPECT_EQ(plain_host->parentWidget(), &plain);
    EXPECT_EQ(toast_host_of(nullptr), nullptr);
}

}  // namespace
}  // namespace tavrik::ui

namespace tavrik::ui {
namespace {

TEST(ToastMessage, AMessageOfSeveralLinesIsShownWhole) {
    QWidget window;
    window.resize(1240, 800);
    ToastHost* host = toast_host_of(&window);
    window.show();
    const QString text = "托盘创建失败：failed to create Windows tray icon: no system tray is available；关闭窗口将退出应用";
    const std::string id = host->push(ToastKind::Error, text);
    // Lets pending layout work finish before the width and height are read.
    QCoreApplication::processEvents();
    auto* message = host->findChild<TextBlock*>("toast-message");
    ASSERT_NE(message, nullptr);
    // The height the text needs at the width it really got. The first check proves that it wraps,
    // without which the second would say little.
    const int needed = message->heightForWidth(message->width());
    EXPECT_GT(needed, message->line_height());  // the text wraps
    EXPECT_GE(message->height(), needed);
}

}  // namespace
}  // namespace tavrik::ui
