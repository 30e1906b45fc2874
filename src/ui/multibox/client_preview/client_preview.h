#pragma once

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QTimer>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "tools/clients/windows.h"
#include "ui/multibox/client_preview/interaction.h"
#include "ui/multibox/client_preview/preview_window.h"
#include "ui/multibox/client_preview/windows.h"
#include "ui/toolbox/toolbox.h"

class QLabel;
class QMenu;

// The view of one live preview window: which client it shows, whether that client is the
// cycle's current one, the lock, the display name, why the picture is missing; it keeps
// these in step with the Toolbox, reports the window's rectangle for saving, and runs the
// two loops that watch the game window and the thumbnail.
namespace tavrik::ui::client_preview {

using tools::clients::ClientWindow;

class ClientPreview final : public QObject {
    Q_OBJECT
public:
    // What the loops answer after a thumbnail check.
    enum class Check { Available, Unavailable, NoNative };

    ClientPreview(PreviewWindow* window, ClientWindow client, QPointer<toolbox::Toolbox> toolbox, bool current,
                  std::string display_name, PreviewInteraction interaction, std::unique_ptr<NativePreview> native,
                  std::optional<std::string> error_text);
    ~ClientPreview() override;

    // Size rule, caption and thumbnail, then the widgets.
    void render();
    // Asks for one render after the current update.
    void notify();

    void sync_client_preview_state(toolbox::Toolbox& toolbox);
    void report_preview_bounds(const QRectF& bounds);
    void on_preview_window_bounds();
    // One pass of the thumbnail loop.
    Check check_native_preview();
    // Starts both loops (the game-window test runs on the Toolbox's job pool).
    void start_loops();

    PreviewWindow* window() const { return window_; }
    const ClientWindow& client() const { return client_; }
    std::string key() const { return tools::clients::client_key(client_); }
    const std::string& display_name() const { return display_name_; }
    const std::optional<std::string>& error_text() const { return error_text_; }
    bool is_current() const { return is_current_; }
    NativePreview* native() const { return native_.get(); }
    const PreviewInteraction& interaction() const { return interaction_; }
    const std::optional<QRectF>& reported_bounds() const { return reported_bounds_; }
    bool restore_layout_pending() const { return restore_layout_pending_; }
    // The label showing why the picture is missing.
    QLabel* message_label() const { return message_; }

private:
    void game_window_pass();
    void thumbnail_pass();
    void forget_closed_client(toolbox::Toolbox& toolbox);
    void build_menu(QMenu& menu);
    void click();
    void apply_native_limits();
    // The toolkit paints the window only where and while the live picture does not cover it.
    void update_covering();

    PreviewWindow* window_;
    ClientWindow client_;
    QPointer<toolbox::Toolbox> toolbox_;
    bool is_current_;
    std::string display_name_;
    PreviewInteraction interaction_;
    std::unique_ptr<NativePreview> native_;
    std::optional<std::string> error_text_;
    std::optional<QRectF> reported_bounds_;
    bool restore_layout_pending_;
    QLabel* message_ = nullptr;
    QPointer<QWidget> toolbox_entry_;  // the window the Toolbox remembered for this client
    bool notify_pending_ = false;
    QTimer* game_window_timer_ = nullptr;
    QTimer* thumbnail_timer_ = nullptr;
    std::optional<std::pair<float, float>> native_limits_;  // (aspect, scale) last applied
    std::optional<bool> movable_applied_;
};

// Opens the live preview window of a client: native setup (the client found again, the
// window's native part, the thumbnail, its checks), the view, its observers and loops.
// A failure of the native setup does not fail the call: the window shows the error.
// Returns the window, shown without activation.
Result<WindowHandle> open_client_preview(toolbox::Toolbox& toolbox, const ClientWindow& client, bool current,
                                         bool drag_allowed, const std::string& display_name,
                                         const std::optional<QRectF>& saved);

// The rectangle a preview opens at when it has none saved (360 x 202.5 centred in the
// primary display's work area), and the saved one checked against the displays.
QRectF initial_preview_rect(const std::optional<QRectF>& saved);
// The full bounds of every display, in logical pixels.
std::vector<QRectF> display_bounds();

// The "备注" and "关闭小窗" items of a preview's context menu; the note item only for a
// client with a name.
void build_preview_menu(QMenu& menu, QPointer<toolbox::Toolbox> toolbox, const std::string& key, bool has_name,
                        const PreviewInteraction& interaction, QWidget* window);

// Whether the handle still names a window of that process.
bool game_window_alive(tools::clients::WindowSystem& system, std::uint32_t hwnd, std::uint32_t pid);

}  // namespace tavrik::ui::client_preview
