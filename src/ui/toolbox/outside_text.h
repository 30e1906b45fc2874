#pragma once

#include <QString>
#include <string>

// Texts that come from outside the program (chat logs, window titles, a service's model
// names) shown literally: an "&" stays an "&" on a button or in a menu, and "<b>" in a
// tooltip is shown as typed, never drawn as markup.
namespace tavrik::ui::toolbox {

// For a button's or a menu item's label: "&" is doubled so it marks no shortcut key.
QString label_text(const QString& text);
QString label_text(const std::string& text);

// For a tooltip: a text Qt would take for markup is escaped and wrapped so it shows as typed.
QString plain_tooltip(const QString& text);

}  // namespace tavrik::ui::toolbox
