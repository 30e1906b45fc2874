#pragma once

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <cstddef>
#include <string>

#include "core/error.h"
#include "ui/multibox/client_preview/interaction.h"
#include "ui/multibox/client_preview/preview_window.h"
#include "ui/toolbox/toolbox.h"

// The view of a demo preview window: a painted game screen in the preview frame, which
// reacts like a live preview (lock, menu, drag, grip) and saves its rectangle as its demo
// client's layout; a click makes its demo client the one in front.
namespace tavrik::ui::client_preview_demo {

class DemoPreview final : public QObject {
    Q_OBJECT
public:
    DemoPreview(client_preview::PreviewWindow* window, std::size_t index, QPointer<toolbox::Toolbox> toolbox,
                std::string display_name, client_preview::PreviewInteraction interaction, bool current);

    void render();
    void notify();
    void sync_demo_preview_state(toolbox::Toolbox& toolbox);
    void on_demo_preview_bounds_changed();

    std::size_t index() const { return index_; }
    std::string key() const;
    bool is_current() const { return is_current_; }
    const std::string& display_name() const { return display_name_; }
    client_preview::PreviewWindow* window() const { return window_; }

private:
    client_preview::PreviewWindow* window_;
    std::size_t index_;
    QPointer<toolbox::Toolbox> toolbox_;
    std::string display_name_;
    client_preview::PreviewInteraction interaction_;
    bool is_current_;
    bool notify_pending_ = false;
};

// Opens the demo preview window of demo client `index` at a rectangle.
WindowHandle open_demo_preview(toolbox::Toolbox& toolbox, std::size_t index, const QRectF& rect, bool current,
                               bool drag_allowed, const std::string& display_name);

// 320 x 180 centred on the primary display, moved 260 right and 115 x index - 150 down.
QRectF default_demo_rect(std::size_t index);

}  // namespace tavrik::ui::client_preview_demo
