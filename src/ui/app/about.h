#pragma once

#include <QTimer>
#include <QWidget>

#include <array>

class QGraphicsOpacityEffect;
class QVariantAnimation;

namespace tavrik::ui {
class FilledBox;
}

// The About page: product names, version, five rotating usage tips.
namespace tavrik::ui::about {

struct AboutTip {
    const char* title;
    const char* icon;
    const char* text;
};

extern const std::array<AboutTip, 5> ABOUT_TIPS;

// Opacity and top offset (px) of the tip card at animation progress t in [0, 1].
struct TipFrame {
    double opacity;
    double offset;
};
TipFrame animate_about_tip(double t);

class About final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTipPeriodMs = 6000;
    static constexpr int kTipAnimationMs = 420;

    explicit About(QWidget* parent = nullptr);

    unsigned tip() const { return tip_; }
    // tip := (tip + 1) mod 5 and redraw.
    void advance_about_tip();
    void set_tip_period_ms(int ms);  // tests shorten it

    // The card of the tip on show (objectName "about-tip-<index>").
    QWidget* tip_card() const { return tip_card_; }
    // The card's current animation frame.
    TipFrame tip_frame() const { return frame_; }

signals:
    // The "更新日志" button was clicked.
    void open_release_history();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    void build();
    void show_tip_card();
    void apply_frame(double t);

    unsigned tip_ = 0;
    QTimer tip_rotation_;
    QWidget* tip_box_ = nullptr;
    QWidget* tip_card_ = nullptr;
    QGraphicsOpacityEffect* tip_opacity_ = nullptr;
    QVariantAnimation* tip_animation_ = nullptr;
    std::array<FilledBox*, 5> dots_{};
    TipFrame frame_{1.0, 0.0};
    double frame_progress_ = 1.0;
};

}  // namespace tavrik::ui::about
