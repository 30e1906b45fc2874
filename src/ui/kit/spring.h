#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <functional>

namespace tavrik::ui {

// A damped spring (stiffness, damping, mass) that moves a value towards a target.
// A retarget in the middle of a slide continues from the current value and speed.
class Spring final {
public:
    Spring(double stiffness, double damping, double mass, double rest_threshold);

    void set_value(double value);  // jumps, at rest
    void set_target(double target);
    // Advances the simulation by `seconds`; returns true while still moving.
    bool step(double seconds);

    double value() const { return x_; }
    double target() const { return target_; }
    bool at_rest() const;

private:
    double k_, c_, m_, threshold_;
    double x_ = 0, v_ = 0, target_ = 0;
};

// Drives a spring on the UI thread at about 60 steps a second and reports each value.
class SpringAnimation final : public QObject {
    Q_OBJECT
public:
    SpringAnimation(Spring spring, std::function<void(double)> apply, QObject* parent = nullptr);

    void jump_to(double value);
    void animate_to(double target);
    bool running() const { return timer_.isActive(); }
    double value() const { return spring_.value(); }

private:
    void tick();
    Spring spring_;
    std::function<void(double)> apply_;
    QTimer timer_;
    QElapsedTimer clock_;
};

}  // namespace tavrik::ui
