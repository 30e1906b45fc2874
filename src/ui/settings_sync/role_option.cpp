/*
 * Matches entries against a search text and holds the select's state, signalling the views.
 */
#include "ui/settings_sync/role_option.h"

namespace tavrik::ui::settings_sync {

bool RoleOption::matches(const QString& query) const {
    if (query.isEmpty()) return true;
    const QString needle = query.toLower();
    return title.toLower().contains(needle) || subtitle.toLower().contains(needle);
}

void RoleSelectState::set_items(std::vector<RoleOption> items) {
    items_ = std::move(items);
    emit changed();
}

void RoleSelectState::set_selected(std::optional<QString> value) {
    if (selected_ == value) return;
    selected_ = std::move(value);
    emit changed();
}

void RoleSelectState::confirm(std::optional<QString> value) {
    // Confirming the value already shown emits no changed, yet confirmed still goes out, after
    // selected_ holds the value.
    set_selected(value);
    emit confirmed(std::move(value));
}

}  // namespace tavrik::ui::settings_sync
