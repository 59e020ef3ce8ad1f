#include "sim/machine/sim_accelerometer.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double GRAVITY = 9806.65;      // mm/s²
constexpr double MAX_STEP = 1.0 / 20000; // integration step, s
constexpr double MAX_CATCH_UP = 0.5;     // a longer gap restarts the mass at rest
// The head moves in whole steps; the frame between motor and head smooths
// them above this frequency, so a step is no impulse of infinite speed.
constexpr double HEAD_SMOOTHING = 300.0; // Hz

} // namespace

SimAccelerometer::SimAccelerometer(const SimAccelSpec& spec, const SimResonanceSpec& resonance, HeadPosition head)
    : spec_(spec), resonance_(resonance), head_(std::move(head)), chip_(spec.type),
      scale_(spec.type == 1 ? 38.245935 : 19.1425808)
{
}

void SimAccelerometer::apply_faults()
{
    SimAccelFaults faults;
    faults.wrong_id = wrong_id;
    faults.silent = silent;
    faults.lossy = lossy;
    chip_.set_faults(faults);
}

void SimAccelerometer::advance(double time, std::array<double, 3>* acceleration)
{
    if (started_ && time == time_) {
        *acceleration = last_output_;
        return;
    }
    if (!started_ || time < time_ || time - time_ > MAX_CATCH_UP) {
        // At rest on the head.
        started_ = true;
        time_ = time;
        for (int axis = 0; axis < 3; ++axis) {
            head_last_[static_cast<size_t>(axis)] = head_(axis, time);
            mass_[static_cast<size_t>(axis)] = head_last_[static_cast<size_t>(axis)];
            velocity_[static_cast<size_t>(axis)] = 0.0;
            last_acceleration_[static_cast<size_t>(axis)] = 0.0;
        }
        sample_velocity_ = velocity_;
        last_output_ = last_acceleration_;
        *acceleration = last_output_;
        return;
    }
    const double span = time - time_;
    const int steps = std::max(1, static_cast<int>(std::ceil(span / MAX_STEP)));
    const double dt = span / steps;
    const double follow = 1.0 - std::exp(-2.0 * M_PI * HEAD_SMOOTHING * dt);
    for (int step = 1; step <= steps; ++step) {
        const double at = time_ + dt * step;
        for (size_t axis = 0; axis < 3; ++axis) {
            const double w = 2.0 * M_PI * resonance_.frequency[axis];
            const double zeta = resonance_.damping[axis];
            const double previous = head_last_[axis];
            const double head = previous + (head_(static_cast<int>(axis), at) - previous) * follow;
            const double head_velocity = (head - previous) / dt;
            head_last_[axis] = head;
            // Semi-implicit Euler: stable for w x dt well below 2.
            const double a = w * w * (head - mass_[axis]) + 2.0 * zeta * w * (head_velocity - velocity_[axis]);
            velocity_[axis] += a * dt;
            mass_[axis] += velocity_[axis] * dt;
            last_acceleration_[axis] = a;
        }
    }
    time_ = time;
    // What the chip's own filter gives: the mean acceleration since the
    // last sample, the change of the mass's speed over it. A value picked
    // at the sample instant would alias the steps' ripple into a bias.
    for (size_t axis = 0; axis < 3; ++axis)
        (*acceleration)[axis] = (velocity_[axis] - sample_velocity_[axis]) / span;
    sample_velocity_ = velocity_;
    last_output_ = *acceleration;
}

void SimAccelerometer::samples(double first_time, double period, int count, int16_t* out)
{
    std::normal_distribution<double> noise(0.0, resonance_.noise);
    const int16_t gravity = sim_accel_gravity_counts(spec_.type);
    for (int i = 0; i < count; ++i) {
        int16_t* sample = out + 3 * i;
        if (flat) {
            sample[0] = 0;
            sample[1] = 0;
            sample[2] = gravity;
            continue;
        }
        std::array<double, 3> acceleration{};
        advance(first_time + i * period, &acceleration);
        acceleration[2] += GRAVITY;
        for (size_t axis = 0; axis < 3; ++axis) {
            const double counts = acceleration[axis] / scale_ + (resonance_.noise > 0.0 ? noise(random_) : 0.0);
            sample[axis] = static_cast<int16_t>(std::lround(std::clamp(counts, -32768.0, 32767.0)));
        }
    }
}
