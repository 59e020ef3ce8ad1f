// Step solvers: turn the pieces of a trapezoid move queue into the step times
// of one stepper. A solver knows its kinematics only through a position
// function (piece, time within it -> stepper position); it finds the times at
// which that position crosses the midpoints between step positions and hands
// each step with its direction to the stepper's compressor.
//
// Host thread only; no locking.
#pragma once

#include <cstdint>

struct stepcompress;
struct trapezoid_move;
struct trapezoid_queue;
struct step_solver;

using step_position_fn = double (*)(step_solver* solver, trapezoid_move* move, double t);
using step_after_range_fn = void (*)(step_solver* solver);
// Generates the steps of one piece over [range_start, range_end] (print
// times); each kind binds its position function into one of these, so the
// search calls the position inline.
using step_range_fn = int32_t (*)(step_solver* solver, trapezoid_move* move, double range_start, double range_end);

struct delta_solver_params {
    double arm_length_sq, tower_x, tower_y;
};
struct extruder_solver_params {
    double half_window, window_scale;
};
struct rotary_delta_solver_params {
    double cos_angle, sin_angle, pivot_offset, pivot_height, upper_arm_sq, lower_arm_sq;
};
struct winch_solver_params {
    double anchor_x, anchor_y, anchor_z;
};
struct axis_solver_params {
    int axis;  // 0, 1, 2 for x, y, z; for the sum kinds the second axis
};

struct step_solver {
    double step_distance;
    double commanded_position;  // position of the last step generated
    stepcompress* compressor;
    double flushed_until;    // print time up to which steps were generated
    double last_active_end;  // end of the last piece that moved the solver's axes
    trapezoid_queue* queue;
    uint32_t axis_mask;  // bit 0 x, bit 1 y, bit 2 z
    double lead_time;
    double trail_time;
    step_position_fn position_fn;
    step_after_range_fn after_range_fn;
    step_range_fn range_fn;
    union {
        axis_solver_params axis;
        delta_solver_params delta;
        extruder_solver_params extruder;
        rotary_delta_solver_params rotary_delta;
        winch_solver_params winch;
    } params;
    // A kind whose position is linear[0] x + linear[1] y + linear[2] z
    // (Cartesian, CoreXY, CoreXZ) says so, for the solvers that wrap it.
    int is_linear;
    double linear[3];
};

// Frees a solver of any kind (a plain record). Null is ignored.
void step_solver_free(step_solver* solver);

void step_solver_set_trapezoid_queue(step_solver* solver, trapezoid_queue* queue);
void step_solver_set_stepcompress(step_solver* solver, stepcompress* compressor, double step_distance);
// Generates every step up to flush_time; 0, or the compressor's status.
int32_t step_solver_generate_steps(step_solver* solver, double flush_time);
// Start time of the first piece after the last flush that moves the solver's
// axes; 0 when a piece that does not and ends at or after flush_time comes first.
double step_solver_check_active(step_solver* solver, double flush_time);
// 1 when the solver's position depends on axis 'x', 'y' or 'z'; else 0.
int step_solver_is_active_axis(const step_solver* solver, char axis);
// The stepper position of the machine standing at (x, y, z).
double step_solver_calc_position_from_coord(step_solver* solver, double x, double y, double z);
void step_solver_set_position(step_solver* solver, double x, double y, double z);
double step_solver_get_commanded_pos(const step_solver* solver);

// Steps of one piece over [range_start, range_end], with the solver's own
// position function (for kinds built outside this library).
int32_t step_solver_gen_steps_range(step_solver* solver, trapezoid_move* move, double range_start,
                                    double range_end);
