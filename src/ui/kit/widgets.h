#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <string>
#include <string_view>

class QPushButton;
class QHBoxLayout;

// Builders of the recurring pieces of the pages. Every label that shows text from
// outside the program is plain text.
namespace tavrik::ui {

inline constexpr std::uint32_t kTextColor = 0x171B26;  // the theme's foreground
inline constexpr std::uint32_t kMutedTextColor = 0x787C86;
inline constexpr std::uint32_t kSettingIconTileColor = 0xEBF7F7;
inline constexpr std::uint32_t kSettingIconColor = 0x237977;

// Converts 0xRRGGBB (the top byte ignored) to a colour.
QColor rgb(std::uint32_t color);

// A 13 px label in the given colour.
QWidget* colored_text(const QString& text, std::uint32_t color, QWidget* parent = nullptr);
// A 12 px label in the muted colour.
QWidget* muted_text(const QString& text, QWidget* parent = nullptr);
// A table cell taking `share` of its parent's width, 12 px padding left and right,
// text cut at the end with "…" when it does not fit.
QWidget* fixed_width_text(const QString& text, float share, QWidget* parent = nullptr);

// A settings row: icon tile, title (15 px, weight 600) and optional muted description.
// The caller appends its control to row_layout(row).
QWidget* setting_row(QWidget* icon, const QString& title, const QString& description, QWidget* parent = nullptr);
// A form row with a 92 px label column; the caller appends the field to row_layout(row).
QWidget* form_label(const QString& label, QWidget* parent = nullptr);
// The horizontal layout of a row built by setting_row or form_label.
QHBoxLayout* row_layout(QWidget* row);
// The 26 x 26 borderless button with the "icons/x.svg" icon and tooltip "清除这条预警".
QPushButton* clear_alert_button(const QString& element_id, QWidget* parent = nullptr);
// An icon of the asset source drawn size x size in the given colour.
QWidget* icon_widget(const char* path, int size, std::uint32_t color, QWidget* parent = nullptr);
// The same icon drawn in the text colour of the place it sits in (the SVG's
// currentColor): a settings-row tile, for example, draws it in its own icon colour.
QWidget* text_color_icon(const char* path, int size, QWidget* parent = nullptr);

// A borderless button in the small style of the in-window close buttons.
QPushButton* ghost_button(const QString& element_id, const QString& text, QWidget* parent = nullptr);
// A button in the primary (filled accent) style.
QPushButton* primary_button(const QString& element_id, const QString& text, QWidget* parent = nullptr);

// An SVG icon of the asset source painted in a colour; with no colour of its own it
// paints in its palette's text colour, as currentColor does.
class IconWidget final : public QWidget {
    Q_OBJECT
public:
    IconWidget(std::string_view path, int size, QWidget* parent = nullptr);
    void set_color(const QColor& color);
    const std::string& path() const { return path_; }
    // The colour it paints in now.
    QColor color() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string path_;
    QColor color_;
};

// A filled rectangle with rounded corners (dots, bars, separators).
class FilledBox final : public QWidget {
    Q_OBJECT
public:
    // A box of a fixed size; with width 0 a bar along its parent's bottom edge, as wide
    // as the parent whenever that resizes (a tab's accent bar).
    FilledBox(int width, int height, std::uint32_t color, qreal radius, QWidget* parent = nullptr);
    void set_color(std::uint32_t color);
    QColor color() const { return color_; }
    qreal radius() const { return radius_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QColor color_;
    qreal radius_;
};

// Plain text wrapped to the widget's width with a fixed line height. Long words
// break anywhere, so the text never widens its column.
class TextBlock final : public QWidget {
    Q_OBJECT
public:
    TextBlock(const QString& text, int line_height, QWidget* parent = nullptr);
    const QString& text() const { return text_; }
    void set_text(const QString& text);
    int line_height() const { return line_height_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    int line_height_;
};

// The table cell of fixed_width_text.
class FixedWidthText final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPadding = 12;
    FixedWidthText(const QString& text, float share, QWidget* parent = nullptr);
    const QString& text() const { return text_; }
    float share() const { return share_; }
    // The text as drawn now: whole, or cut with "…" at the end.
    QString shown_text() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void watch_parent();
    QString text_;
    float share_;
    QWidget* watched_ = nullptr;
};

}  // namespace tavrik::ui
