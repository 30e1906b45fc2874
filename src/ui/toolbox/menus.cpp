/*
 * Fills two menus with checkable items and carries out their choices. Each item's action owns
 * copies of its value and a weak Toolbox pointer, so it depends neither on the caller's set nor on
 * the Toolbox still existing. An intel choice ends in save_intel_choice, while a chat character
 * only changes the filters held by the Toolbox.
 */
#include "ui/toolbox/menus.h"

#include <QAction>
#include <QMenu>

#include "ui/toolbox/outside_text.h"
#include "ui/toolbox/settings_actions.h"

namespace tavrik::ui::toolbox {

void intel_option_menu(QMenu& menu, InputName name, const std::string& current, const std::set<std::string>& options,
                       const QPointer<Toolbox>& toolbox) {
    menu.setMinimumWidth(kOptionMenuMinWidth);
    // Items are appended and the menu is not cleared here, so the caller must pass an empty one or
    // old entries remain.
    for (const std::string& option : options) {
        // Only the label is escaped: option "A&B" gets the label "A&&B", while the action below
        // stores "A&B".
        QAction* item = menu.addAction(label_text(option));
        item->setCheckable(true);
        item->setChecked(option == current);
        QObject::connect(item, &QAction::triggered, &menu,
                         [toolbox, name, option] { on_intel_option_click(toolbox, name, option); });
    }
}

void on_intel_option_click(const QPointer<Toolbox>& toolbox, InputName name, const std::string& option) {
    if (!toolbox) return;
    save_intel_choice(*toolbox, name, option);
}

void chat_role_menu(QMenu& menu, const std::optional<std::string>& current, const std::set<std::string>& characters,
                    const QPointer<Toolbox>& toolbox) {
    menu.setMinimumWidth(kOptionMenuMinWidth);
    add_chat_role_item(menu, QStringLiteral("全部角色"), std::nullopt, !current.has_value(), toolbox);
    for (const std::string& name : characters) {
        // An empty filter equals no name, so this checks nothing when the first entry is checked;
        // a filter missing from the set leaves every entry unchecked.
        add_chat_role_item(menu, label_text(name), name, current == name, toolbox);
    }
}

void add_chat_role_item(QMenu& menu, const QString& label, const std::optional<std::string>& value, bool checked,
                        const QPointer<Toolbox>& toolbox) {
    QAction* item = menu.addAction(label);
    item->setCheckable(true);
    item->setChecked(checked);
    // A signal has no use for the Result, so it is dropped on purpose.
    QObject::connect(item, &QAction::triggered, &menu, [toolbox, value] { (void)on_chat_role_item(toolbox, value); });
}

Result<> on_chat_role_item(const QPointer<Toolbox>& toolbox, const std::optional<std::string>& value) {
    if (!toolbox) return fail("entity released");
    apply_chat_character_filter(*toolbox, value);
    return {};
}

void apply_chat_character_filter(Toolbox& toolbox, const std::optional<std::string>& value) {
    auto& chat = toolbox.chat;
    // Returning early also keeps the channel filter, which a real change resets below.
    if (chat.chat_character_filter == value) return;
    chat.chat_character_filter = value;
    chat.chat_channel_filter.reset();
    toolbox.notify();
}

}  // namespace tavrik::ui::toolbox
