// The record of one homing run (one G28), handed to the kinematics and to the
// handlers of the "homing:home_rails_begin" and "homing:home_rails_end" events.
#pragma once

#include <utility>
#include <vector>

class Homing {
public:
    explicit Homing(std::vector<int> axes) : axes_(std::move(axes)) {}

    // The axes this run homes (0 = X, 1 = Y, 2 = Z), in the order given.
    std::vector<int> homing_axes() const { return axes_; }

private:
    std::vector<int> axes_;
};
