// The host side of one stepper motor driven by an MCU: it configures the
// stepper on the MCU (step and direction pins, the step-queue message ids),
// owns its step queue (stepcompress), holds the step solver that turns the
// planned moves of its motion queue into step times, and keeps the relation
// between the commanded position (mm, or radians) and the MCU's step count:
//   step count = round((commanded position + offset) / step distance)
// with halves away from zero. After a homing or probing move it re-reads the
// step count from the MCU. All on the printer host thread.
#pragma once

#include "mcu/mcu_chip.h"
#include "mcu/objects/stepper_motor.h"
#include "steps/stepcompress.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class MCU;
struct step_solver;
struct trapezoid_queue;

class DSP_motor : public StepperMotor {
public:
    // The step pin's chip must be an MCU (else a ConfigError on the section's
    // step_pin); pins missing from the MCU's pin table count as pin 0.
    DSP_motor(const std::string& name, const PinParams& step_pin, const PinParams& dir_pin, double step_distance,
              bool units_in_radians);
    ~DSP_motor() override;
    DSP_motor(const DSP_motor&) = delete;
    DSP_motor& operator=(const DSP_motor&) = delete;

    // Configuration callback: phase 1 the "42" command and the step queue's
    // message ids, phase 4 the "25" reset.
    void emit_config(int phase);

    const std::string& get_name() const override { return name_; }
    MCU& get_mcu() const { return *mcu_; }
    int get_oid() const { return oid_; }
    double step_distance() const { return step_distance_; }
    bool uses_radians() const { return units_in_radians_; }
    bool dir_inverted() const { return dir_invert_ != 0; }
    stepcompress* step_queue() const { return step_queue_; }

    // A Cartesian solver for 'x', 'y' or 'z'; '+' and '-' a CoreXY one. The
    // MCU position is kept; a solver made here is freed by the motor.
    void attach_axis_solver(char axis);
    // The CoreXZ pair: '+' x + z, '-' x - z.
    void attach_corexz_solver(char sign);
    void attach_delta_solver(double arm_length_sq, double tower_x, double tower_y);
    // Attaches a solver of the caller's, keeping the MCU position; returns the
    // previous one (null when there was none). The motor's own solver stays
    // alive until the motor goes, so that a wrapping solver (input shaping)
    // may keep using it, and may be swapped back in.
    step_solver* swap_solver(step_solver* solver);
    // The solver in use (null before one is attached).
    step_solver* solver() const { return solver_; }
    // Lends the motor a solver of the caller's for a while, keeping its own
    // aside (not freed) until return_solver gives it back. The MCU position
    // is kept both ways.
    void lend_solver(step_solver* solver);
    void return_solver();
    trapezoid_queue* set_motion_queue(trapezoid_queue* queue);
    // The operations below need a solver.
    void set_step_distance(double step_distance);
    double position_for(double x, double y, double z);
    void set_coordinate(double x, double y, double z);
    double commanded_position() const override;
    int64_t step_count() const;
    double steps_to_position(int64_t steps) const;
    double past_position(double print_time) const;
    int64_t mcu_position_at(double print_time) const;
    // The step count the steps sent put the MCU at by that MCU clock.
    int64_t mcu_position_at_clock(uint64_t clock) const;
    void set_mcu_position(int64_t steps);
    bool moves_axis(char axis) const;
    // Steps up to the flush time; the solver's status (0 on success).
    int make_steps(double flush_time);
    // Run once with the start time of this motor's next planned move.
    void on_next_steps(std::function<void(double)> callback);
    // Re-synchronises the step queue after a stop and, when asked, reads the
    // position back from the MCU ("22"/"75"). A reply without its position is
    // an McuProtocolError.
    void query_step_count(bool read_back);
    std::vector<step_history_entry> step_history(int count, uint64_t start_clock, uint64_t end_clock) const;

private:
    void use_solver(step_solver* solver, bool owned);

    std::string name_;
    double step_distance_;
    bool units_in_radians_;
    MCU* mcu_;
    int oid_;
    int step_pin_;
    int step_invert_;
    int dir_pin_;
    int dir_invert_;
    stepcompress* step_queue_;
    int reset_msg_id_ = -1;
    step_solver* solver_ = nullptr;
    bool solver_owned_ = false;
    step_solver* lent_aside_ = nullptr;
    bool lent_aside_owned_ = false;
    // The motor's own solvers swapped out, freed with the motor.
    std::vector<step_solver*> swapped_own_;
    trapezoid_queue* motion_queue_ = nullptr;
    double position_offset_ = 0.0;
    std::vector<std::function<void(double)>> pending_callbacks_;
};

// "stepper_x", "stepper_y", "stepper_z" <-> 0, 1, 2 (-1 and "" otherwise).
int stepper_index(const std::string& name);
std::string stepper_name(int index);
// Time to travel d from velocity v at acceleration a.
double move_time(double distance, double start_velocity, double accel);
