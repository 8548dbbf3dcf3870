#pragma once
// The One Euro filter (Casiez, Roussel and Vogel, CHI 2012): a low-pass filter whose cut-off
// rises with the signal's speed, so a still signal is smoothed hard (no shake) while a moving
// one is followed with little lag.
#include <cmath>

namespace tavvy::follow {

struct OneEuroSettings {
    double minCutoff = 1.0;  // Hz: the cut-off of a still signal (lower: steadier, slower)
    double beta = 0.0;       // cut-off added per unit/s of speed (higher: less lag on motion)
    double speedCutoff = 1.0;  // Hz: the cut-off of the speed estimate itself
};

class OneEuro {
public:
    OneEuro() = default;
    explicit OneEuro(const OneEuroSettings& settings) : settings_(settings) {}

    // The filtered value for a sample taken dt seconds after the one before (the first sample,
    // or a dt that is not positive, passes unchanged and restarts the speed estimate). The speed
    // that raises the cut-off is counted in units of speedUnit a second (a face's size, so
    // that beta means the same for small and large faces).
    double operator()(double value, double dt, double speedUnit = 1.0) {
        if (!started_ || !(dt > 0)) {
            started_ = true;
            value_ = value;
            speed_ = 0;
            return value_;
        }
        const double rawSpeed = (value - value_) / dt;
        speed_ += smoothing(settings_.speedCutoff, dt) * (rawSpeed - speed_);
        const double cutoff = settings_.minCutoff + settings_.beta * std::abs(speed_) / (speedUnit > 0 ? speedUnit : 1.0);
        value_ += smoothing(cutoff, dt) * (value - value_);
        return value_;
    }

    double value() const { return value_; }
    double speed() const { return speed_; }  // units per second, smoothed
    bool started() const { return started_; }

private:
    static double smoothing(double cutoff, double dt) {
        const double tau = 1.0 / (2 * 3.14159265358979323846 * cutoff);
        return 1.0 / (1.0 + tau / dt);
    }

    OneEuroSettings settings_;
    bool started_ = false;
    double value_ = 0;
    double speed_ = 0;
};

}  // namespace tavvy::follow
