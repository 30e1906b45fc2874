#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// In-window toasts: short messages stacked over a window that hide by themselves.
namespace tavrik::ui {

enum class ToastKind : std::uint8_t { Info = 0, Success = 1, Warning = 2, Error = 3 };

// The theme's status colours that the toast icons are drawn in (0xRRGGBB).
inline constexpr std::uint32_t kThemeSuccessColor = 0x16A34A;
inline constexpr std::uint32_t kThemeWarningColor = 0xD97706;
inline constexpr std::uint32_t kThemeDangerColor = 0xDC2626;
inline constexpr std::uint32_t kThemeInfoColor = 0x2563EB;

// Icon path of a kind: "icons/circle-check.svg", "icons/triangle-alert.svg",
// "icons/circle-x.svg", "icons/info.svg" (any other value shows as Info).
const char* toast_icon(ToastKind kind);
// Colour of a kind's icon: success, warning, danger, info (any other value: info).
std::uint32_t toast_icon_color(ToastKind kind);

struct Toast {
    std::string id;  // a fresh version-4 UUID: a new toast never replaces another
    ToastKind kind;
    QString text;
};

// Makes one toast with a fresh identity.
Toast toast_notification(ToastKind kind, const QString& text);

// The notification list of one window: a layer over its parent that stacks the toast
// cards and hides each after the default time. Create it with the window's central
// widget as parent; it follows the parent's size.
class ToastHost final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDefaultHideMs = 5000;
    static constexpr int kCardWidth = 360;
    static constexpr int kMargin = 16;
    static constexpr int kGap = 8;

    explicit ToastHost(QWidget* parent);
    ~ToastHost() override;

    // Adds a toast card; returns its identity.
    std::string push(ToastKind kind, const QString& text);
    void push(Toast toast);
    // Removes the toast with this identity (nothing when it is gone).
    void dismiss(const std::string& id);

    std::vector<Toast> toasts() const;
    // The card of a toast on show (objectName "toast-top-layer"), or nullptr.
    QWidget* card(const std::string& id) const;
    void set_hide_after_ms(int ms);  // tests shorten it
    // Keeps the cards below the top `px` of the parent, where a window draws its own title
    // bar: its buttons stay within reach while a toast shows.
    void set_top_inset(int px);

signals:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void relayout();
    struct Entry;
    std::vector<std::unique_ptr<Entry>> entries_;
    int hide_after_ms_ = kDefaultHideMs;
    int top_inset_ = 0;
};

// The toast host of a top-level window (created on first use), or nullptr when the
// window has no central widget to carry it.
ToastHost* toast_host_of(QWidget* window);

}  // namespace tavrik::ui
