/*
 * Runs one move watched by endstops and works out where the tool head stopped. Step counts are
 * kept by stepper name from before and after the move. A probing move turns their difference into
 * the stop position, while a homing move starts from the target and adds the steps made after
 * contact. Either way the result is set on the machine before the end event goes out. The order
 * matters: flush, count, arm, move, finish the endstops, flush, count again.
 */
#include "probing/homing_move.h"

#include "motion/kinematics.h"
#include "mcu/objects/stepper_motor.h"
#include "platform/log.h"
#include "probing/homing_machine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

HomingMove::HomingMove(HomingMachine& machine, std::vector<DSP_limit*> endstops)
    : machine_(machine), endstops_(std::move(endstops))
{
}

// Spreads the move's duration over the largest downward step count among the endstop's steppers. A
// 10 mm move at 5 mm/s takes 2 s; with 0.0025 mm steps that is 4000 steps, so one sample every
// 0.0005 s. The speed must not be zero.
double HomingMove::sample_rate(DSP_limit* endstop, const std::vector<double>& target, double speed)
{
    std::vector<double> start = machine_.get_position();
    double dx = target[0] - start[0];
    double dy = target[1] - start[1];
    double dz = target[2] - start[2];
    double move_time = std::sqrt(dx * dx + dy * dy + dz * dz) / speed;
    // Signed: only steppers that count down toward the switch need samples
    // spread over their steps.
    double most_steps = 0.0;
    for (DSP_motor* stepper : machine_.endstop_steppers(endstop)) {
        double steps = (machine_.stepper_position_for(stepper, start) - machine_.stepper_position_for(stepper, target)) /
                       machine_.step_distance(stepper);
        most_steps = std::max(most_steps, steps);
    }
    // Reached with no steppers, no motion or only upward counts, where the division below would
    // have no positive divisor.
    if (!(most_steps > 0.0))
        return IDLE_REST_TIME;
    return move_time / most_steps;
}

std::vector<double> HomingMove::homing_move(const std::vector<double>& target, bool check_triggered, double speed)
{
    // False selects homing: the fan is left alone and the result is built from the target.
    return probing_homing_move(target, false, speed, check_triggered);
}

std::vector<double> HomingMove::probing_homing_move(std::vector<double> target, bool probing, double speed,
                                                    bool check_triggered)
{
    machine_.emit_homing_move("homing:homing_move_begin", this);
    is_succ = true;
    // Steps still queued from earlier motion would otherwise be counted as part of this move.
    machine_.flush_all_steps();

    Kinematics& kinematics = machine_.kinematics();
    std::map<std::string, double> kinematic_start;
    if (probing)
        for (const std::vector<StepperMotor*>& rail : kinematics.get_steppers())
            for (StepperMotor* stepper : rail)
                kinematic_start[stepper->get_name()] = stepper->commanded_position();

    std::map<std::string, DSP_motor*> steppers;
    for (DSP_limit* endstop : endstops_)
        for (DSP_motor* stepper : machine_.endstop_steppers(endstop)) {
            std::string name = machine_.stepper_name(stepper);
            // A stepper shared by several endstops is entered once, so its start count is read a
            // single time.
            if (steppers.emplace(name, stepper).second)
                start_positions[name] = machine_.step_count(stepper);
        }

    // Sampling is timed from the end of the queued motion, ahead of the dwell and the move, so the
    // endstops are armed before the first step.
    double start_time = machine_.queued_end_time();
    for (DSP_limit* endstop : endstops_)
        machine_.start_homing(endstop, ENDSTOP_SAMPLE_COUNT, TRIGGERED_LEVEL, start_time, ENDSTOP_SAMPLE_TIME,
                              sample_rate(endstop, target, speed));

    // Without a part fan there is nothing to switch off or restore.
    std::optional<double> fan_speed;
    if (probing) {
        // Read before the fan is switched off, so that the old speed can be restored after the
        // move.
        fan_speed = machine_.part_fan_speed();
        if (fan_speed)
            machine_.run_gcode("M106 S0");
    }

    machine_.dwell(ARM_DELAY);
    machine_.move_until_trigger(target, speed);

    double end_time = machine_.queued_end_time();
    for (DSP_limit* endstop : endstops_) {
        // The loop goes on after a failure, so no armed endstop is skipped. A missing trigger is
        // accepted when check_triggered is false.
        bool did_trigger = machine_.finish_homing(endstop, end_time);
        if (!did_trigger && check_triggered) {
            is_succ = false;
            LOG_ERROR("homing", "Failed to home did_trigger:%d  check_triggered:%d is_succ:%d\n", 0, 1, 0);
        }
    }
    machine_.flush_all_steps();
    for (const auto& entry : steppers)
        trigger_positions[entry.first] = machine_.step_count(entry.second);

    if (probing) {
        for (const auto& entry : trigger_positions) {
            auto start = kinematic_start.find(entry.first);
            // An endstop's stepper outside the kinematics has no start position to correct.
            if (start == kinematic_start.end())
                continue;
            // A stepper that began at 10 mm and counted from 1000 to -2600 with 0.0025 mm steps
            // moved -9 mm and ends at 1 mm. Steppers without an endstop in this move keep their
            // start position.
            start->second += static_cast<double>(entry.second - start_positions[entry.first]) *
                             machine_.step_distance(steppers[entry.first]);
        }
        std::vector<double> trigger = kinematics.position_from_steppers(kinematic_start);
        trigger.resize(3, 0.0);
        trigger.push_back(target.size() > 3 ? target[3] : 0.0);
        target = trigger;
        if (fan_speed) {
            char line[64];
            // A speed of 0.4 gives "M106 S102"; the result is capped at 255.
            std::snprintf(line, sizeof(line), "M106 S%.0f", std::min(*fan_speed * 255.0, 255.0));
            machine_.run_gcode(line);
        }
    } else {
        target = with_steps_after_contact(target);
    }

    // Set before the end event, so that its listeners find the new position and both sets of step
    // counts.
    machine_.set_position(target, {});
    machine_.emit_homing_move("homing:homing_move_end", this);
    return target;
}

std::vector<double> HomingMove::with_steps_after_contact(const std::vector<double>& target)
{
    // The target is where the switch closed; the MCU confirms a contact over
    // a few samples while the steppers step on, and each step it made then
    // lies beyond the target. A stepper on several endstops of the move
    // counts by the first of them.
    std::map<std::string, double> beyond;  // millimetres of the stepper
    std::map<std::string, bool> seen;
    for (DSP_limit* endstop : endstops_)
        for (DSP_motor* stepper : machine_.endstop_steppers(endstop)) {
            std::string name = machine_.stepper_name(stepper);
            if (seen[name])
                continue;
            // Marked before the steps are known, so a zero from the first endstop also settles the
            // stepper.
            seen[name] = true;
            int64_t steps = machine_.steps_after_contact(endstop, stepper);
            if (steps != 0)
                beyond[name] = static_cast<double>(steps) * machine_.step_distance(stepper);
        }
    if (beyond.empty())
        return target;
    // The steppers' positions at the target, then each moved on by its steps.
    machine_.set_position(target, {});
    std::map<std::string, double> halted;
    for (const std::vector<StepperMotor*>& rail : machine_.kinematics().get_steppers())
        for (StepperMotor* stepper : rail) {
            const std::string name = stepper->get_name();
            double position = stepper->commanded_position();
            auto steps = beyond.find(name);
            if (steps != beyond.end())
                position += steps->second;
            // Steppers without extra steps go in at their target position, so the kinematics gets
            // the full set. With -12 steps of 0.0025 mm, a stepper at 0 goes in as -0.03.
            halted[name] = position;
        }
    std::vector<double> halt = machine_.kinematics().position_from_steppers(halted);
    halt.resize(3, 0.0);
    halt.push_back(target.size() > 3 ? target[3] : 0.0);
    return halt;
}

// Compares net counts in name order, so a stepper that returned to its start count is reported
// too. Before a move both maps are empty and the result is "".
std::string HomingMove::find_unmoved_stepper() const
{
    for (const auto& entry : trigger_positions) {
        auto start = start_positions.find(entry.first);
        if (start != start_positions.end() && start->second == entry.second)
            return entry.first;
    }
    return "";
}
