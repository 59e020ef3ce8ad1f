// The kinds of step solver. Each allocator returns a zero-filled solver that
// its caller owns (step_solver_free), or null for a letter it does not take.
#pragma once

struct step_solver;

step_solver* cartesian_solver_alloc(char axis);      // 'x', 'y', 'z'
step_solver* inverted_axis_solver_alloc(char axis);  // 'x', 'y', 'z': the negated coordinate
step_solver* corexy_solver_alloc(char sign);         // '+' x + y, '-' x - y
step_solver* corexz_solver_alloc(char sign);         // '+' x + z, '-' x - z
step_solver* delta_solver_alloc(double arm_length_sq, double tower_x, double tower_y);
step_solver* polar_solver_alloc(char kind);  // 'r' radius, 'a' angle
step_solver* rotary_delta_solver_alloc(double pivot_offset, double pivot_height, double tower_angle,
                                       double upper_arm, double lower_arm);
step_solver* winch_solver_alloc(double anchor_x, double anchor_y, double anchor_z);

// The extruder: its pieces carry the extruder position in start_x and the
// pressure-advance factor in ratio_y; the position is smoothed over a window.
step_solver* extruder_solver_alloc();
// Sets the smoothing window (half of it before and after each time) and the
// lead and trail times that go with it.
void extruder_set_smooth_time(step_solver* solver, double smooth_time);
