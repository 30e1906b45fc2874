#include "ui/kit/theme.h"

#include <gtest/gtest.h>

#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

namespace tavrik::ui {
namespace {

QImage picture(QWidget* widget) { return widget->grab().toImage().convertToFormat(QImage::Format_RGB32); }

// The bounding rectangle of the pixels where two pictures of one size differ.
QRect changed_area(const QImage& a, const QImage& b) {
    QRect area;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (a.pixel(x, y) != b.pixel(x, y)) area |= QRect(x, y, 1, 1);
        }
    }
    return area;
}

std::string text_of(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

// A drop-down is a button with a menu (the translation settings' provider, language and
// model lists): its arrow sits within the border and padding the theme gives buttons,
// and its text keeps clear of the arrow.
TEST(Theme, ADropDownsArrowStaysInsideTheBorderAndPaddingAndClearOfTheText) {
    QWidget host;
    host.setStyleSheet(theme_style_sheet());
    auto* button = new QPushButton(QStringLiteral("OpenAI 兼容接口（自定义）"), &host);
    auto* menu = new QMenu(button);
    button->setMenu(menu);
    host.show();
    const QSize hint = button->sizeHint();
    for (const QSize size : {hint, hint + QSize(80, 6)}) {
        SCOPED_TRACE(text_of(QRect(QPoint(), size)));
        button->setFixedSize(size);
        const QString text = button->text();

        button->setText(QString());
        const QImage empty_with_arrow = picture(button);
        button->setMenu(nullptr);
        const QImage empty = picture(button);
        button->setMenu(menu);
        button->setText(text);
        const QImage full = picture(button);

        const QRect arrow = changed_area(empty_with_arrow, empty);
        ASSERT_FALSE(arrow.isEmpty()) << "no arrow drawn";
        QStyleOptionButton option;
        option.initFrom(button);
        option.features |= QStyleOptionButton::HasMenu;
        option.text = text;
        const QRect inside = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        EXPECT_TRUE(inside.contains(arrow)) << "arrow " << text_of(arrow) << " outside " << text_of(inside);
        const QRect text_area = changed_area(full, empty_with_arrow);
        EXPECT_FALSE(text_area.intersects(arrow)) << "text " << text_of(text_area) << ", arrow " << text_of(arrow);
    }
}

}  // namespace
}  // namespace tavrik::ui
