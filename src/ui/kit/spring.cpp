/*
 * Simulates a damped spring and plays it from a timer. animate_to() sets the target and starts the
 * timer; each tick feeds the measured time to Spring::step(), reports the value and stops at rest.
 */
#include "ui/kit/spring.h"

#include <algorithm>
#include <cmath>

namespace tavrik::ui {

Spring::Spring(double stiffness, double damping, double mass, double rest_threshold)
    : k_(stiffness), c_(damping), m_(mass), threshold_(rest_threshold) {}

void Spring::set_value(double value) {
    x_ = value;
    target_ = value;
    v_ = 0;
}

void Spring::set_target(double target) { target_ = target; }

// Speed counts too, as a value swinging through its target has not settled.
bool Spring::at_rest() const { return std::abs(x_ - target_) < threshold_ && std::abs(v_) < threshold_; }

// A 16 ms frame takes about 16 sub-steps, fewer if rest comes early; at rest the value snaps
// exactly to the target.
bool Spring::step(double seconds) {
    // Small fixed sub-steps of semi-implicit Euler keep the simulation stable for any frame time.
    constexpr double kSubStep = 1.0 / 1000.0;
    double left = std::max(0.0, seconds);
    while (left > 0 && !at_rest()) {
        const double dt = std::min(kSubStep, left);
        const double force = -k_ * (x_ - target_) - c_ * v_;
        v_ += force / m_ * dt;
        x_ += v_ * dt;
        left -= dt;
    }
    if (at_rest()) {
        x_ = target_;
        v_ = 0;
        return false;
    }
    return true;
}

SpringAnimation::SpringAnimation(Spring spring, std::function<void(double)> apply, QObject* parent)
    : QObject(parent), spring_(spring), apply_(std::move(apply)) {
    timer_.setInterval(16);
    connect(&timer_, &QTimer::timeout, this, &SpringAnimation::tick);
}

void SpringAnimation::jump_to(double value) {
    timer_.stop();
    spring_.set_value(value);
    apply_(value);
}

void SpringAnimation::animate_to(double target) {
    spring_.set_target(target);
    // A running clock is left alone, or the time since the last tick would be lost.
    if (!timer_.isActive()) {
        clock_.start();
        timer_.start();
    }
}

void SpringAnimation::tick() {
    const double seconds = static_cast<double>(clock_.restart()) / 1000.0;
    const bool moving = spring_.step(seconds);
    apply_(spring_.value());
    if (!moving) timer_.stop();
}

}  // namespace tavrik::ui
