/*
 * Opens a small window that shows a live picture of a game client and keeps it matched to that
 * client. open_client_preview builds the window, attaches the native thumbnail and hands both to a
 * ClientPreview, which lives as a child of the window. Changes from the Toolbox, the window and
 * two timers mostly end in notify, which queues a single render. Drag permission, aspect ratio and
 * the open-menu flag are shared through pointers, so a change made in one place is seen by the
 * others. A native failure does not close the window: it becomes error_text_, shown in place of
 * the picture.
 */
#include "ui/multibox/client_preview/client_preview.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "core/error_text.h"
#include "core/jobs.h"
#include "core/log.h"
#include "tools/window_shortcuts/shortcut_ops.h"
#include "ui/kit/user_error.h"
#include "ui/kit/widgets.h"
#include "ui/multibox/shortcut_settings.h"

namespace tavrik::ui::client_preview {

namespace ws = tools::window_shortcuts;
using toolbox::Toolbox;

namespace {

constexpr const char* kNativeSetupFailed = "failed to initialize native game preview";

std::string rect_text(const QRectF& r) {
    return "(" + std::to_string(r.x()) + ", " + std::to_string(r.y()) + ", " + std::to_string(r.width()) + " x " +
           std::to_string(r.height()) + ")";
}

// A client whose key differs from its window title has no name yet: its note entry is disabled and
// its saved layout waits until the title changes.
bool has_name(const ClientWindow& client) { return tools::clients::client_key(client) == client.title; }

// The area the picture is shown in: dark, with the reason when it is missing.
QWidget* thumbnail_area(QLabel*& message) {
    // The label is handed out through `message` and also found again by its object name in the
    // ClientPreview constructor. Its 40-pixel top margin keeps it below the caption strip.
    auto* area = new QWidget();
    area->setObjectName("client-preview-focus");
    area->setAutoFillBackground(true);
    QPalette palette = area->palette();
    palette.setColor(QPalette::Window, rgb(0x101E24));
    area->setPalette(palette);
    auto* layout = new QVBoxLayout(area);
    layout->setContentsMargins(12, 40, 12, 12);
    message = new QLabel(area);
    message->setObjectName("client-preview-message");
    message->setTextFormat(Qt::PlainText);
    message->setWordWrap(true);
    message->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    message->setStyleSheet(QStringLiteral("color: #ffffff; font-size: 12px;"));
    message->hide();
    layout->addWidget(message);
    layout->addStretch(1);
    return area;
}

Result<std::unique_ptr<NativePreview>> native_setup(Toolbox& toolbox, PreviewWindow* window, const ClientWindow& client,
                                                    const PreviewInteraction& interaction) {
    const auto& services = toolbox.services();
    auto& m = toolbox.multibox;
    // The client is looked up again rather than trusting the handle in `client`; the thumbnail is
    // registered on the window found here.
    auto found = tools::clients::find_client_window(*services.window_system, client);
    if (!found) return fail(found.error());

    // winId() makes the toolkit create the native window if there is none yet, so a handle exists
    // before the window is shown.
    const auto handle = tools::clients::WindowHandle(window->winId());
    if (handle == 0) return fail("无法获取小窗句柄");
    constexpr const char* kConfigureFailed = "无法配置小窗边框与位置 · ";
    // The window system and the thumbnail host below are created by the first preview that needs
    // them and then kept in the Toolbox for later ones. A failed creation stores nothing, so the
    // next preview tries again.
    if (!m.preview_window_system) {
        if (!services.create_preview_window_system) return fail(std::string(kConfigureFailed) + "不可用");
        auto created = services.create_preview_window_system();
        if (!created) return fail(user_error(kConfigureFailed, created.error()));
        m.preview_window_system = std::move(*created);
    }
    if (auto prepared = m.preview_window_system->prepare(handle); !prepared) {
        return fail(user_error(kConfigureFailed, prepared.error()));
    }
    // The window was created on the toolkit's connection; the thumbnail host asks for it
    // on its own, so the server must have handled its creation first.
    if (auto synced = m.preview_window_system->sync(handle); !synced) {
        return fail(user_error(kConfigureFailed, synced.error()));
    }

    constexpr const char* kRegisterFailed = "无法创建游戏预览 · ";
    if (!m.thumbnail_host) {
        if (!services.create_thumbnail_host) return fail(std::string(kRegisterFailed) + "不可用");
        auto created = services.create_thumbnail_host();
        if (!created) return fail(user_error(kRegisterFailed, created.error()));
        m.thumbnail_host = std::move(*created);
    }
    auto thumbnail = m.thumbnail_host->register_thumbnail(handle, tools::clients::WindowHandle(found->hwnd));
    if (!thumbnail) return fail(user_error(kRegisterFailed, thumbnail.error()));

    // From here on a thumbnail is registered, so the failure paths below go through
    // close_native_preview instead of just returning.
    auto native = std::make_unique<NativePreview>();
    native->drag_allowed = interaction.drag_allowed;
    native->menu_open = interaction.menu_open;
    native->game_window = found->hwnd;
    native->thumbnail = *thumbnail;
    native->pid = client.pid;
    native->scale = window->scale();
    native->host = m.thumbnail_host;
    native->system = services.window_system;

    auto aspect = native->check_game_window();
    if (!aspect) {
        close_native_preview(std::move(native));
        return fail(aspect.error());
    }
    // The aspect must be known before update_thumbnail, the last step, places the picture for the
    // first time.
    native->aspect = *aspect;
    if (auto movable = m.preview_window_system->set_movable(handle, *interaction.drag_allowed); !movable) {
        close_native_preview(std::move(native));
        return fail(user_error(kConfigureFailed, movable.error()));
    }
    if (auto updated = native->update_thumbnail(window); !updated) {
        close_native_preview(std::move(native));
        return fail(updated.error());
    }
    return native;
}

}  // namespace

std::vector<QRectF> display_bounds() {
    std::vector<QRectF> displays;
    for (QScreen* screen : QGuiApplication::screens()) displays.emplace_back(screen->geometry());
    return displays;
}

bool game_window_alive(tools::clients::WindowSystem& system, std::uint32_t hwnd, std::uint32_t pid) {
    // Window ids can be reused, so an existing window owned by another process counts as gone.
    return system.window_exists(hwnd) && system.window_process_id(hwnd) == pid;
}

QRectF initial_preview_rect(const std::optional<QRectF>& saved) {
    std::optional<QRectF> work_area;
    // The default rectangle is based on the primary screen's free area, without panels, while the
    // saved one is tested against the full area of the displays.
    if (QScreen* primary = QGuiApplication::primaryScreen()) work_area = QRectF(primary->availableGeometry());
    return rect_on_any_display(saved, default_preview_rect(work_area), display_bounds());
}

// Sets menu_open and leaves it set; the caller has to clear it when the menu hides, as
// ClientPreview::build_menu does.
void build_preview_menu(QMenu& menu, QPointer<Toolbox> toolbox, const std::string& key, bool has_name,
                        const PreviewInteraction& interaction, QWidget* window) {
    *interaction.menu_open = true;
    QAction* note = menu.addAction(QStringLiteral("备注"));
    note->setObjectName("preview-menu-note");
    note->setEnabled(has_name);
    QObject::connect(note, &QAction::triggered, &menu, [toolbox, key] {
        if (!toolbox) return;
        // The editor opens from the event loop, after the menu's signal has returned. The Toolbox
        // is the timer's context, so nothing runs if it is destroyed first.
        QTimer::singleShot(0, toolbox, [toolbox, key] {
            if (toolbox) toolbox_shortcuts::open_note_editor(*toolbox, key);
        });
    });
    QAction* close = menu.addAction(QStringLiteral("关闭小窗"));
    close->setObjectName("preview-menu-close");
    const QPointer<QWidget> target(window);
    QObject::connect(close, &QAction::triggered, &menu, [toolbox, target] {
        if (!toolbox) return;
        // Deferred as well, so the window is not closed while its own menu is still handling the
        // click. `target` turns null if the window goes in the meantime.
        QTimer::singleShot(0, toolbox, [toolbox, target] {
            if (toolbox) toolbox_shortcuts::close_client_preview(*toolbox, target.data());
        });
    });
}

ClientPreview::ClientPreview(PreviewWindow* window, ClientWindow client, QPointer<Toolbox> toolbox, bool current,
                             std::string display_name, PreviewInteraction interaction,
                             std::unique_ptr<NativePreview> native, std::optional<std::string> error_text)
    : QObject(window),
      window_(window),
      client_(std::move(client)),
      toolbox_(std::move(toolbox)),
      is_current_(current),
      display_name_(std::move(display_name)),
      interaction_(std::move(interaction)),
      native_(std::move(native)),
      error_text_(std::move(error_text)),
      restore_layout_pending_(!has_name(client_)) {
    setObjectName("client-preview");
    // Stays null when the content has no such label; render checks for that.
    message_ = window->findChild<QLabel*>("client-preview-message");
    // The hooks capture `this`, which is a child of the window that calls them.
    window_->set_hooks({
        .click = [this] { click(); },
        .toggle_lock =
            [this] {
                if (toolbox_) toolbox_shortcuts::toggle_preview_lock(*toolbox_, key());
            },
        .build_menu = [this](QMenu& menu) { build_menu(menu); },
        .geometry_changed =
            [this] {
                // A move or resize of the window carries the thumbnail along.
                if (native_ && !error_text_) {
                    if (auto updated = native_->update_thumbnail(window_); !updated) {
                        log::warn(kWindowsTarget, "DWM preview resize failed",
                                  {{"error", updated.error().full_text()}});
                        // The error is kept rather than shown here; the next check_native_preview
                        // takes it, hides the picture and reports it.
                        native_->last_error = updated.error();
                    }
                }
                on_preview_window_bounds();
            },
        .geometry_set =
            [this] {
                // Dropping the remembered pair makes apply_native_limits set the widget's minimum
                // and maximum again even though aspect and scale are the same.
                native_limits_.reset();
                apply_native_limits();
            },
        .resize_ended = [this] { notify(); },
    });
    if (toolbox_) {
        // The view is the connection's context, so the link ends with the view.
        connect(toolbox_, &Toolbox::changed, this, [this] {
            if (toolbox_) sync_client_preview_state(*toolbox_);
        });
    }
}

// Deleting the window deletes this child, and the native preview is closed with it.
ClientPreview::~ClientPreview() { close_native_preview(std::move(native_)); }

void ClientPreview::notify() {
    // Several changes within one turn of the event loop share one render. The flag is cleared
    // before render runs, so a change made during it queues another pass instead of being lost.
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

void ClientPreview::apply_native_limits() {
    const float aspect = *interaction_.aspect_ratio;
    const float scale = window_->scale();
    const TrackingLimits limits = tracking_limits(aspect, scale);
    // The widget's limits are touched when aspect or scale has changed, not on each call; the
    // native hints further down are sent every time.
    if (native_limits_ != std::pair(aspect, scale)) {
        native_limits_ = std::pair(aspect, scale);
        const WidthBounds bounds = width_bounds(aspect);
        // The minimum is never less than 180 x 60 logical pixels, whatever the aspect gives.
        window_->setMinimumSize(std::max(round_px(bounds.lower), 180), std::max(round_px(bounds.lower / aspect), 60));
        window_->setMaximumSize(round_px(bounds.upper), round_px(bounds.upper / aspect) + 1);
    }
    if (!native_ || !toolbox_ || !toolbox_->multibox.preview_window_system) return;
    // The toolkit rewrites the size hints with every size it sets; the ratio goes back on.
    (void)toolbox_->multibox.preview_window_system->set_size_hints(
        tools::clients::WindowHandle(window_->winId()),
        {limits.minimum.width(), limits.minimum.height(), limits.maximum.width(), limits.maximum.height(), aspect});
}

void ClientPreview::render() {
    // Limits and size rule come first because they can change the window's size, which the
    // thumbnail update then has to fit.
    apply_native_limits();
    window_->apply_size_rule();
    const std::string title = is_current_ ? "当前 · " + display_name_ : display_name_;
    // While an error is shown the native preview is left alone; check_native_preview clears the
    // error and queues a render that brings scale, caption and drag state up to date.
    if (!error_text_ && native_) {
        native_->scale = window_->scale();
        native_->current = is_current_;
        native_->caption_text = QString::fromStdString(title);
        // A locked preview withdraws the window manager's own moves (Alt-drag) too.
        if (toolbox_ && toolbox_->multibox.preview_window_system && movable_applied_ != *interaction_.drag_allowed) {
            movable_applied_ = *interaction_.drag_allowed;
            (void)toolbox_->multibox.preview_window_system->set_movable(tools::clients::WindowHandle(window_->winId()),
                                                                        *interaction_.drag_allowed);
        }
        if (auto updated = native_->update_thumbnail(window_); !updated) {
            log::warn(kClientPreviewTarget, "native preview rendering failed",
                      {{"error", updated.error().full_text()}});
            native_->hide_unavailable_preview();
            // Set before the message is updated below, so the same pass already shows the reason.
            error_text_ = user_error_text(updated.error()).toStdString();
        }
    }
    window_->show_state(QString::fromStdString(title), is_current_, *interaction_.drag_allowed);
    if (message_) {
        message_->setVisible(error_text_.has_value());
        message_->setText(error_text_ ? QString::fromStdString(*error_text_) : QString());
    }
    update_covering();
}

void ClientPreview::update_covering() {
    // Painting stops while the picture really covers the window. An error or an open menu turns it
    // back on, since the message or the window's own drawing must then be visible.
    const bool covered = native_ && !error_text_ && native_->available && !*interaction_.menu_open &&
                         native_->host->state(native_->thumbnail) == platform::ThumbnailState::Showing;
    // Painting under the picture would only cost time, on every resize above all.
    if (window_->updatesEnabled() == covered) window_->setUpdatesEnabled(!covered);
}

void ClientPreview::sync_client_preview_state(Toolbox& toolbox) {
    const auto& m = toolbox.multibox;
    // Runs on each Toolbox change, so it compares the values first and queues a render when
    // something shown has changed.
    const bool current = m.current_client && *m.current_client == client_.hwnd;
    bool title_changed = false;
    std::optional<QRectF> measured;
    for (const auto& listed : m.clients) {
        // Both handle and process must match. If the client is not listed, the last known title
        // and key stay in use.
        if (listed.hwnd != client_.hwnd || listed.pid != client_.pid) continue;
        if (listed.title != client_.title) {
            client_ = listed;
            // The key can change with the title, so the bounds count as unreported and are stored
            // again under the new key, even if the window has not moved.
            reported_bounds_.reset();
            title_changed = true;
            // Happens once, when a client opened without a name first gets one, so a later title
            // change does not move the window back. Without a stored layout in range, it stays
            // where it is.
            if (restore_layout_pending_ && has_name(client_)) {
                restore_layout_pending_ = false;
                const auto layout = m.window_shortcuts.layouts.find(key());
                if (layout != m.window_shortcuts.layouts.end() && ws::layout_in_range(layout->second)) {
                    const auto& l = layout->second;
                    const QRectF rect = initial_preview_rect(QRectF(l.x, l.y, l.width, l.height));
                    // A rectangle of 800 x 450 gives 1.78; a zero height gives infinity or NaN,
                    // and the old ratio then stays. The ratio is set before the move so that the
                    // window is sized by the new one.
                    const double ratio = rect.width() / rect.height();
                    if (std::isfinite(ratio) && ratio > 0) *interaction_.aspect_ratio = float(ratio);
                    if (auto moved = move_preview_window(window_, rect); !moved) {
                        log::warn(kClientPreviewTarget, "failed to restore character preview layout",
                                  {{"error", moved.error().full_text()}});
                    }
                }
            }
            // Measured after the move, so the restored place is what gets reported, not the one
            // before it.
            if (auto bounds = window_logical_bounds(WindowHandle(window_)); bounds && *bounds) measured = **bounds;
        }
        break;
    }
    const bool drag_changed = interaction_.set_drag_allowed(ws::effective_drag(m.window_shortcuts, key()));
    std::string name = ws::client_display_name(m.window_shortcuts.notes, key());
    if (measured) report_preview_bounds(*measured);
    if (drag_changed || current != is_current_ || title_changed || name != display_name_) {
        is_current_ = current;
        display_name_ = std::move(name);
        notify();
    }
}

void ClientPreview::report_preview_bounds(const QRectF& bounds) {
    // Compared as float because the layout is stored as float: a difference lost in that
    // conversion would save the same values again.
    if (reported_bounds_ && float(reported_bounds_->x()) == float(bounds.x()) &&
        float(reported_bounds_->y()) == float(bounds.y()) &&
        float(reported_bounds_->width()) == float(bounds.width()) &&
        float(reported_bounds_->height()) == float(bounds.height())) {
        return;
    }
    reported_bounds_ = bounds;
    if (!toolbox_) return;
    const ws::PreviewLayout layout{float(bounds.x()), float(bounds.y()), float(bounds.width()), float(bounds.height())};
    // This can run inside the Toolbox's own change signal, so the update waits for the event loop.
    // The key is copied now, which ties the layout to the name it was measured for.
    QTimer::singleShot(0, toolbox_, [toolbox = toolbox_, key = key(), layout] {
        if (toolbox) toolbox_shortcuts::update_preview_layout(*toolbox, key, layout);
    });
}

void ClientPreview::on_preview_window_bounds() {
    auto bounds = window_logical_bounds(WindowHandle(window_));
    // A failed query and an empty result are both skipped; the game window pass measures again
    // later.
    if (bounds && *bounds) report_preview_bounds(**bounds);
}

ClientPreview::Check ClientPreview::check_native_preview() {
    if (!native_) return Check::NoNative;
    std::optional<Error> error;
    float aspect = native_->aspect;
    if (native_->last_error) {
        error = std::move(native_->last_error);
        // Moving out of an optional leaves it holding a value, so without the reset the same error
        // would be reported on each pass.
        native_->last_error.reset();
        native_->hide_unavailable_preview();
    } else if (auto checked = native_->check_game_window(); !checked) {
        native_->hide_unavailable_preview();
        error = checked.error();
    } else {
        aspect = *checked;
        native_->aspect = aspect;
        // The game window is usable again after a failure: the flag goes up first, then the
        // picture is placed anew. If that fails it is hidden again and the next pass retries.
        if (!native_->available) {
            native_->available = true;
            if (auto updated = native_->update_thumbnail(window_); !updated) {
                native_->hide_unavailable_preview();
                error = updated.error();
            }
        }
    }
    if (!error) {
        bool changed = false;
        // Small rounding differences are ignored: 1.7778 against 1.7782 changes nothing, while
        // 1.78 against 1.6 resizes the window. A ratio that is not finite or positive never
        // replaces the current one.
        if (std::fabs(aspect - *interaction_.aspect_ratio) > 0.001f) {
            if (std::isfinite(aspect) && aspect > 0) *interaction_.aspect_ratio = aspect;
            changed = true;
        }
        if (error_text_) {
            error_text_.reset();
            changed = true;
        }
        if (changed) notify();
        update_covering();
        return Check::Available;
    }
    const std::string text = user_error_text(*error).toStdString();
    // The check repeats on a timer, so the same text is logged and rendered once, until it changes
    // or clears.
    if (error_text_ != text) {
        log::warn(kClientPreviewTarget, "native game preview unavailable", {{"error", error->full_text()}});
        error_text_ = text;
        notify();
    }
    return Check::Unavailable;
}

void ClientPreview::start_loops() {
    if (!toolbox_) return;
    const auto& services = toolbox_->services();
    game_window_timer_ = new QTimer(this);
    // Both timers are single-shot and restarted at the end of a pass, so a slow pass delays the
    // next instead of overlapping it.
    game_window_timer_->setSingleShot(true);
    game_window_timer_->setInterval(int(services.preview_game_window_period.count()));
    connect(game_window_timer_, &QTimer::timeout, this, &ClientPreview::game_window_pass);
    thumbnail_timer_ = new QTimer(this);
    thumbnail_timer_->setSingleShot(true);
    connect(thumbnail_timer_, &QTimer::timeout, this, &ClientPreview::thumbnail_pass);
    // The first passes start at once.
    QTimer::singleShot(0, this, &ClientPreview::game_window_pass);
    QTimer::singleShot(0, this, &ClientPreview::thumbnail_pass);
}

void ClientPreview::game_window_pass() {
    if (!toolbox_) return;
    const auto& services = toolbox_->services();
    // The window queries run in the job pool, with handle and process id copied because client_
    // can change meanwhile. The result is handled with this view as context.
    run_job(
        services.job_pool, this,
        [system = services.window_system, hwnd = client_.hwnd, pid = client_.pid] {
            return Result<bool>(game_window_alive(*system, hwnd, pid));
        },
        [this](Result<bool> alive) {
            // Only a definite "not alive" closes the preview; a job that failed counts as no
            // answer, and the loop goes on.
            if (alive && !*alive) {
                // The Toolbox forgets the client before the window is removed, while its entry can
                // still be compared with window_.
                if (toolbox_) forget_closed_client(*toolbox_);
                (void)remove_window(WindowHandle(window_));
                return;
            }
            auto bounds = window_logical_bounds(WindowHandle(window_));
            // A failed query ends this loop without restarting the timer, whereas an empty result
            // just skips the report.
            if (!bounds) return;
            if (*bounds) report_preview_bounds(**bounds);
            game_window_timer_->start();
        });
}

void ClientPreview::thumbnail_pass() {
    if (!toolbox_) return;
    const auto& services = toolbox_->services();
    // Nobody sees a hidden or minimised window, so the native check is skipped and visibility is
    // looked at again after the hidden period.
    if (!window_->isVisible() || window_->isMinimized()) {
        thumbnail_timer_->start(int(services.preview_hidden_period.count()));
        return;
    }
    switch (check_native_preview()) {
        case Check::Available:
            thumbnail_timer_->start(int(services.preview_thumbnail_period.count()));
            break;
        case Check::Unavailable:
            thumbnail_timer_->start(int(services.preview_unavailable_period.count()));
            break;
        // Native setup failed when the window opened and is not retried here, so the loop ends and
        // the message from opening stays.
        case Check::NoNative:
            break;
    }
}

void ClientPreview::forget_closed_client(Toolbox& toolbox) {
    auto& m = toolbox.multibox;
    const auto entry = m.preview_windows.find(client_.hwnd);
    // A preview that the Toolbox has already replaced leaves the newer one alone.
    if (entry == m.preview_windows.end() || entry->second.data() != window_) return;
    m.preview_windows.erase(entry);
    // Matched by process as well, so a new client that reuses the handle stays listed.
    std::erase_if(m.clients, [&](const ClientWindow& c) { return c.hwnd == client_.hwnd && c.pid == client_.pid; });
    m.thumbnails.erase(client_.hwnd);
    m.thumbnail_errors.erase(client_.hwnd);
    toolbox.notify();
}

void ClientPreview::build_menu(QMenu& menu) {
    build_preview_menu(menu, toolbox_, key(), has_name(client_), interaction_, window_);
    // Clearing the flag queues a render, whose update_covering can stop painting again once the
    // menu is gone.
    connect(&menu, &QMenu::aboutToHide, this, [this] {
        *interaction_.menu_open = false;
        notify();
    });
    // This render sees menu_open set and turns the window's painting on while the menu is open.
    notify();
}

void ClientPreview::click() {
    // The release that ends a drag must not bring the game to the front.
    if (*interaction_.dragged || !toolbox_) return;
    // A copy is passed because sync_client_preview_state can replace client_ when the Toolbox
    // signals a change during the call.
    toolbox_shortcuts::focus_client(*toolbox_, ClientWindow(client_));
}

Result<WindowHandle> open_client_preview(Toolbox& toolbox, const ClientWindow& client, bool current, bool drag_allowed,
                                         const std::string& display_name, const std::optional<QRectF>& saved) {
    const QRectF initial = initial_preview_rect(saved);
    log::debug(kClientPreviewTarget, "opening game preview",
               {{"client", tools::clients::client_key(client)}, {"initial_bounds", rect_text(initial)}});

    PreviewInteraction interaction = new_preview_interaction();
    // Ratio and drag permission are filled in before the window and native_setup use them, so both
    // start from the values of the rectangle to be shown.
    const double ratio = initial.width() / initial.height();
    if (std::isfinite(ratio) && ratio > 0) *interaction.aspect_ratio = float(ratio);
    interaction.set_drag_allowed(drag_allowed);

    QLabel* message = nullptr;
    auto* window = new PreviewWindow(interaction, true, thumbnail_area(message));
    // Set before native_setup asks for the handle, so the native window and its first thumbnail
    // start with the right size.
    window->setGeometry(
        QRect(round_px(initial.x()), round_px(initial.y()), round_px(initial.width()), round_px(initial.height())));

    std::optional<std::string> error_text;
    // A failure here is logged and carried into the view as its message; the window still opens
    // and the caller still gets a handle.
    auto native = native_setup(toolbox, window, client, interaction);
    if (!native) {
        log::error(kClientPreviewTarget, kNativeSetupFailed, {{"error", native.error().full_text()}});
        error_text = user_error_text(native.error()).toStdString();
    }
    auto* view = new ClientPreview(window, client, QPointer<Toolbox>(&toolbox), current, display_name, interaction,
                                   native ? std::move(*native) : nullptr, std::move(error_text));
    // The window is shown before the first render, and the loops start last, once the view has its
    // limits, caption and message in place.
    window->show();
    view->render();
    view->start_loops();
    return WindowHandle(window);
}

}  // namespace tavrik::ui::client_preview
