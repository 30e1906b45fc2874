#include "ui/kit/theme.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QToolButton>
#include <functional>
#include <map>

#include "ui/kit/assets.h"
#include "ui/kit/busy_button.h"
#include "ui/kit/widgets.h"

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

// The ground of a control (its commonest colour inside the border) and how far its ink
// (the pixel that stands out most from that ground) is from it in grey level.
struct Look {
    QRgb ground = 0;
    int contrast = 0;
};

Look look_of(const QImage& image) {
    const QRect inside = image.rect().adjusted(3, 3, -3, -3);
    std::map<QRgb, int> counts;
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) ++counts[image.pixel(x, y)];
    }
    Look look;
    int most = 0;
    for (const auto& [color, count] : counts) {
        if (count > most) most = count, look.ground = color;
    }
    for (const auto& [color, count] : counts)
        look.contrast = std::max(look.contrast, std::abs(qGray(color) - qGray(look.ground)));
    return look;
}

// Under the app's theme a disabled control reads as unusable: it draws differently from its
// enabled self, its ink fainter against its ground (muted text, a grey or paler ground).
TEST(Theme, DisabledControlsLookDisabled) {
    static const bool themed = (apply_theme(*qobject_cast<QApplication*>(QCoreApplication::instance())), true);
    (void)themed;  // once per run: the theme installs a translator
    struct Case {
        const char* name;
        std::function<QWidget*(QWidget*)> make;
    };
    const Case cases[] = {
        {"button", [](QWidget* p) { return new QPushButton(QStringLiteral("选择目录"), p); }},
        {"primary button", [](QWidget* p) { return primary_button("primary", QStringLiteral("开始监听"), p); }},
        {"busy button", [](QWidget* p) { return new BusyButton("fetch", QStringLiteral("获取模型"), nullptr, p); }},
        {"drop-down",
         [](QWidget* p) {
             auto* button = new QPushButton(QStringLiteral("选择频道"), p);
             button->setMenu(new QMenu(button));
             return button;
         }},
        {"tool button",
         [](QWidget* p) {
             auto* button = new QToolButton(p);
             button->setText(QStringLiteral("排列"));
             return button;
         }},
        {"icon tool button",
         [](QWidget* p) {
             auto* button = new QToolButton(p);
             button->setAutoRaise(true);
             button->setIcon(icon("icons/align-horizontal-justify-start.svg", rgb(kTextColor)));
             return button;
         }},
        {"input",
         [](QWidget* p) {
             auto* input = new QLineEdit(QStringLiteral("/games/EVE/logs"), p);
             input->setFixedWidth(140);
             return input;
         }},
        {"select",
         [](QWidget* p) {
             auto* select = new QComboBox(p);
             select->addItem(QStringLiteral("选择角色"));
             return select;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget host;
        QWidget* control = c.make(&host);
        control->resize(control->sizeHint().expandedTo(QSize(28, 28)));
        host.show();
        const QImage enabled = picture(control);
        control->setEnabled(false);
        const QImage disabled = picture(control);
        if (enabled == disabled) {
            ADD_FAILURE() << "drawn the same when disabled";
            continue;
        }
        const Look on = look_of(enabled), off = look_of(disabled);
        EXPECT_LT(off.contrast, on.contrast) << "ground " << std::hex << on.ground << " -> " << off.ground;
    }
}

}  // namespace
}  // namespace tavrik::ui
