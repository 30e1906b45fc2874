#pragma once

#include <QPointer>
#include <QWidget>
#include <optional>
#include <string>

#include "ui/toolbox/toolbox.h"

class QAbstractButton;
class QLabel;
class QMimeData;

// One card of the multibox grid per listed client: its name, status, latest picture (or
// the painted demo scene), the "小窗" and "允许切换" switches and its hotkey recorder.
// Cards are dragged by their header and dropped on one another to reorder the cycle.
namespace tavrik::ui::toolbox_shortcuts {

inline constexpr const char* kClientDragMime = "application/x-tavrik-client-drag";

// The drag payload: the dragged client's key and the drag token of the Toolbox that
// drew its card.
struct ClientDrag {
    std::string key;
    std::string source;

    QMimeData* to_mime() const;
    static std::optional<ClientDrag> from_mime(const QMimeData& mime);
    // The chip that follows the pointer: the key without its leading "EVE - ", in a box
    // with a teal border.
    QWidget* render() const;
};

// Stores a client's preview switch, shows the previews anew and saves.
void set_client_preview(toolbox::Toolbox& toolbox, const std::string& key, bool on);
void set_client_switchable(toolbox::Toolbox& toolbox, const std::string& key, bool on);
// "允许拖动": the shared permission for every client, their own choices dropped.
void set_default_drag(toolbox::Toolbox& toolbox, bool on);
// A card dropped on another: the dragged client moves there in the cycle order.
void on_client_row_drop(toolbox::Toolbox& toolbox, const ClientDrag& drag, const std::string& target);

class ClientCard final : public QWidget {
    Q_OBJECT
public:
    ClientCard(toolbox::Toolbox& toolbox, std::string key, QWidget* parent = nullptr);
    void refresh();
    const std::string& key() const { return key_; }
    std::optional<std::size_t> demo_index() const { return demo_index_; }
    bool drop_hover() const { return drop_hover_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void start_drag();
    void frame_clicked();

    QPointer<toolbox::Toolbox> toolbox_;
    std::string key_;
    std::optional<std::size_t> demo_index_;
    QWidget* header_ = nullptr;
    QLabel* name_ = nullptr;
    QLabel* status_ = nullptr;
    QWidget* frame_ = nullptr;
    QLabel* picture_note_ = nullptr;
    QAbstractButton* preview_switch_ = nullptr;
    QAbstractButton* switchable_switch_ = nullptr;
    bool current_ = false;
    bool drop_hover_ = false;
    std::optional<QPoint> press_;
};

}  // namespace tavrik::ui::toolbox_shortcuts
