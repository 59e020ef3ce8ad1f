// A small Cartesian stand-in for the machine kinematics, with one stepper a
// rail, and a step source that sets those steppers to where the tool head's
// trapezoid queue puts the tool head at each flush time, as step generation
// would. The step source records every flush time and can act at a chosen
// one (a stop request, an endstop trigger, the MCU catching up).
#pragma once

#include "host/homing.h"
#include "mcu/objects/stepper_motor.h"
#include "motion/kinematics.h"
#include "motion/move.h"
#include "steps/trapq.h"

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <string>
#include <vector>

struct StandInStepper : StepperMotor {
    std::string name;
    double position = 0.0;

    explicit StandInStepper(std::string stepper_name) : name(std::move(stepper_name)) {}
    const std::string& get_name() const override { return name; }
    double commanded_position() const override { return position; }
};

struct StandInKinematics : Kinematics {
    std::array<StandInStepper, 3> steppers{StandInStepper("stepper_x"), StandInStepper("stepper_y"),
                                           StandInStepper("stepper_z")};
    std::array<bool, 3> homed{false, false, false};
    bool refuse = false;
    double speed_cap = 0.0;  // 0: none
    bool clamp_to_start = false;  // pull every move back onto its start, as a soft limit does
    int validated = 0;
    std::vector<std::vector<int>> homing_runs;  // the axes of each home()

    std::vector<std::vector<StepperMotor*>> get_steppers() override
    {
        return {{&steppers[0]}, {&steppers[1]}, {&steppers[2]}};
    }
    std::vector<double> position_from_steppers(std::map<std::string, double>& positions) override
    {
        return {positions["stepper_x"], positions["stepper_y"], positions["stepper_z"]};
    }
    void set_position(const std::vector<double>& position, const std::vector<int>& homing_axes) override
    {
        for (size_t i = 0; i < steppers.size(); ++i)
            steppers[i].position = position[i];
        for (int axis : homing_axes)
            homed[static_cast<size_t>(axis)] = true;
    }
    void on_motors_off(double /*print_time*/, double /*unused*/) override { homed = {false, false, false}; }
    void clear_z_homed() override { homed[2] = false; }
    bool home_carriage(Homing&, int, PrinterRail*) override { return false; }
    void home(Homing& homing) override { homing_runs.push_back(homing.homing_axes()); }
    bool check_limits(Move&) override { return !refuse; }
    std::map<std::string, std::string> get_status(double) override { return {}; }
    void select_carriage(int) override {}
    void cmd_SET_DUAL_CARRIAGE(GCodeCommand&) override {}
    bool validate_move(Move& move) override
    {
        ++validated;
        if (speed_cap > 0.0)
            move.cap_speed(speed_cap, move.acceleration);
        if (clamp_to_start)
            move.retarget(move.start_position, move.acceleration, move.acceleration);
        return !refuse;
    }
    bool all_homed() const { return homed[0] && homed[1] && homed[2]; }
    std::vector<double> stepper_position() const
    {
        return {steppers[0].position, steppers[1].position, steppers[2].position};
    }
};

struct StandInStepSource {
    StandInKinematics& kinematics;
    trapezoid_queue* queue;
    std::vector<double> flush_times;
    // Run after the steppers were set, with the flush time.
    std::function<void(double)> on_flush;

    StandInStepSource(StandInKinematics& kin, trapezoid_queue* motion_queue)
        : kinematics(kin), queue(motion_queue)
    {
        flush_times.reserve(4096);
    }

    void operator()(double flush_time)
    {
        flush_times.push_back(flush_time);
        trapezoid_queue_check_sentinels(queue);
        for (trapezoid_move* m = queue->first->links.next; m != queue->last; m = m->links.next) {
            if (flush_time < m->start_time)
                break;
            trapezoid_coord at = trapezoid_move_get_coord(m, std::min(flush_time - m->start_time, m->duration));
            // Standstill pieces carry no direction; their start is where they stand.
            kinematics.steppers[0].position = at.x;
            kinematics.steppers[1].position = at.y;
            kinematics.steppers[2].position = at.z;
        }
        if (on_flush)
            on_flush(flush_time);
    }
};
