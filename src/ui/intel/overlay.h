#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "tools/channels/intel_types.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

// The intel overlay: a small window kept above the game that mirrors the toolbox's list of
// live intel alerts. It never changes an alert itself: its clear buttons ask the toolbox,
// whose change comes back through sync_alerts().
namespace tavrik::ui::toolbox::intel_overlay {

using tools::channels::IntelAlert;

inline constexpr int kWidth = 420;
inline constexpr int kHeight = 310;

// What the overlay asks of the toolbox; each does nothing once the toolbox is gone.
struct OverlayActions {
    std::function<void(const std::string& key)> clear_alert;  // the alerts of one report
    std::function<void()> clear_all;
};

// The badge of an alert's jump count: its text and colours (0xRRGGBB).
struct JumpBadge {
    QString text;
    std::uint32_t background;
    std::uint32_t foreground;
};
JumpBadge jump_badge(const std::optional<std::uint64_t>& jumps);

// Whether two lists show alike: same length, and at each position the same message key
// and the same jump count (or both without one).
bool same_alerts(const std::vector<IntelAlert>& a, const std::vector<IntelAlert>& b);

class IntelOverlay final : public QWidget {
    Q_OBJECT
public:
    IntelOverlay(std::vector<IntelAlert> alerts, OverlayActions actions, QWidget* parent = nullptr);

    const std::vector<IntelAlert>& alerts() const { return alerts_; }
    // Takes the toolbox's list when it differs from the shown one, and redraws; true then.
    bool sync_alerts(const std::vector<IntelAlert>& alerts);

    // Starts a system move of the window; replaced in tests. Fails when the window system
    // refuses (no window manager).
    std::function<Result<>()> begin_move;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    QWidget* build_row(std::size_t index, const IntelAlert& alert, QWidget* parent);

    std::vector<IntelAlert> alerts_;
    OverlayActions actions_;
    QWidget* title_area_ = nullptr;
    QLabel* count_ = nullptr;
    QPushButton* clear_all_ = nullptr;
    QWidget* list_ = nullptr;
    QVBoxLayout* list_layout_ = nullptr;
};

// Opens the overlay as a window of its own: frameless, a tool window kept above the others
// and out of the taskbar and pager, 420 x 310 centred on the primary screen, shown and
// focused. It takes clicks. Closing it deletes it. Fails when no window could be made.
Result<IntelOverlay*> open_overlay_window(std::vector<IntelAlert> alerts, OverlayActions actions);

// The jump badge drawn as a rounded box with its text centred.
class BadgeWidget final : public QWidget {
    Q_OBJECT
public:
    BadgeWidget(const JumpBadge& badge, QWidget* parent = nullptr);
    const JumpBadge& badge() const { return badge_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    JumpBadge badge_;
};

}  // namespace tavrik::ui::toolbox::intel_overlay
