/*
 * Tests the about page: a rotating card of five tips with pager dots, the product texts and the
 * button for the release history. A timer or a direct call advances the tip, which replaces the
 * card and animates it in; the tests read the result from named child widgets and the page's own
 * accessors. The rotation period is adjustable, so a test can hurry it or hold it still.
 */
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "support/wait.h"
#include "ui/app/about.h"
#include "ui/kit/assets.h"
#include "ui/kit/widgets.h"

namespace tavrik::ui::about {
namespace {

// The pager dots in their row order.
std::vector<FilledBox*> pager_dots(const About& page) {
    std::vector<FilledBox*> dots;
    for (FilledBox* box : page.findChildren<FilledBox*>()) {
        // The dots are told apart by their height of 4, which the wide 16x4 dot and the 4x4 ones
        // share.
        if (box->height() == 4) dots.push_back(box);
    }
    // Ordering by position makes index i stand for tip i. It needs a page that has been laid out,
    // or the x values mean nothing.
    std::sort(dots.begin(), dots.end(), [](auto* a, auto* b) { return a->x() < b->x(); });
    return dots;
}

// A failed ASSERT leaves only this function; the calling test goes on.
void expect_one_wide_dot(const About& page) {
    const std::vector<FilledBox*> dots = pager_dots(page);
    ASSERT_EQ(dots.size(), 5u);
    for (std::size_t i = 0; i < dots.size(); ++i) {
        const bool active = i == page.tip();
        EXPECT_EQ(dots[i]->size(), active ? QSize(16, 4) : QSize(4, 4)) << i;
        EXPECT_EQ(dots[i]->color(), rgb(active ? 0x46AAAD : 0xE4E5E8)) << i;
    }
}

QString tip_title(const About& page) {
    return page.tip_card()->findChild<QLabel*>("about-tip-title")->text();
}

TEST(AboutTipAnimation, FadesInWhileRisingEighteenPixels) {
    struct Case {
        double t, opacity, offset;
    };
    // Opacity equals t, while the offset follows 18 * (1 - t)^2: at 0.25 that is 18 * 0.5625 =
    // 10.125, at 0.5 it is 18 * 0.25 = 4.5. The card thus rises fast and settles slowly.
    for (const Case& c : {Case{0.0, 0.0, 18.0}, Case{0.5, 0.5, 4.5}, Case{1.0, 1.0, 0.0}, Case{0.25, 0.25, 10.125}}) {
        const TipFrame frame = animate_about_tip(c.t);
        EXPECT_DOUBLE_EQ(frame.opacity, c.opacity) << c.t;
        EXPECT_DOUBLE_EQ(frame.offset, c.offset) << c.t;
    }
}

TEST(AboutTips, EveryTipIconIsAnEmbeddedIcon) {
    const char* titles[] = {"多开视窗", "聊天翻译", "频道预警", "配置同步", "本地预警"};
    for (std::size_t i = 0; i < ABOUT_TIPS.size(); ++i) {
        EXPECT_STREQ(ABOUT_TIPS[i].title, titles[i]);
        // Looks only among the program's own icons, so one that exists just in the kit would fail.
        EXPECT_TRUE(load_embedded_icon(ABOUT_TIPS[i].icon).has_value()) << ABOUT_TIPS[i].icon;
    }
    EXPECT_STREQ(ABOUT_TIPS[4].text, "可以分别框选人员列表和关键字区域。");
}

TEST(AboutPage, StartsAtTheFirstTipAndRotatesThroughAllFive) {
    About page;
    page.resize(900, 700);
    page.show();
    EXPECT_EQ(page.objectName(), "tool-about-page");
    EXPECT_EQ(page.tip(), 0u);
    EXPECT_EQ(page.tip_card()->objectName(), "about-tip-0");
    EXPECT_EQ(tip_title(page), "多开视窗");
    expect_one_wide_dot(page);

    // Shortened only now, so the first-tip checks above do not race with the rotation.
    page.set_tip_period_ms(30);
    const char* expected[] = {"聊天翻译", "频道预警", "配置同步", "本地预警", "多开视窗"};
    for (unsigned step = 1; step <= 5; ++step) {
        // The fifth step wraps round: 5 % 5 = 0, the first tip again.
        const unsigned want = step % 5;
        ASSERT_TRUE(test::wait_until([&] { return page.tip() == want; }, 3000)) << step;
        EXPECT_EQ(page.tip_card()->objectName(), QStringLiteral("about-tip-%1").arg(want));
        EXPECT_EQ(tip_title(page), QString::fromUtf8(expected[step - 1]));
        // The search also finds hidden widgets, so the previous card must be gone, not just out of
        // sight.
        EXPECT_EQ(page.findChildren<QWidget*>(QRegularExpression("^about-tip-\\d$")).size(), 1);
        expect_one_wide_dot(page);
    }
}

TEST(AboutPage, NewTipStartsLowAndTransparentThenSettles) {
    About page;
    page.resize(900, 700);
    page.show();
    // A minute-long period keeps the timer from changing the tip under the test.
    page.set_tip_period_ms(60'000);
    // The first card's own entry has to finish, or the waits below could not be tied to the new
    // card.
    ASSERT_TRUE(test::wait_until([&] { return page.tip_frame().opacity == 1.0; }));

    page.advance_about_tip();
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(page.tip_card()->graphicsEffect());
    ASSERT_NE(effect, nullptr);
    // No events run since the advance, so the animation still stands at t = 0.
    EXPECT_EQ(page.tip_card()->y(), 18);
    EXPECT_EQ(effect->opacity(), 0.0);

    ASSERT_TRUE(test::wait_until([&] { return page.tip_frame().opacity == 1.0; }, 3000));
    EXPECT_EQ(page.tip_card()->y(), 0);
    EXPECT_EQ(effect->opacity(), 1.0);
    EXPECT_EQ(page.tip_card()->height(), 64);
    EXPECT_EQ(page.tip_card()->width(), page.tip_card()->parentWidget()->width());
    // The frame is as tall as the settled card, so a card at y = 18 has its lowest 18 pixels
    // clipped.
    EXPECT_EQ(page.tip_card()->parentWidget()->height(), 64);
}

TEST(AboutPage, ShowsTheProductAndOpensTheReleaseHistory) {
    About page;
    page.resize(900, 700);
    page.show();
    QStringList texts;
    for (QLabel* label : page.findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains("Vessik百宝箱"));
    EXPECT_TRUE(texts.contains("Vessik Toolbox"));
    EXPECT_TRUE(texts.contains("版本 1.0.0"));
    auto* logo = page.findChild<QLabel*>("about-logo");
    ASSERT_NE(logo, nullptr);
    EXPECT_EQ(logo->size(), QSize(78, 78));
    EXPECT_FALSE(logo->pixmap().isNull());

    auto* history = page.findChild<QPushButton*>("about-history");
    ASSERT_NE(history, nullptr);
    EXPECT_EQ(history->text(), "更新日志");
    // The page only emits the signal; opening the history is up to whoever connects to it.
    QSignalSpy opened(&page, &About::open_release_history);
    QTest::mouseClick(history, Qt::LeftButton);
    EXPECT_EQ(opened.count(), 1);

    // The footer stays at the bottom and the gradient starts light teal at the top.
    EXPECT_GE(history->mapTo(&page, QPoint(0, history->height())).y(), page.height() - 26 - 4);
    const QImage shot = page.grab().toImage();
    EXPECT_EQ(shot.pixelColor(2, 2).rgb(), rgb(0xF1F9F8).rgb());
    EXPECT_EQ(shot.pixelColor(2, page.height() - 2).rgb(), QColor(Qt::white).rgb());
}

}  // namespace
}  // namespace tavrik::ui::about
