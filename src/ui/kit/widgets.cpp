/*
 * Builds the labels, rows, buttons and small painted widgets that pages are put together from. The
 * free functions return styled Qt widgets, while the classes further down paint themselves and
 * take their text or icon colour from the palette unless one was set, so a container can recolour
 * its content. FilledBox and FixedWidthText follow their parent's width through an event filter on
 * it. TextBlock measures and paints with the same wrapping rules, which keeps the height it asks
 * for equal to the lines it draws.
 */
#include "ui/kit/widgets.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTextLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "ui/kit/assets.h"

namespace tavrik::ui {

namespace {

// The fixed format turns off QLabel's automatic rich-text detection, so a text such as "<b>x</b>"
// appears as those characters.
QLabel* plain_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

// text_style(12, 0x787C86) gives "color: #787c86; font-size: 12px;".
QString text_style(int pixel_size, std::uint32_t color) {
    return QStringLiteral("color: %1; font-size: %2px;").arg(rgb(color).name()).arg(pixel_size);
}

// The square tile of a settings row that carries its icon.
class IconTile final : public QWidget {
public:
    explicit IconTile(QWidget* parent) : QWidget(parent) {
        setFixedSize(38, 38);
        // Child widgets inherit this palette, so an IconWidget without a colour of its own paints
        // in kSettingIconColor once it sits in the tile. The tile's own background does not use
        // it.
        QPalette pal = palette();
        pal.setColor(QPalette::WindowText, rgb(kSettingIconColor));
        setPalette(pal);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(rgb(kSettingIconTileColor));
        painter.drawRoundedRect(rect(), 4, 4);
    }
};

}  // namespace

// Each channel is shifted down and masked: 0x237977 becomes red 35, green 121, blue 119.
QColor rgb(std::uint32_t color) { return QColor((color >> 16) & 0xFF, (color >> 8) & 0xFF, color & 0xFF); }

QWidget* colored_text(const QString& text, std::uint32_t color, QWidget* parent) {
    QLabel* label = plain_label(text, parent);
    label->setStyleSheet(text_style(13, color));
    return label;
}

QWidget* muted_text(const QString& text, QWidget* parent) {
    QLabel* label = plain_label(text, parent);
    label->setStyleSheet(text_style(12, kMutedTextColor));
    return label;
}

QWidget* fixed_width_text(const QString& text, float share, QWidget* parent) {
    return new FixedWidthText(text, share, parent);
}

QWidget* setting_row(QWidget* icon, const QString& title, const QString& description, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setMinimumHeight(72);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 18, 0, 18);
    layout->setSpacing(12);

    auto* tile = new IconTile(row);
    auto* tile_layout = new QHBoxLayout(tile);
    tile_layout->setContentsMargins(0, 0, 0, 0);
    // Adding the icon to the layout makes the tile its parent, so the row owns it from here on.
    // Without an icon the empty tile keeps its place, and titles stay aligned between rows.
    if (icon) tile_layout->addWidget(icon, 0, Qt::AlignCenter);
    layout->addWidget(tile, 0, Qt::AlignVCenter);

    auto* column = new QWidget(row);
    column->setMinimumWidth(0);
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* column_layout = new QVBoxLayout(column);
    column_layout->setContentsMargins(0, 0, 0, 0);
    column_layout->setSpacing(5);
    // The column may shrink to nothing: its lines wrap instead of widening the row.
    QLabel* title_label = plain_label(title, column);
    title_label->setStyleSheet(QStringLiteral("font-size: 15px; font-weight: 600;"));
    title_label->setWordWrap(true);
    column_layout->addWidget(title_label);
    if (!description.isEmpty()) {
        // The cast holds because muted_text returns the QLabel made by plain_label; it must change
        // if muted_text ever returns another widget.
        auto* line = static_cast<QLabel*>(muted_text(description, column));
        line->setWordWrap(true);
        column_layout->addWidget(line);
    }
    // The stretch of 1 gives the column the spare width, which pushes a control appended later
    // without stretch to the right end of the row.
    layout->addWidget(column, 1, Qt::AlignVCenter);
    return row;
}

QWidget* form_label(const QString& label, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setMinimumHeight(44);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 6, 0, 6);
    layout->setSpacing(10);
    QLabel* column = plain_label(label, row);
    // The same width in each form row lines up the fields that callers append after the label.
    column->setFixedWidth(92);
    layout->addWidget(column, 0, Qt::AlignVCenter);
    return row;
}

// Gives nullptr for a null row, a row without a layout, or one whose layout is not horizontal, so
// callers should pass rows from setting_row or form_label.
QHBoxLayout* row_layout(QWidget* row) { return row ? qobject_cast<QHBoxLayout*>(row->layout()) : nullptr; }

QPushButton* ghost_button(const QString& element_id, const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(element_id);
    button->setProperty("ghost", true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        QStringLiteral("QPushButton { border: none; background: transparent; padding: 2px 6px; border-radius: 4px; }"
                       "QPushButton:hover { background: #eff1f3; }"
                       "QPushButton:pressed { background: #e4e5e8; }"));
    return button;
}

QPushButton* primary_button(const QString& element_id, const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(element_id);
    button->setProperty("primary", true);
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumHeight(32);
    button->setStyleSheet(QStringLiteral(
        "QPushButton { border: none; border-radius: 4px; padding: 0px 14px; background: #46aaad; color: #ffffff; }"
        "QPushButton:hover { background: #39999c; }"
        "QPushButton:pressed { background: #30888b; }"
        "QPushButton:disabled { background: #a3d4d6; }"));
    return button;
}

QPushButton* clear_alert_button(const QString& element_id, QWidget* parent) {
    QPushButton* button = ghost_button(element_id, QString(), parent);
    // Replaces the whole sheet set by ghost_button. Its 6 px side padding would leave 26 - 12 = 14
    // px for a 16 px icon, hence the zero padding here.
    button->setStyleSheet(
        QStringLiteral("QPushButton { border: none; background: transparent; padding: 0px; border-radius: 4px; }"
                       "QPushButton:hover { background: #eff1f3; }"
                       "QPushButton:pressed { background: #e4e5e8; }"));
    button->setFixedSize(26, 26);
    button->setIcon(icon("icons/x.svg", rgb(kTextColor)));
    button->setIconSize(QSize(16, 16));
    button->setToolTip(QStringLiteral("清除这条预警"));
    return button;
}

QWidget* icon_widget(const char* path, int size, std::uint32_t color, QWidget* parent) {
    auto* widget = new IconWidget(path, size, parent);
    widget->set_color(rgb(color));
    return widget;
}

// No set_color call here: the colour stays invalid, and that is what makes IconWidget follow the
// palette.
QWidget* text_color_icon(const char* path, int size, QWidget* parent) { return new IconWidget(path, size, parent); }

// IconWidget

IconWidget::IconWidget(std::string_view path, int size, QWidget* parent) : QWidget(parent), path_(path) {
    setFixedSize(size, size);
    setAttribute(Qt::WA_TranslucentBackground);
}

void IconWidget::set_color(const QColor& color) {
    color_ = color;
    update();
}

// A default-constructed QColor is invalid and stands for "no colour set". The palette is read at
// each call, so the icon follows a later move into a parent with other colours.
QColor IconWidget::color() const { return color_.isValid() ? color_ : palette().color(QPalette::WindowText); }

void IconWidget::paintEvent(QPaintEvent*) {
    const QPixmap pixmap = icon_pixmap(path_, std::min(width(), height()), color(), devicePixelRatioF());
    // An icon that gives no pixmap leaves the widget blank, but it still takes up its fixed size.
    if (pixmap.isNull()) return;
    QPainter painter(this);
    painter.drawPixmap(0, 0, pixmap);
}

// FilledBox

FilledBox::FilledBox(int width, int height, std::uint32_t color, qreal radius, QWidget* parent)
    : QWidget(parent), color_(rgb(color)), radius_(radius) {
    // Following a parent needs one, so a box with width 0 and no parent simply gets the fixed
    // size.
    if (width > 0 || parent == nullptr) {
        setFixedSize(width, height);
        return;
    }
    setFixedHeight(height);
    parent->installEventFilter(this);
    // Places the bar at once, as the parent may not resize again. In a 120 x 40 parent a bar of
    // height 2 gets the geometry (0, 38, 120, 2).
    setGeometry(0, parent->height() - height, parent->width(), height);
}

bool FilledBox::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(0, parentWidget()->height() - height(), parentWidget()->width(), height());
    }
    // The base filter returns false, so the parent still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

void FilledBox::set_color(std::uint32_t color) {
    color_ = rgb(color);
    update();
}

void FilledBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color_);
    // Half the shorter side is the largest usable radius: an 8 x 8 box asked for radius 99 uses 4
    // and becomes a circle.
    const qreal r = std::min({radius_, width() / 2.0, height() / 2.0});
    painter.drawRoundedRect(QRectF(rect()), r, r);
}

// TextBlock

namespace {

// The number of lines the text takes when wrapped to the given width.
int count_lines(const QString& text, const QFont& font, int width) {
    int lines = 0;
    // QTextLayout does not break at '\n', so each paragraph gets its own layout. An empty
    // paragraph still counts as one line: "a\n\nb" takes three.
    const QStringList paragraphs = text.split('\n');
    for (const QString& paragraph : paragraphs) {
        QTextLayout layout(paragraph, font);
        QTextOption option;
        // Wrap mode and width floor must match those in paintEvent, or the counted height no
        // longer fits the drawn lines.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (;;) {
            QTextLine line = layout.createLine();
            if (!line.isValid()) break;
            line.setLineWidth(std::max(1, width));
            ++lines;
        }
        layout.endLayout();
    }
    return lines;
}

}  // namespace

TextBlock::TextBlock(const QString& text, int line_height, QWidget* parent)
    : QWidget(parent), text_(text), line_height_(line_height) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Makes layouts ask heightForWidth for the height instead of relying on sizeHint alone.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setMinimumWidth(0);
}

void TextBlock::set_text(const QString& text) {
    text_ = text;
    // The new text may need another height, so the layout is told first; update() covers the case
    // where the size stays the same.
    updateGeometry();
    update();
}

// Three wrapped lines at a line height of 20 give 60.
int TextBlock::heightForWidth(int width) const {
    const int lines = count_lines(text_, font(), width);
    return std::max(1, lines) * line_height_;
}

QSize TextBlock::sizeHint() const {
    const QFontMetrics metrics(font());
    int widest = 0;
    for (const QString& paragraph : text_.split('\n')) widest = std::max(widest, metrics.horizontalAdvance(paragraph));
    // Prefers the widest paragraph on one line, up to 400 px: 250 gives 251, 900 gives 400 and
    // wraps. The extra pixel makes up for the advance being rounded to a whole number.
    const int width = std::min(widest + 1, 400);
    return {width, heightForWidth(width)};
}

QSize TextBlock::minimumSizeHint() const { return {0, line_height_}; }

void TextBlock::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    const QFontMetricsF metrics(font());
    // Centres the font in its line: a line height of 20 with a font 16 high leaves 2 px above. The
    // value turns negative when the font is taller than the line.
    const qreal lead = (line_height_ - metrics.height()) / 2.0;
    int index = 0;
    for (const QString& paragraph : text_.split('\n')) {
        QTextLayout layout(paragraph, font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        const int first = index;
        layout.beginLayout();
        for (;;) {
            QTextLine line = layout.createLine();
            if (!line.isValid()) break;
            line.setLineWidth(std::max(1, width()));
            line.setPosition(QPointF(0, (index - first) * line_height_ + lead));
            ++index;
        }
        layout.endLayout();
        layout.draw(&painter, QPointF(0, first * line_height_));
    }
}

// FixedWidthText

FixedWidthText::FixedWidthText(const QString& text, float share, QWidget* parent)
    : QWidget(parent), text_(text), share_(share) {
    // Maximum lets the cell shrink below its share but not grow past sizeHint.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    setMinimumWidth(0);
    // The base constructor sets the parent before this class's event() can be reached, so the
    // first parent is watched from here.
    watch_parent();
}

void FixedWidthText::watch_parent() {
    if (watched_ == parentWidget()) return;
    // Stops resizes of the former parent from reaching this cell.
    if (watched_) watched_->removeEventFilter(this);
    watched_ = parentWidget();
    if (watched_) watched_->installEventFilter(this);
    updateGeometry();
}

bool FixedWidthText::event(QEvent* event) {
    // ParentChange arrives after the move, so parentWidget() already gives the new parent.
    if (event->type() == QEvent::ParentChange) watch_parent();
    return QWidget::event(event);
}

bool FixedWidthText::eventFilter(QObject* watched, QEvent* event) {
    if (watched == watched_ && event->type() == QEvent::Resize) {
        // The parent's layout has already placed its children with the old width;
        // place them again with this cell's new share.
        updateGeometry();
        if (QLayout* layout = watched_->layout()) {
            // invalidate() drops the cached size hints; activate() then lays out right away
            // instead of on a later pass of the event loop.
            layout->invalidate();
            layout->activate();
        }
    }
    return QWidget::eventFilter(watched, event);
}

QSize FixedWidthText::sizeHint() const {
    const int parent_width = parentWidget() ? parentWidget()->width() : 0;
    // A share of 0.25 in a parent 800 wide gives 200. Without a parent the width is 0.
    const int width = static_cast<int>(std::lround(static_cast<double>(share_) * parent_width));
    return {std::max(0, width), QFontMetrics(font()).height()};
}

QSize FixedWidthText::minimumSizeHint() const { return {0, QFontMetrics(font()).height()}; }

QString FixedWidthText::shown_text() const {
    // A cell 200 wide leaves 176 for text; below 24 the room is held at 0.
    const int room = std::max(0, width() - 2 * kPadding);
    return QFontMetrics(font()).elidedText(text_, Qt::ElideRight, room);
}

void FixedWidthText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    const QRect area = rect().adjusted(kPadding, 0, -kPadding, 0);
    painter.drawText(area, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shown_text());
}

}  // namespace tavrik::ui
