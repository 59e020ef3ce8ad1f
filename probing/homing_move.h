// One homing or probing move: the tool head drives toward a target while
// the endstops watch for their trigger; the steppers' step counts before
// and after are kept, and the tool head's position is set to the target
// (homing: the target is where the switch closed, and the steps the MCU made
// while it confirmed the contact lie beyond it) or to where the steppers
// stopped (probing). A second move needs a
// new object. Host thread only.
#pragma once

#include "host/homing.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class DSP_limit;
class DSP_motor;
class HomingMachine;

class HomingMove : public HomingMoveEndstops {
public:
    static constexpr int ENDSTOP_SAMPLE_COUNT = 4;
    static constexpr double ENDSTOP_SAMPLE_TIME = 0.000015;  // s
    static constexpr double ARM_DELAY = 0.001;                // s between arming and moving
    static constexpr double IDLE_REST_TIME = 0.001;           // s when no stepper needs steps
    static constexpr int TRIGGERED_LEVEL = 1;

    HomingMove(HomingMachine& machine, std::vector<DSP_limit*> endstops);

    std::vector<DSP_limit*> endstops() const override { return endstops_; }

    // Moves to the target; returns the tool head's new position: the target
    // and the steps made beyond it after the switch closed.
    // With check_triggered, an endstop that did not trigger clears is_succ.
    std::vector<double> homing_move(const std::vector<double>& target, bool check_triggered, double speed);
    // As homing_move; when probing, the part fan is off during the move and
    // the result (also the new position) is where the trigger happened.
    std::vector<double> probing_homing_move(std::vector<double> target, bool probing, double speed,
                                            bool check_triggered);
    // Seconds between samples of the endstop for a move to the target.
    double sample_rate(DSP_limit* endstop, const std::vector<double>& target, double speed);
    // The first stepper (by name) whose step count did not change; "" when all moved.
    std::string find_unmoved_stepper() const;

    std::map<std::string, int64_t> trigger_positions;
    std::map<std::string, int64_t> start_positions;
    bool is_succ = false;

private:
    std::vector<double> with_steps_after_contact(const std::vector<double>& target);

    HomingMachine& machine_;
    std::vector<DSP_limit*> endstops_;
};
