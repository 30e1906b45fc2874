#pragma once

#include <QPointer>
#include <optional>
#include <set>
#include <string>

#include "core/error.h"
#include "ui/toolbox/toolbox.h"

class QMenu;

// The option menus of the channel-intel dropdowns and the chat panel's character menu.
namespace tavrik::ui::toolbox {

inline constexpr int kOptionMenuMinWidth = 160;

// Fills the menu of the "character" or "channel" dropdown each time it opens: one item
// per option in byte order of its UTF-8 text, checked when it equals the current text
// byte for byte; an item stores its option through save_intel_choice.
void intel_option_menu(QMenu& menu, InputName name, const std::string& current, const std::set<std::string>& options,
                       const QPointer<Toolbox>& toolbox);
// One item's action; nothing when the Toolbox is gone.
void on_intel_option_click(const QPointer<Toolbox>& toolbox, InputName name, const std::string& option);

// Fills the chat panel's character menu: "全部角色" (no filter), then each known
// character in byte order; the entry equal to the current filter is checked.
void chat_role_menu(QMenu& menu, const std::optional<std::string>& current, const std::set<std::string>& characters,
                    const QPointer<Toolbox>& toolbox);
void add_chat_role_item(QMenu& menu, const QString& label, const std::optional<std::string>& value, bool checked,
                        const QPointer<Toolbox>& toolbox);
// One entry's action: fails with "entity released" when the Toolbox is gone.
Result<> on_chat_role_item(const QPointer<Toolbox>& toolbox, const std::optional<std::string>& value);
// A new character filter shows all of its channels; the same filter changes nothing.
void apply_chat_character_filter(Toolbox& toolbox, const std::optional<std::string>& value);

}  // namespace tavrik::ui::toolbox
