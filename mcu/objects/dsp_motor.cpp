/*
 * Turns planned moves into queued steps for one motor while keeping the MCU's step count steady as
 * solvers, step distances and coordinates change. Whatever replaces one of these reads the count
 * first and then recomputes position_offset_, so the same count comes out afterwards.
 * Configuration has to run before a step queue reset, because it looks up the message ids the
 * queue sends. In normal motion make_steps tells the waiting callbacks when motion starts and then
 * has the solver fill the step queue. After a stop, query_step_count resets the queue and can take
 * the count from the MCU instead.
 */
#include "mcu/objects/dsp_motor.h"

#include "host/config_error.h"
#include "mcu/mcu.h"
#include "mcu/mcu_protocol_error.h"
#include "steps/itersolve.h"
#include "steps/step_solver_kinds.h"

#include <cmath>

namespace {

// The cast also yields null for a chip that is not an MCU. The constructor calls this before it
// takes an object id or allocates the queue, so a throw leaves nothing to undo.
MCU* mcu_of(const std::string& name, const PinParams& pin)
{
    MCU* mcu = dynamic_cast<MCU*>(pin.chip);
    if (mcu == nullptr)
        throw ConfigError(name, "step_pin",
                          config_error_text(name, "step_pin", "must be a pin of an MCU, not of " + pin.chip_name));
    return mcu;
}

int pin_number(MCU& mcu, const std::string& pin)
{
    return mcu.link().dictionary().find_pin_number(pin).value_or(0);
}

// The whole format string is the key, parameter types included, so the texts in emit_config must
// match the MCU's dictionary character for character.
int message_id(MCU& mcu, const char* format)
{
    return mcu.link().dictionary().format_ids().at(format);
}

}  // namespace

// Members are initialised in the order the class declares them: mcu_ must precede oid_ and the pin
// numbers, and oid_ must precede the step queue. Both pins are looked up on the step pin's MCU, so
// the direction pin has to be on it too.
DSP_motor::DSP_motor(const std::string& name, const PinParams& step_pin, const PinParams& dir_pin,
                     double step_distance, bool units_in_radians)
    : name_(name), step_distance_(step_distance), units_in_radians_(units_in_radians), mcu_(mcu_of(name, step_pin)),
      oid_(mcu_->new_object_id()), step_pin_(pin_number(*mcu_, step_pin.pin)), step_invert_(step_pin.invert),
      dir_pin_(pin_number(*mcu_, dir_pin.pin)), dir_invert_(dir_pin.invert),
      step_queue_(stepcompress_alloc(static_cast<uint32_t>(oid_)))
{
    mcu_->add_config_callback([this](int phase) { emit_config(phase); });
    mcu_->add_step_queue(step_queue_);
}

DSP_motor::~DSP_motor()
{
    // An owned solver is recorded in just one of three places (in use, lent aside, swapped out),
    // so each is freed once. The step queue goes last because the solvers were attached to it.
    if (solver_owned_)
        step_solver_free(solver_);
    if (lent_aside_owned_)
        step_solver_free(lent_aside_);
    for (step_solver* own : swapped_own_)
        step_solver_free(own);
    stepcompress_free(step_queue_);
}

void DSP_motor::emit_config(int phase)
{
    const std::string oid = std::to_string(oid_);
    if (phase & MCU::PHASE_CONFIG) {
        // Only the step pin's inversion goes to the MCU. The direction's is given to the step
        // queue below, which is why query_step_count has to negate the position it reads back.
        mcu_->add_setup_command("42 id=" + oid + " 2=" + std::to_string(step_pin_) + " 3=" + std::to_string(dir_pin_) +
                                " 4=" + std::to_string(step_invert_));
        int step_id = message_id(*mcu_, "17 id=%c 2=%u 3=%hu 4=%hi");
        int dir_id = message_id(*mcu_, "60 id=%c 2=%c");
        reset_msg_id_ = message_id(*mcu_, "25 id=%c 2=%u");
        uint32_t max_error = static_cast<uint32_t>(mcu_->duration_to_ticks(mcu_->max_stepper_error()));
        stepcompress_configure(step_queue_, max_error, dir_invert_, step_id, dir_id);
    }
    if (phase & MCU::PHASE_INITIAL)
        mcu_->add_setup_command("25 id=" + oid + " 2=0", false, true);
}

void DSP_motor::use_solver(step_solver* solver, bool owned)
{
    // The count must be read while the old solver is still in place, since it depends on that
    // solver's commanded position. Without a solver it starts at 0. With 100 steps of 0.01 mm and
    // a new solver at 0.4 mm, the offset becomes 0.6 and the count stays 100.
    int64_t steps = solver_ != nullptr ? step_count() : 0;
    if (solver_owned_ && solver_ != solver)
        step_solver_free(solver_);
    solver_ = solver;
    solver_owned_ = owned;
    step_solver_set_stepcompress(solver_, step_queue_, step_distance_);
    step_solver_set_trapezoid_queue(solver_, motion_queue_);
    position_offset_ = static_cast<double>(steps) * step_distance_ - commanded_position();
}

void DSP_motor::attach_axis_solver(char axis)
{
    use_solver(axis == '+' || axis == '-' ? corexy_solver_alloc(axis) : cartesian_solver_alloc(axis), true);
}

void DSP_motor::attach_corexz_solver(char sign)
{
    use_solver(corexz_solver_alloc(sign), true);
}

// There is room for one solver aside, so each call needs its return_solver before the next. The
// lent solver must stay alive until then, because return_solver still reads the step count through
// it.
void DSP_motor::lend_solver(step_solver* solver)
{
    lent_aside_ = solver_;
    lent_aside_owned_ = solver_owned_;
    solver_owned_ = false;  // kept aside, not freed by the swap
    use_solver(solver, false);
}

void DSP_motor::return_solver()
{
    step_solver* own = lent_aside_;
    bool owned = lent_aside_owned_;
    lent_aside_ = nullptr;
    lent_aside_owned_ = false;
    use_solver(own, owned);
}

void DSP_motor::attach_delta_solver(double arm_length_sq, double tower_x, double tower_y)
{
    use_solver(delta_solver_alloc(arm_length_sq, tower_x, tower_y), true);
}

step_solver* DSP_motor::swap_solver(step_solver* solver)
{
    step_solver* previous = solver_;
    // Clearing the flag keeps use_solver from freeing the solver. If it is swapped back in later
    // it counts as not owned, and its entry in swapped_own_ still frees it once.
    if (solver_owned_) {
        swapped_own_.push_back(solver_);
        solver_owned_ = false;
    }
    use_solver(solver, false);
    return previous;
}

trapezoid_queue* DSP_motor::set_motion_queue(trapezoid_queue* queue)
{
    trapezoid_queue* previous = motion_queue_;
    motion_queue_ = queue;
    // Before a solver is attached the queue is only remembered; use_solver passes it on.
    if (solver_ != nullptr)
        step_solver_set_trapezoid_queue(solver_, queue);
    return previous;
}

void DSP_motor::set_step_distance(double step_distance)
{
    // The count has to be taken with the old distance. At 0.01 mm, position 1.0 and offset 0 it is
    // 100; at 0.02 mm the offset becomes 100 * 0.02 - 1.0 = 1.0, which again gives 100.
    int64_t steps = step_count();
    step_distance_ = step_distance;
    step_solver_set_stepcompress(solver_, step_queue_, step_distance_);
    position_offset_ = static_cast<double>(steps) * step_distance_ - commanded_position();
}

double DSP_motor::position_for(double x, double y, double z)
{
    return step_solver_calc_position_from_coord(solver_, x, y, z);
}

void DSP_motor::set_coordinate(double x, double y, double z)
{
    // Renaming the position moves no motor, so the offset absorbs the jump: at 500 steps of 0.01
    // mm, setting the position to 0 makes the offset 5.0.
    int64_t steps = step_count();
    step_solver_set_position(solver_, x, y, z);
    position_offset_ = static_cast<double>(steps) * step_distance_ - commanded_position();
}

double DSP_motor::commanded_position() const
{
    return step_solver_get_commanded_pos(solver_);
}

int64_t DSP_motor::step_count() const
{
    // std::round takes halves away from zero.
    return static_cast<int64_t>(std::round((commanded_position() + position_offset_) / step_distance_));
}

// Inverts step_count, apart from its rounding, and uses the present offset: a count from before an
// offset change converts to the new coordinates.
double DSP_motor::steps_to_position(int64_t steps) const
{
    return static_cast<double>(steps) * step_distance_ - position_offset_;
}

int64_t DSP_motor::mcu_position_at(double print_time) const
{
    return stepcompress_position_at_clock(step_queue_, mcu_->clock_at_print_time(print_time));
}

int64_t DSP_motor::mcu_position_at_clock(uint64_t clock) const
{
    return stepcompress_position_at_clock(step_queue_, clock);
}

double DSP_motor::past_position(double print_time) const
{
    return steps_to_position(mcu_position_at(print_time));
}

void DSP_motor::set_mcu_position(int64_t steps)
{
    position_offset_ = static_cast<double>(steps) * step_distance_ - commanded_position();
}

bool DSP_motor::moves_axis(char axis) const
{
    return step_solver_is_active_axis(solver_, axis) != 0;
}

int DSP_motor::make_steps(double flush_time)
{
    if (!pending_callbacks_.empty()) {
        double start = step_solver_check_active(solver_, flush_time);
        // A zero start means no motion was found up to flush_time, so the callbacks stay pending
        // for a later call.
        if (start != 0.0) {
            // A smoothing solver (pressure advance) steps lead_time before
            // the move starts: whoever waits for the motion, above all the
            // driver's enable, must be told that earlier time.
            double first_step = start - solver_->lead_time;
            std::vector<std::function<void(double)>> callbacks;
            // Emptying the list first makes each callback run once, and lets one register again
            // for the next motion without changing the list being walked.
            callbacks.swap(pending_callbacks_);
            for (const auto& callback : callbacks)
                callback(first_step);
        }
    }
    return step_solver_generate_steps(solver_, flush_time);
}

void DSP_motor::on_next_steps(std::function<void(double)> callback)
{
    pending_callbacks_.push_back(std::move(callback));
}

void DSP_motor::query_step_count(bool read_back)
{
    // The host's last step clock and the MCU's must both restart from 0, or the next intervals
    // would be counted from different clocks. The message uses the id found in emit_config.
    stepcompress_reset(step_queue_, 0);
    // The MCU's step clock goes back to 0 after the steps already queued.
    uint32_t reset[3] = {static_cast<uint32_t>(reset_msg_id_), static_cast<uint32_t>(oid_), 0};
    stepcompress_queue_message(step_queue_, reset, 3);
    if (!read_back)
        return;
    ParseResult reply = mcu_->link().send_and_wait("22 id=" + std::to_string(oid_), "75", nullptr, oid_);
    int64_t position = required_int_param(reply, "2", mcu_->get_name());
    // A reply of -800 on an inverted motor becomes 800. At 0.0125 mm a step that is 10 mm, from
    // which the commanded position is subtracted to get the offset.
    if (dir_invert_)
        position = -position;
    stepcompress_set_position(step_queue_, position);
    position_offset_ = static_cast<double>(position) * step_distance_ - commanded_position();
}

std::vector<step_history_entry> DSP_motor::step_history(int count, uint64_t start_clock, uint64_t end_clock) const
{
    std::vector<step_history_entry> records(count > 0 ? static_cast<size_t>(count) : 0);
    int copied = stepcompress_copy_history(step_queue_, records.data(), count, start_clock, end_clock);
    // Fewer records than asked for may come back, so the unused tail is cut off.
    records.resize(copied > 0 ? static_cast<size_t>(copied) : 0);
    return records;
}

int stepper_index(const std::string& name)
{
    if (name == "stepper_x")
        return 0;
    if (name == "stepper_y")
        return 1;
    if (name == "stepper_z")
        return 2;
    return -1;
}

std::string stepper_name(int index)
{
    static const char* const NAMES[] = {"stepper_x", "stepper_y", "stepper_z"};
    return index >= 0 && index < 3 ? NAMES[index] : "";
}

double move_time(double distance, double start_velocity, double accel)
{
    // Solves d = v*t + a*t*t/2 for its positive root. With d = 3, v = 2 and a = 2, lead is 1 and
    // the time is sqrt(1 + 3) - 1 = 1. The acceleration must not be zero.
    double lead = start_velocity / accel;
    return std::sqrt(lead * lead + 2.0 * distance / accel) - lead;
}
