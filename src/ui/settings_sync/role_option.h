#pragma once

#include <QObject>
#include <QString>
#include <optional>
#include <vector>

// One entry of the settings-sync page's source select, and the select's state.
namespace tavrik::ui::settings_sync {

// A character: its key as the value, its name as the first line, "<server> · <settings>" as
// the second.
struct RoleOption {
    QString value;
    QString title;
    QString subtitle;

    // The select's search rule: the lower-cased query in the lower-cased title, or else in the
    // lower-cased subtitle; the value is not searched, and an empty query matches every entry.
    bool matches(const QString& query) const;

    bool operator==(const RoleOption&) const = default;
};

// The searchable select's state: its entries, the value it shows as chosen, and the value the
// user confirms (nothing when the choice was cleared).
class RoleSelectState final : public QObject {
    Q_OBJECT
public:
    explicit RoleSelectState(QObject* parent = nullptr) : QObject(parent) {}

    const std::vector<RoleOption>& items() const { return items_; }
    const std::optional<QString>& selected() const { return selected_; }
    // Set from code: no confirm event.
    void set_items(std::vector<RoleOption> items);
    void set_selected(std::optional<QString> value);
    // The user's choice (from the select's list): shown, then confirmed.
    void confirm(std::optional<QString> value);

signals:
    void changed();
    void confirmed(std::optional<QString> value);

private:
    std::vector<RoleOption> items_;
    std::optional<QString> selected_;
};

}  // namespace tavrik::ui::settings_sync
