/*
 * Opens simulated preview windows and keeps them in step with the toolbox. Clicks and lock toggles
 * go to the toolbox, whose changed signal makes the view compare the new state with the one it
 * shows; a difference queues a render. Moves and resizes go back to the toolbox as layouts, also
 * through the event loop. The view is a child of its window and dies with it, while the toolbox is
 * held weakly and tested before use.
 */
#include "ui/multibox/client_preview_demo/demo_preview.h"

#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "tools/window_shortcuts/shortcut_ops.h"
#include "ui/multibox/client_preview/client_preview.h"
#include "ui/multibox/client_preview_demo/demo_scene.h"
#include "ui/multibox/shortcut_settings.h"

namespace tavrik::ui::client_preview_demo {

namespace ws = tools::window_shortcuts;
using client_preview::PreviewWindow;
using toolbox::Toolbox;

namespace {

QWidget* demo_area(std::size_t index) {
    auto* area = new QWidget();
    area->setObjectName("demo-preview-select");
    // The length is passed along because a string_view need not end in a null character.
    const QString label =
        QStringLiteral("选择模拟窗口 ") +
        QString::fromUtf8(kDemoClients[index].name.data(), qsizetype(kDemoClients[index].name.size()));
    area->setAccessibleName(label);
    area->setToolTip(label);
    auto* layout = new QVBoxLayout(area);
    layout->setContentsMargins(0, 0, 0, 0);
    // The title bar lies over the top of the scene, as over a live picture: the scene's
    // texts start below it.
    layout->addWidget(render_demo_client_card(index, area, client_preview::kTitleHeight));
    return area;
}

}  // namespace

// On a 1920 x 1080 display at the origin, index 0 gives (1060, 300) and index 5 gives (1060, 875),
// whose lower edge at 1055 is still on the screen. The same size is assumed when there is no
// primary screen.
QRectF default_demo_rect(std::size_t index) {
    QRectF display(0, 0, 1920, 1080);
    if (QScreen* primary = QGuiApplication::primaryScreen()) display = primary->geometry();
    const double x = display.x() + (display.width() - 320) / 2 + 260;
    const double y = display.y() + (display.height() - 180) / 2 + 115.0 * double(index) - 150;
    return {x, y, 320, 180};
}

DemoPreview::DemoPreview(PreviewWindow* window, std::size_t index, QPointer<Toolbox> toolbox, std::string display_name,
                         client_preview::PreviewInteraction interaction, bool current)
    : QObject(window),
      window_(window),
      index_(index),
      toolbox_(std::move(toolbox)),
      display_name_(std::move(display_name)),
      interaction_(std::move(interaction)),
      is_current_(current) {
    setObjectName("demo-preview");
    window_->set_hooks({
        .click =
            [this] {
                // A release that ends a drag must not select the client. The view's own current
                // flag is left alone here, as the sync derives it from selected_demo.
                if (*interaction_.dragged || !toolbox_) return;
                toolbox_->multibox.selected_demo = index_;
                toolbox_->notify();
            },
        .toggle_lock =
            [this] {
                if (toolbox_) toolbox_shortcuts::toggle_preview_lock(*toolbox_, key());
            },
        .build_menu =
            [this](QMenu& menu) {
                client_preview::build_preview_menu(menu, toolbox_, key(), true, interaction_, window_);
                // The copies of the interaction point to the same cell, so clearing it here also
                // tells the window that the menu is gone.
                connect(&menu, &QMenu::aboutToHide, this, [this] {
                    *interaction_.menu_open = false;
                    notify();
                });
            },
        .geometry_changed = [this] { on_demo_preview_bounds_changed(); },
        .geometry_set = {},
        .resize_ended = {},
    });
    if (toolbox_) {
        connect(toolbox_, &Toolbox::changed, this, [this] {
            if (toolbox_) sync_demo_preview_state(*toolbox_);
        });
    }
}

std::string DemoPreview::key() const { return demo_key(index_); }

void DemoPreview::notify() {
    // Several calls before the event loop runs again lead to one render. The flag is cleared
    // before rendering, so a call made during the render queues another one and is not lost.
    if (notify_pending_) return;
    notify_pending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            notify_pending_ = false;
            render();
        },
        Qt::QueuedConnection);
}

void DemoPreview::render() {
    // The size rule may resize the window, which then reports its new bounds just as after a
    // resize by the user.
    window_->apply_size_rule();
    const std::string title = is_current_ ? "当前 · " + display_name_ : display_name_;
    window_->show_state(QString::fromStdString(title), is_current_, *interaction_.drag_allowed);
}

void DemoPreview::sync_demo_preview_state(Toolbox& toolbox) {
    const auto& m = toolbox.multibox;
    const bool current = m.demo_mode && m.selected_demo == index_;
    const bool drag_changed = interaction_.set_drag_allowed(ws::effective_drag(m.window_shortcuts, key()));
    std::string name = ws::client_display_name(m.window_shortcuts.notes, key());
    // Toolbox changes that leave these three values alone cause no render.
    if (drag_changed || current != is_current_ || name != display_name_) {
        is_current_ = current;
        display_name_ = std::move(name);
        notify();
    }
}

void DemoPreview::on_demo_preview_bounds_changed() {
    if (!toolbox_) return;
    const QRect frame = window_->frameGeometry();
    const ws::PreviewLayout layout{float(frame.x()), float(frame.y()), float(window_->width()),
                                   float(window_->height())};
    // The key and layout are captured by value with the toolbox as context, so the save still
    // happens if the view is destroyed first and is dropped if the toolbox is. The delay keeps the
    // toolbox from being changed in the middle of a move or resize event.
    QTimer::singleShot(0, toolbox_, [toolbox = toolbox_, key = key(), layout] {
        if (toolbox) toolbox_shortcuts::update_preview_layout(*toolbox, key, layout);
    });
}

WindowHandle open_demo_preview(Toolbox& toolbox, std::size_t index, const QRectF& rect, bool current, bool drag_allowed,
                               const std::string& display_name) {
    client_preview::PreviewInteraction interaction = client_preview::new_preview_interaction();
    // Set before the interaction is copied into the window and the view, so both start with the
    // right lock state.
    interaction.set_drag_allowed(drag_allowed);
    auto* window = new PreviewWindow(interaction, false, demo_area(index));
    window->setGeometry(QRect(client_preview::round_px(rect.x()), client_preview::round_px(rect.y()),
                              client_preview::round_px(rect.width()), client_preview::round_px(rect.height())));
    auto* view = new DemoPreview(window, index, QPointer<Toolbox>(&toolbox), display_name, interaction, current);
    // Asking for winId creates the native window, so it can be prepared before it is first shown.
    if (toolbox.multibox.preview_window_system) {
        (void)toolbox.multibox.preview_window_system->prepare(tools::clients::WindowHandle(window->winId()));
    }
    window->show();
    // Rendered directly and not queued, so the title and lock state are in place when the handle
    // is returned.
    view->render();
    return WindowHandle(window);
}

}  // namespace tavrik::ui::client_preview_demo
