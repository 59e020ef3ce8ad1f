// The tool head's entry points for motion: queuing straight moves, moving
// some coordinates, the move that stops on a trigger, declaring the
// position, and the motion stop.
#include "motion/toolhead.h"

#include "platform/log.h"
#include "host/printer.h"
#include "host/reactor.h"
#include "platform/clock.h"
#include "mcu/objects/stepper_motor.h"
#include "motion/extruder_axis.h"
#include "motion/kinematics.h"
#include "steps/trapq.h"

#include <cmath>
#include <iostream>
#include <map>

namespace {

// One NaN or infinite coordinate, the extruder's included, is enough to reject the whole target.
bool finite_coord(const Move::Coord& coord)
{
    for (double value : coord)
        if (!std::isfinite(value))
            return false;
    return true;
}

} // namespace

// Sorts the result of check_and_queue into three outcomes: queued (true), zero length (false with
// zero_length set, not counted), and refused (false, counted). Callers that treat a zero-length
// move as success need the flag to tell the last two apart.
bool ToolHead::queue_move(const Coord& target, double speed, bool& zero_length)
{
    zero_length = false;
    // Cleared for each move; otherwise a reason noted for an earlier move would pass for the
    // reason of this one, and the generic text would not replace it.
    refusal_noted_ = false;
    if (check_and_queue(target, speed, zero_length))
        return true;
    if (!zero_length) {
        ++refused_moves_;
        if (!refusal_noted_)
            last_refusal_ = "Move refused";
    }
    return false;
}

// Runs all checks before it changes the commanded position, so a refused move leaves the tool head
// where it was and the next move starts from the same point.
bool ToolHead::check_and_queue(const Coord& target, double speed, bool& zero_length)
{
    // A speed of 0 or less (or none at all) would give moves of endless
    // duration and print times that are no numbers.
    if (!(speed > 0.0) || !std::isfinite(speed)) {
        LOG_WARN("toolhead", "Move refused: speed %f\n", speed);
        note_refusal("Move refused: speed " + std::to_string(speed));
        return false;
    }
    if (!finite_coord(target)) {
        LOG_WARN("toolhead", "Move refused: target is not a finite position\n");
        note_refusal("Move refused: target is not a finite position");
        return false;
    }
    // The start is the commanded end of the last accepted move, not the place the machine has
    // reached, so queued moves join end to end.
    Move move(move_limits(), position_, target, speed);
    if (std::fabs(move.length) <= 1e-15) {
        zero_length = true;
        return false;
    }
    // A move of the extruder alone skips this block and so needs no kinematics.
    if (move.xyz_motion) {
        if (kinematics_ == nullptr) {
            LOG_WARN("toolhead", "Move refused: no kinematics for '%s'\n", kinematics_name_.c_str());
            note_refusal("Move refused: no kinematics for '" + kinematics_name_ + "'");
            return false;
        }
        if (!kinematics_->validate_move(move))
            return false;
        // A move clamped back onto its start moves nothing: queued, its
        // profile would have no finite times.
        if (std::fabs(move.length) <= 1e-15) {
            zero_length = true;
            return false;
        }
    }
    // Runs after the kinematics check, so the extruder judges the move as the kinematics left it.
    if (move.axis_deltas[3] != 0.0) {
        if (extruder_ == nullptr) {
            LOG_WARN("toolhead", "Extrude when no extruder present\n");
            note_refusal("Extrude when no extruder present");
            return false;
        }
        if (!extruder_->validate_move(move))
            return false;
    }
    // Takes the end from the move and not from target, since validation may have clamped it. It
    // has to come before the push, which moves the object away.
    set_commanded_position(move.end_position);
    speed_ = speed;
    plan_queue_.push_move(std::move(move));
    // The stored threshold spares most pushes a look at the clock. A threshold of -1 makes the
    // next push check, while Reactor::NEVER turns the check off.
    if (print_time_ > stall_check_time_)
        throttle_queue();
    return true;
}

// A target shorter than the position keeps the remaining coordinates, and extra values are
// ignored. Unlike move_coord, this returns false for a zero-length move as well.
bool ToolHead::move(const std::vector<double>& target, double speed)
{
    Coord coord = position_;
    for (size_t i = 0; i < coord.size() && i < target.size(); ++i)
        coord[i] = target[i];
    bool zero_length = false;
    return queue_move(coord, speed, zero_length);
}

bool ToolHead::move_coord(const Coord& target, double speed)
{
    bool zero_length = false;
    bool queued = queue_move(target, speed, zero_length);
    return queued || zero_length;
}

bool ToolHead::manual_move(const std::vector<double>& xyz, double speed)
{
    Coord target = position_;
    // The marker is compared exactly, so it must be passed unchanged. A NaN is not taken for it
    // and gets the move refused.
    for (size_t i = 0; i < 3 && i < xyz.size(); ++i)
        if (xyz[i] != NOT_GIVEN)
            target[i] = xyz[i];
    bool result = move_coord(target, speed);
    printer_.emit_event("toolhead:manual_move");
    return result;
}

// Runs the move in the DripFeed state and blocks until it has been released in full or cut short.
// The order matters: older motion is drained first, then the state is set, and only then is the
// move queued and released.
void ToolHead::move_until_trigger(const Coord& target, double speed)
{
    dwell(scan_delay_);
    plan_queue_.plan_and_release(false);
    queue_state_ = QueueState::DripFeed;
    // Pushing the move must not enter throttle_queue, which would change DripFeed to Refill.
    stall_check_time_ = Reactor::NEVER;
    // The buffer timer is off because flush_handler would flush everything and set Drained in the
    // middle of the move.
    printer_.reactor()->set_timer(buffer_timer_, Reactor::NEVER);
    plan_queue_.set_release_time(buffer_time_high_);
    idle_flush_mark_ = 0.0;
    move_coord(target, speed);
    drip_sending_ = true;
    try {
        plan_queue_.plan_and_release(false);
    } catch (...) {
        // The flag is reset on the exception path too, so a failed release does not leave it set.
        drip_sending_ = false;
        throw;
    }
    drip_sending_ = false;
    if (drip_stop()) {
        // The trigger fired: the rest of the move, and anything after it, is dropped.
        plan_queue_.clear();
        trapezoid_queue_finalize_moves(motion_queue_, Reactor::NEVER);
    }
    // Leaves DripFeed for Drained, so later moves start through the normal refill.
    flush_all_steps();
}

// Pending steps are generated first, since they belong to the old coordinates. The old pieces are
// then finalized, and only after that do the position and the kinematics take the new values.
// Listeners get the event last and see the finished state.
void ToolHead::set_position(const std::vector<double>& position, const std::vector<int>& homing_axes)
{
    flush_all_steps();
    trapezoid_queue_finalize_moves(motion_queue_, Reactor::NEVER);
    Coord coord = position_;
    for (size_t i = 0; i < coord.size() && i < position.size(); ++i)
        coord[i] = position[i];
    set_commanded_position(coord);
    if (kinematics_ != nullptr)
        kinematics_->set_position(std::vector<double>(coord.begin(), coord.end()), homing_axes);
    printer_.emit_event("toolhead:set_position");
}

// Looks first at moves still in the look-ahead, then at released ones through their end time. If
// the last xyz move ends at print time 12.4 and the MCU is estimated at 12.1, motion is still
// running. Extruder-only moves do not count.
bool ToolHead::xyz_motion_in_flight() const
{
    for (size_t i = 0; i < plan_queue_.size(); ++i)
        if (plan_queue_.at(i).xyz_motion)
            return true;
    return xyz_move_end_time_ > estimated_print_time(monotonic_seconds());
}

void ToolHead::abort_motion()
{
    // Steppers cut at speed may have lost steps: when xyz motion was under
    // way the axes can no longer be trusted to be homed.
    bool xyz_cut = xyz_motion_in_flight();
    // Has to follow the in-flight check above, which reads this queue.
    plan_queue_.clear();
    trapezoid_queue_finalize_moves(motion_queue_, Reactor::NEVER);
    // Every extruder's pieces go, not only the active one's: an extruder
    // left with queued pieces would go on stepping after the stop.
    for (ExtruderAxis* extruder : extruders_)
        trapezoid_queue_finalize_moves(extruder->motion_queue(), Reactor::NEVER);
    // Covers an active extruder that was never passed to add_extruder.
    if (extruder_ != nullptr)
        trapezoid_queue_finalize_moves(extruder_->motion_queue(), Reactor::NEVER);
    // Cleared before the wait: while the flag is set advance_move_time generates nothing, so the
    // flush inside wait_until_idle would have no effect.
    stop_requested.store(false);
    wait_until_idle();

    std::map<std::string, double> stepper_positions;
    // Starts from the commanded position, so a coordinate that the steppers do not supply keeps
    // its value.
    std::vector<double> position(position_.begin(), position_.end());
    if (kinematics_ != nullptr) {
        std::vector<std::vector<StepperMotor*>> rails = kinematics_->get_steppers();
        for (size_t i = 0; i < rails.size(); ++i) {
            for (size_t j = 0; j < rails[i].size(); ++j) {
                const StepperMotor& stepper = *rails[i][j];
                double value = stepper.commanded_position();
                stepper_positions[stepper.get_name()] = value;
                std::cout << "i: " << i << " j: " << j << stepper.get_name() << " value: " << value << "\n";
            }
        }
        std::vector<double> xyz = kinematics_->position_from_steppers(stepper_positions);
        for (size_t i = 0; i < 3 && i < xyz.size(); ++i)
            position[i] = xyz[i];
    }
    // Read from the extruder that was active during the stop, before the first one takes over
    // below.
    if (extruder_ != nullptr)
        position[3] = extruder_->commanded_position();
    set_position(position, {});
    if (xyz_cut && kinematics_ != nullptr) {
        LOG_WARN("toolhead", "Motion stopped at speed: the axes must be homed again\n");
        kinematics_->on_motors_off(print_time_, 0.0);
    }
    if (!extruders_.empty())
        extruder_ = extruders_.front();
    // The newly active extruder has its own position, so e is taken again; otherwise the next move
    // would start from the previous extruder's value.
    if (extruder_ != nullptr) {
        Coord coord = position_;
        coord[3] = extruder_->commanded_position();
        set_commanded_position(coord);
    }
    printer_.emit_event("extruder:activate_extruder");
}
