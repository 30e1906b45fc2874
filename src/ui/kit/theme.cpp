/*
 * Holds the light colours in one table and dresses the application with them. theme_color() finds
 * a slot by name, and both the palette and most colours of the style sheet come through it, so an
 * edit in the table reaches both. apply_theme() sets the locale and Qt's translation, then the
 * style, palette, font and style sheet. A missing translation file is logged and does not stop the
 * rest.
 */
#include "ui/kit/theme.h"

#include <QApplication>
#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QPalette>
#include <QPointer>
#include <QStyleFactory>
#include <QTranslator>
#include <cstring>
#include <utility>

#include "core/log.h"

namespace tavrik::ui {

namespace {

constexpr const char* kThemeLogTarget = "tavrik::ui::kit";

// The names are the lookup keys. A slot renamed here but not in its callers raises no error:
// theme_color() then returns an invalid colour.
constexpr ThemeSlot kSlots[] = {
    {"background", 0xffffff},
    {"foreground", 0x171b26},
    {"border", 0xe4e5e8},
    {"primary.background", 0x46aaad},
    {"primary.active.background", 0x46aaad},
    {"primary.hover.background", 0x46aaad},
    {"button.primary.background", 0x46aaad},
    {"button.primary.hover.background", 0x39999c},
    {"button.primary.active.background", 0x30888b},
    {"button.primary.foreground", 0xffffff},
    {"sidebar.background", 0xf3f4f5},
    {"sidebar.foreground", 0x454851},
    {"sidebar.border", 0xe0e1e4},
    {"sidebar.accent.background", 0xd7d9dd},
    {"sidebar.accent.foreground", 0x0b101c},
    {"sidebar.primary.background", 0x46aaad},
    {"sidebar.primary.foreground", 0xffffff},
    {"table.background", 0xffffff},
    {"table.even.background", 0xfafcfc},
    {"table.head.background", 0xf7f8fa},
    {"table.head.foreground", 0x787c86},
    {"table.hover.background", 0xebf7f7},
    {"table.active.background", 0xdff1f1},
    {"table.active.border", 0x46aaad},
    {"table.row.border", 0xe4e5e8},
    {"disabled.background", 0xf3f4f5},
    {"disabled.foreground", 0xa9adb4},
    {"disabled.border", 0xe4e5e8},
    {"button.primary.disabled.background", 0xa3d4d6},
};

// Gives the "#rrggbb" form that style sheets take, for example "#e4e5e8" for "border".
QString hex(const char* slot) { return theme_color(slot).name(); }

// Qt 6 names a file dialog's folders ("Folder" in its type column) under a context that its
// Chinese translation does not have yet; these few words fill that gap.
class FileTypeWords final : public QTranslator {
public:
    using QTranslator::QTranslator;
    // Answers for three words of one context. The null string returned for anything else makes Qt
    // go on to the next translator.
    QString translate(const char* context, const char* source, const char*, int) const override {
        static constexpr std::pair<const char*, const char*> kWords[] = {
            {"Folder", "文件夹"}, {"Drive", "驱动器"}, {"Unknown", "未知"}};
        if (context == nullptr || source == nullptr || std::strcmp(context, "QAbstractFileIconProvider") != 0)
            return {};
        for (const auto& [english, chinese] : kWords) {
            if (std::strcmp(source, english) == 0) return QString::fromUtf8(chinese);
        }
        return {};
    }
    // A QTranslator with no file loaded calls itself empty, and installTranslator() returns false
    // for an empty one. The words here are built in, so this answers otherwise.
    bool isEmpty() const override { return false; }
};

}  // namespace

std::span<const ThemeSlot> theme_slots() { return kSlots; }

QColor theme_color(const char* name) {
    for (const auto& slot : kSlots) {
        // Compares the text, not the pointers. fromRgb ignores the top byte, so the 24-bit values
        // come out opaque.
        if (std::strcmp(slot.name, name) == 0) return QColor::fromRgb(slot.color);
    }
    return {};
}

// Rule order matters: a pressed button is usually hovered too, and of two equally specific rules
// the later wins, so :pressed has to stay after :hover.
QString theme_style_sheet() {
    // The arguments fill the placeholders by number: %1 is the border, %6 the primary hover
    // colour, %11 the disabled primary ground. A new colour goes at the end of the list, or the
    // later numbers shift.
    return QString(R"(
QPushButton { border: 1px solid %1; border-radius: 4px; padding: 4px 12px; background: %2; color: %3; }
QPushButton:hover { background: #f3f4f5; }
QPushButton[primary="true"] { background: %4; color: %5; border: none; }
QPushButton[primary="true"]:hover { background: %6; }
QPushButton[primary="true"]:pressed { background: %7; }
QPushButton[ghost="true"] { border: none; background: transparent; }
QPushButton[ghost="true"]:hover { background: #eff1f3; }
QPushButton::menu-indicator { subcontrol-origin: content; subcontrol-position: right center; }
QToolTip { border: 1px solid %1; }
QPushButton:disabled, QToolButton:disabled, QComboBox:disabled, QLineEdit:disabled {
    color: %8; background: %9; border-color: %10; }
QPushButton[primary="true"]:disabled { background: %11; color: %5; }
QToolButton[autoRaise="true"]:disabled { background: transparent; }
)")
        .arg(hex("border"), hex("background"), hex("foreground"), hex("button.primary.background"),
             hex("button.primary.foreground"), hex("button.primary.hover.background"),
             hex("button.primary.active.background"), hex("disabled.foreground"), hex("disabled.background"),
             hex("disabled.border"), hex("button.primary.disabled.background"));
}

bool install_qt_translation() {
    static QPointer<QTranslator> installed;  // goes with the application object
    // The translator is a child of the application object, so this pointer clears itself when that
    // goes, and a later call loads afresh.
    if (installed) return true;
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    auto* translator = new QTranslator(QCoreApplication::instance());
    // The file name is put together from the locale, as in qtbase_zh_CN.qm. Either failure deletes
    // the translator and leaves `installed` null, so the next call tries again.
    if (!translator->load(QLocale(QLocale::Chinese, QLocale::China), "qtbase", "_", folder) ||
        !QCoreApplication::installTranslator(translator)) {
        delete translator;
        log::warn(kThemeLogTarget, "qt translation not found",
                  {{"error", (folder + "/qtbase_zh_CN.qm").toStdString()}});
        return false;
    }
    // Qt asks the translator installed last first, so these words are tried before the file's. As
    // a child of the file's translator this one is deleted along with it.
    QCoreApplication::installTranslator(new FileTypeWords(translator));
    installed = translator;
    return true;
}

void apply_theme(QApplication& app) {
    // Sets what a default-constructed QLocale means from here on, for the program's own formatting
    // as well.
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    install_qt_translation();

    // Fusion is drawn by Qt itself and follows the palette set below. If it cannot be created, the
    // current style stays.
    if (QStyle* fusion = QStyleFactory::create("Fusion")) app.setStyle(fusion);
    QPalette palette;
    const QColor background = theme_color("background");
    const QColor foreground = theme_color("foreground");
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::Base, background);
    palette.setColor(QPalette::AlternateBase, theme_color("table.even.background"));
    palette.setColor(QPalette::WindowText, foreground);
    palette.setColor(QPalette::Text, foreground);
    palette.setColor(QPalette::ButtonText, foreground);
    palette.setColor(QPalette::Button, background);
    palette.setColor(QPalette::Highlight, theme_color("primary.background"));
    palette.setColor(QPalette::HighlightedText, theme_color("button.primary.foreground"));
    palette.setColor(QPalette::ToolTipBase, background);
    palette.setColor(QPalette::ToolTipText, foreground);
    palette.setColor(QPalette::Mid, theme_color("border"));
    // A control that cannot be used says so: muted text on a grey ground.
    const QColor disabled_text = theme_color("disabled.foreground");
    // The calls above name no colour group and so write to all of them, disabled included; these
    // overrides have to come after them.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::PlaceholderText}) {
        palette.setColor(QPalette::Disabled, role, disabled_text);
    }
    palette.setColor(QPalette::Disabled, QPalette::Button, theme_color("disabled.background"));
    palette.setColor(QPalette::Disabled, QPalette::Base, theme_color("disabled.background"));
    app.setPalette(palette);

    QFont font = app.font();
    // A size in pixels does not vary with the screen's logical DPI as a point size would.
    font.setPixelSize(static_cast<int>(kThemeFontSize));
    app.setFont(font);

    app.setStyleSheet(theme_style_sheet());
}

}  // namespace tavrik::ui
