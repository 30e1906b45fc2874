/*
 * Checks the small builder functions that return ready-made labels, rows and buttons against exact
 * colours, pixel sizes, margins and texts. The parts of a row are reached through its layout or by
 * child type, so the order in which a builder adds them is part of what is tested. Widgets built
 * with a parent, or added to a parent's layout, are freed with it; those built without one are
 * deleted at the end of their test.
 */
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include "ui/kit/widgets.h"

namespace tavrik::ui {
namespace {

// Polishing applies the style now. A widget that was never shown may not have been polished yet,
// and its palette could still hold default colours.
QColor text_colour(QWidget* widget) {
    widget->ensurePolished();
    return widget->palette().color(QPalette::WindowText);
}

// pixelSize() is -1 for a font sized in points, so these checks also require sizes given in
// pixels.
int pixel_size(QWidget* widget) {
    widget->ensurePolished();
    return widget->font().pixelSize();
}

TEST(TextBuilders, ColourAndSizeAndPlainText) {
    QWidget host;
    // The top byte of the colour is ignored.
    auto* red = qobject_cast<QLabel*>(colored_text("<b>红</b>", 0xAAFF0000, &host));
    ASSERT_NE(red, nullptr);
    EXPECT_EQ(text_colour(red), QColor(255, 0, 0));
    EXPECT_EQ(pixel_size(red), 13);
    // text() returns the tags in either format; it is this check that shows they are displayed as
    // typed and not taken as markup.
    EXPECT_EQ(red->textFormat(), Qt::PlainText);
    EXPECT_EQ(red->text(), "<b>红</b>");

    auto* muted = qobject_cast<QLabel*>(muted_text("EVE - Pilot", &host));
    ASSERT_NE(muted, nullptr);
    EXPECT_EQ(text_colour(muted), QColor(0x78, 0x7C, 0x86));
    EXPECT_EQ(pixel_size(muted), 12);
    EXPECT_EQ(muted->textFormat(), Qt::PlainText);
}

TEST(SettingRow, DescriptionLineOnlyWhenGiven) {
    QWidget host;
    for (const QString& description : {QString(), QStringLiteral("启动时检查新版本")}) {
        QWidget* row = setting_row(text_color_icon("icons/refresh-cw.svg", 18, &host), "自动更新", description, &host);
        row->resize(600, 80);
        QHBoxLayout* layout = row_layout(row);
        ASSERT_NE(layout, nullptr);
        EXPECT_EQ(layout->contentsMargins(), QMargins(0, 18, 0, 18));
        EXPECT_EQ(layout->spacing(), 12);
        EXPECT_EQ(row->minimumHeight(), 72);

        auto* tile = layout->itemAt(0)->widget();
        EXPECT_EQ(tile->size(), QSize(38, 38));
        auto* icon = tile->findChild<IconWidget*>();
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(icon->color(), QColor(0x23, 0x79, 0x77));  // the tile's colour

        const QList<QLabel*> labels = row->findChildren<QLabel*>();
        // The title is the only label when the description is empty. Stopping here on a wrong
        // count also keeps labels[1] below from reading past the list.
        ASSERT_EQ(labels.size(), description.isEmpty() ? 1 : 2);
        EXPECT_EQ(labels[0]->text(), "自动更新");
        EXPECT_EQ(pixel_size(labels[0]), 15);
        EXPECT_EQ(labels[0]->font().weight(), QFont::DemiBold);
        if (!description.isEmpty()) {
            EXPECT_EQ(labels[1]->text(), description);
            EXPECT_EQ(pixel_size(labels[1]), 12);
        }
        // The caller's control goes after the text column.
        auto* control = new QPushButton("检查", row);
        layout->addWidget(control);
        // The tile is item 0 and the text column item 1, so an added control lands at 2.
        EXPECT_EQ(layout->indexOf(control), 2);
    }
}

TEST(SettingRow, LongTextWrapsInsteadOfWideningTheRow) {
    QWidget* row = setting_row(text_color_icon("icons/settings.svg", 18), QString(80, QChar(0x957F)),
                               QString(120, QChar(0x8BF4)));
    // 38 for the tile, 12 for spacing and 200 for text make 250. Unwrapped, 80 full-width
    // characters at 15 pixels would need about 1200.
    EXPECT_LT(row->minimumSizeHint().width(), 38 + 12 + 200);
    row->resize(400, 72);
    row->show();
    EXPECT_LE(row->findChildren<QLabel*>().last()->geometry().right(), 400);
    // Wrapped lines must show up as height: the row asks for more than its 72-pixel minimum.
    EXPECT_GT(row->sizeHint().height(), 72);
    delete row;
}

TEST(FormLabel, FixedLabelColumn) {
    QWidget* row = form_label("聊天日志");
    QHBoxLayout* layout = row_layout(row);
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(row->minimumHeight(), 44);
    EXPECT_EQ(layout->contentsMargins(), QMargins(0, 6, 0, 6));
    EXPECT_EQ(layout->spacing(), 10);
    auto* label = qobject_cast<QLabel*>(layout->itemAt(0)->widget());
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "聊天日志");
    // Equal minimum and maximum widths pin the column at 92, so the fields of stacked rows line
    // up.
    EXPECT_EQ(label->minimumWidth(), 92);
    EXPECT_EQ(label->maximumWidth(), 92);
    delete row;
}

TEST(FixedWidthText, CellsTakeTheirShareOfOneParentAndCutLongText) {
    QWidget row;
    auto* layout = new QHBoxLayout(&row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The cast is unchecked, so the builder really has to return a FixedWidthText.
    auto* quarter = static_cast<FixedWidthText*>(fixed_width_text("J-GAMP", 0.25f));
    auto* half = static_cast<FixedWidthText*>(
        fixed_width_text("一段非常非常长的情报原文，远远超过这一格能放下的宽度，必须在末尾截断显示", 0.5f));
    layout->addWidget(quarter);
    layout->addWidget(half);
    layout->addStretch(1);
    row.resize(400, 30);
    row.show();
    // A quarter of 400 is 100 and half is 200; the stretch takes the remaining 100.
    EXPECT_EQ(quarter->width(), 100);
    EXPECT_EQ(half->width(), 200);
    EXPECT_EQ(quarter->shown_text(), "J-GAMP");
    EXPECT_TRUE(half->shown_text().endsWith(QChar(0x2026)));
    // The shortened text, ellipsis included, has to fit 24 pixels less than its cell: 176 of 200.
    EXPECT_LE(QFontMetrics(half->font()).horizontalAdvance(half->shown_text()), 200 - 24);
    // The long text does not widen the row.
    EXPECT_LE(row.minimumSizeHint().width(), 10);

    // Shares follow the parent's width and are not fixed at the first layout: at 800 both cells
    // double.
    row.resize(800, 30);
    EXPECT_EQ(quarter->width(), 200);
    EXPECT_EQ(half->width(), 400);
}

TEST(ClearAlertButton, BorderlessIconButtonWithTooltip) {
    QPushButton* button = clear_alert_button("intel-alert-clear-abc");
    EXPECT_EQ(button->objectName(), "intel-alert-clear-abc");
    EXPECT_EQ(button->size(), QSize(26, 26));
    // With minimum and maximum both equal to the size, a layout can neither stretch nor squeeze
    // the button.
    EXPECT_EQ(button->minimumSize(), QSize(26, 26));
    EXPECT_EQ(button->maximumSize(), QSize(26, 26));
    EXPECT_EQ(button->toolTip(), "清除这条预警");
    EXPECT_TRUE(button->text().isEmpty());
    EXPECT_FALSE(button->icon().isNull());
    EXPECT_TRUE(button->property("ghost").toBool());
    delete button;
}

}  // namespace
}  // namespace tavrik::ui
