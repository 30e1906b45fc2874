#pragma once

#include <QColor>
#include <cstdint>
#include <span>

class QApplication;
class QString;

namespace tavrik::ui {

struct ThemeSlot {
    const char* name;
    std::uint32_t color;  // 0xRRGGBB
};

// The fixed light palette the program starts with.
std::span<const ThemeSlot> theme_slots();
QColor theme_color(const char* name);  // invalid colour for an unknown slot

inline constexpr double kThemeFontSize = 13.0;
inline constexpr double kThemeRadius = 4.0;

// Qt's own texts (the buttons and labels of its dialogs, a text field's menu) in Simplified
// Chinese, from the Qt translations in the system's Qt folder (Debian's
// qt6-translations-l10n). Installed once per run; says whether it loaded, and logs a
// warning when it did not.
bool install_qt_translation();

// Light mode whatever the system says, the palette above, 13 px text, 4 px corners,
// and the Chinese locale for the toolkit's own texts.
void apply_theme(QApplication& app);
// The style sheet apply_theme sets on the application: buttons, drop-downs and the
// disabled look.
QString theme_style_sheet();

}  // namespace tavrik::ui
