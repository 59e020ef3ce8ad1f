// Input shaping of the X and Y axes as a step solver that wraps a stepper's
// own solver. Asked for the stepper position at time t, the wrapper forms the
// shaped coordinate, a weighted sum of the commanded coordinate at a few
// times around t (the shaper's pulses), and lets the inner solver turn that
// coordinate into the stepper position. X and Y have trains of their own.
//
// Plain records and free functions like the solvers it wraps; host thread
// only, no locking, nothing allocated per evaluation.
#pragma once

#include "steps/itersolve.h"
#include "steps/trapq.h"

constexpr int SHAPER_MAX_PULSES = 5;
// Shaper type indexes; anything above the last (taken as unsigned) shapes nothing.
enum shaper_type_index : int {
    SHAPER_ZV = 0,
    SHAPER_ZVD = 1,
    SHAPER_MZV = 2,
    SHAPER_EI = 3,
    SHAPER_2HUMP_EI = 4,
    SHAPER_3HUMP_EI = 5,
};
constexpr int SHAPER_TYPE_COUNT = 6;

struct shaper_pulse {
    double time;  // s, relative to the evaluated time
    double amplitude;
};

// One axis' pulse train: after shaper_kin_set_params in increasing time,
// amplitudes summing to 1 and centred (amplitude-weighted mean time 0).
// A count of 0 leaves the axis unshaped.
struct shaper_pulses {
    int count;
    shaper_pulse pulses[SHAPER_MAX_PULSES];
};

// The wrapper. The embedded solver comes first, so that a shaper_kin is
// handed to the stepper as its solver.
struct shaper_kin {
    step_solver solver;
    step_solver* inner;  // the stepper's own solver; not owned
    // A piece that stands still for 1000 s: the inner solver evaluates the
    // shaped coordinate as this piece's start, 500 s into it.
    trapezoid_move dummy_move;
    shaper_pulses pulses_x;
    shaper_pulses pulses_y;
};

// A zero-filled wrapper whose dummy move lasts 1000 s; freed with
// step_solver_free (it owns nothing else).
shaper_kin* shaper_kin_alloc();
// Wraps `inner`: X only gets the X callback, Y only the Y one, any other mix
// with X or Y the X-and-Y one; the axis bits are copied. -1, changing
// nothing, for a solver that depends on neither X nor Y.
int shaper_kin_bind(shaper_kin* sk, step_solver* inner);
// Builds both trains and the generation windows (lead and trail times).
// A type above the last, a frequency not above 0 or a damping ratio without
// a finite train (not within -1 < ratio < 1) leaves that axis unshaped.
int shaper_kin_set_params(shaper_kin* sk, int type_x, int type_y, double freq_x, double freq_y, double damping_x,
                          double damping_y);
// How far, in seconds, the train of that shaper reaches before or after the
// evaluated time (the larger side); 0 where the axis would be unshaped.
double shaper_kin_calc_window(int type, double freq, double damping);
// True when the damping ratio gives a finite pulse train.
bool shaper_damping_has_train(double damping);

// Position callbacks of the wrapper (signature of step_position_fn).
double shaper_kin_calc_x(step_solver* solver, trapezoid_move* move, double t);
double shaper_kin_calc_y(step_solver* solver, trapezoid_move* move, double t);
double shaper_kin_calc_xy(step_solver* solver, trapezoid_move* move, double t);

// Pulse generators, one per type index, from (frequency Hz, damping ratio);
// times in seconds with the last pulse at 0, amplitudes normalised to sum 1.
using shaper_pulses_fn = void (*)(shaper_pulses* sp, double freq, double damping);
void shaper_pulses_zv(shaper_pulses* sp, double freq, double damping);
void shaper_pulses_zvd(shaper_pulses* sp, double freq, double damping);
void shaper_pulses_mzv(shaper_pulses* sp, double freq, double damping);
void shaper_pulses_ei(shaper_pulses* sp, double freq, double damping);
void shaper_pulses_2hump_ei(shaper_pulses* sp, double freq, double damping);
void shaper_pulses_3hump_ei(shaper_pulses* sp, double freq, double damping);
extern const shaper_pulses_fn SHAPER_PULSE_GENERATORS[SHAPER_TYPE_COUNT];
