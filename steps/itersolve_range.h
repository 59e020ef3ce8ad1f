// The step search over one piece, with the kind's position function inlined.
// Each solver kind instantiates it once and stores it as the solver's range
// function, so the search makes no indirect call per evaluation.
#pragma once

#include "steps/itersolve.h"
#include "steps/stepcompress.h"
#include "steps/trapq.h"

#include <cmath>
#include <cstdlib>

namespace itersolve_detail {

struct search_point {
    double time;
    double position;
};

template <typename Position>
int32_t gen_steps_range(step_solver* solver, trapezoid_move* move, double range_start, double range_end,
                        Position position)
{
    stepcompress* sc = solver->compressor;
    const double step_distance = solver->step_distance;
    const double half = step_distance * 0.5;
    double start = range_start - move->start_time;
    if (start < 0.0)
        start = 0.0;
    double end = range_end - move->start_time;
    if (end > move->duration)
        end = move->duration;

    int dir = stepcompress_step_dir(sc);
    double target = solver->commanded_position + (dir ? half : -half);
    double last = start;
    double low = start;
    double high = start + 0.0001;
    if (high > end)
        high = end;
    bool bracket = false;
    bool oscillation = false;
    bool reversal = false;
    search_point previous{start, solver->commanded_position};
    search_point current = previous;

    for (;;) {
        // Secant guess toward the target; bisection or a widening window
        // when it does not land inside the bracket.
        double cur_off = current.position - target;
        double prev_off = previous.position - target;
        double guess = (previous.time * cur_off - current.time * prev_off) / (cur_off - prev_off);
        if (!(guess > low && guess < high)) {
            if (bracket) {
                guess = (low + high) * 0.5;
                oscillation = false;
            } else {
                if (current.time >= end)
                    break;
                guess = high;
                high = 2.0 * high - last;
                if (high > end)
                    high = end;
            }
        }
        double x = position(solver, move, guess);
        bool step_due = std::fabs(x - target) <= 1e-9;
        if (!step_due) {
            double rel = dir ? x - target : target - x;
            bool replace_previous = false;
            if (rel > 0.0) {
                if (bracket && current.time <= low) {
                    if (oscillation)
                        replace_previous = true;
                    oscillation = true;
                }
                high = guess;
                bracket = true;
            } else if (rel < -(step_distance + 1e-8)) {
                // The motion turned back past the last step position.
                dir = !dir;
                target += dir ? step_distance : -step_distance;
                low = last;
                high = guess;
                bracket = true;
                reversal = true;
                oscillation = false;
            } else {
                low = guess;
            }
            previous = current;
            current = {guess, x};
            if (replace_previous)
                previous = current;
            if (!(bracket && high - low <= 1e-9)) {
                if (!reversal && rel >= -half) {
                    int32_t ret = stepcompress_commit(sc);
                    if (ret != 0)
                        return ret;
                }
                continue;
            }
        } else {
            previous = current;
            current = {guess, x};
        }
        // A step is due at guess.
        int32_t ret = stepcompress_append(sc, dir, move->start_time, guess);
        if (ret != 0)
            return ret;
        target += dir ? step_distance : -step_distance;
        double window = 1.5 * (guess - last);
        if (window < 1e-9)
            window = 1e-9;
        if (reversal && window > 0.0001)
            window = 0.0001;
        last = low = guess;
        high = guess + window;
        if (high > end)
            high = end;
        bracket = oscillation = reversal = false;
    }
    solver->commanded_position = dir ? target - half : target + half;
    if (solver->after_range_fn != nullptr)
        solver->after_range_fn(solver);
    return 0;
}

// The range function of a kind whose position is the inline `Position::at`.
template <typename Position>
int32_t range_with(step_solver* solver, trapezoid_move* move, double range_start, double range_end)
{
    return gen_steps_range(solver, move, range_start, range_end, Position::at);
}

// The position function of the same kind, for the operations outside the search.
template <typename Position>
double position_with(step_solver* solver, trapezoid_move* move, double t)
{
    return Position::at(solver, move, t);
}

// A zero-filled solver of the kind.
template <typename Position>
step_solver* alloc_solver(uint32_t axis_mask)
{
    auto* solver = static_cast<step_solver*>(std::calloc(1, sizeof(step_solver)));
    if (solver == nullptr)
        std::abort();
    solver->axis_mask = axis_mask;
    solver->position_fn = position_with<Position>;
    solver->range_fn = range_with<Position>;
    return solver;
}

}  // namespace itersolve_detail
