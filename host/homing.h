// The record of one homing run (one G28), handed to the kinematics and to the
// handlers of the "homing:home_rails_begin" and "homing:home_rails_end"
// events. The kinematics home their rails through it (home_rails); the
// homing module that makes the record supplies how rails are homed, so that
// the kinematics need not know the homing module.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

class DSP_limit;
class PrinterRail;

// What the handlers of "homing:homing_move_begin" and "homing:homing_move_end"
// below the homing module (the stepper drivers' stall endstops) see of one
// homing move: the endstops it watches. The homing move implements it, and
// the events go out with it as well as with the move itself.
class HomingMoveEndstops {
public:
    virtual ~HomingMoveEndstops() = default;
    virtual std::vector<DSP_limit*> endstops() const = 0;
};

class Homing {
public:
    // Homes the rails together: declared at the force position first, then
    // moved toward the home position (x, y, z, e each); true on success.
    using RailsHoming = std::function<bool(Homing& homing, const std::vector<PrinterRail*>& rails,
                                           const std::vector<double>& force_position,
                                           const std::vector<double>& home_position)>;

    explicit Homing(std::vector<int> axes, RailsHoming rails_homing = nullptr)
        : axes_(std::move(axes)), rails_homing_(std::move(rails_homing))
    {
    }

    // The axes this run homes (0 = X, 1 = Y, 2 = Z), in the order given.
    std::vector<int> homing_axes() const { return axes_; }
    void set_homing_axes(const std::vector<int>& axes) { axes_ = axes; }

    // False, with nothing moved, for a record made without a way to home rails.
    bool home_rails(const std::vector<PrinterRail*>& rails, const std::vector<double>& force_position,
                    const std::vector<double>& home_position)
    {
        if (!rails_homing_)
            return false;
        return rails_homing_(*this, rails, force_position, home_position);
    }

    // The commanded position of every stepper of the kinematics at the end
    // of the last home_rails, by stepper name.
    std::map<std::string, double> stepper_positions;

private:
    std::vector<int> axes_;
    RailsHoming rails_homing_;
};
