// The step search of the kinds whose stepper position is a fixed linear
// combination of the coordinates (Cartesian, inverted axis, CoreXY, CoreXZ):
// within one piece the position is a quadratic in time, so every step time
// is the root of a quadratic instead of a search. The steps are those the
// search finds: at each midpoint between step positions, in the direction
// of motion, with the held-back step confirmed once the motion reaches the
// new step position.
#pragma once

#include "steps/itersolve.h"
#include "steps/stepcompress.h"
#include "steps/trapq.h"

#include <cmath>

namespace itersolve_detail {

// The time in [a, b] at which s0 + k1 u + k2 u^2 (u = t - origin) reaches
// `target`, on a stretch where it is monotonic; a target a rounding error
// beyond the stretch gives its end.
inline double quadratic_crossing(double s0, double k1, double k2, double origin, double target, double a, double b)
{
    double u;
    const double c = s0 - target;
    if (k2 == 0.0) {
        u = -c / k1;
    } else {
        double disc = k1 * k1 - 4.0 * k2 * c;
        if (disc < 0.0)
            disc = 0.0;
        // The form without cancellation, then the root of the stretch.
        const double q = -0.5 * (k1 + std::copysign(std::sqrt(disc), k1));
        const double r1 = q / k2;
        const double r2 = q != 0.0 ? c / q : r1;
        const double mid = 0.5 * (a + b) - origin;
        u = std::fabs(r1 - mid) <= std::fabs(r2 - mid) ? r1 : r2;
    }
    double t = origin + u;
    if (!(t >= a))
        t = a;
    if (t > b)
        t = b;
    return t;
}

// The steps while the position s0 + k1 u + k2 u^2 (u = t - origin, t the
// time into the piece that starts at piece_start) runs over [a, b]: at each
// midpoint between step positions, from *commanded on.
inline int32_t quadratic_steps(stepcompress* sc, double step, double piece_start, double s0, double k1, double k2,
                               double origin, double a, double b, double* commanded)
{
    const double half = step * 0.5;
    // One or two monotonic stretches: the motion may turn back once.
    double cuts[3] = {a, b, b};
    int stretches = 1;
    if (k2 != 0.0) {
        const double turn = origin - k1 / (2.0 * k2);
        if (turn > a && turn < b) {
            cuts[1] = turn;
            stretches = 2;
        }
    }
    double c = *commanded;
    for (int i = 0; i < stretches; ++i) {
        const double ua = cuts[i] - origin;
        const double ub = cuts[i + 1] - origin;
        const double pa = s0 + (k1 + k2 * ua) * ua;
        const double pb = s0 + (k1 + k2 * ub) * ub;
        if (pb == pa)
            continue;
        const int dir = pb > pa ? 1 : 0;
        bool stepped = false;
        for (;;) {
            const double target = dir ? c + half : c - half;
            if (dir ? target > pb + 1e-9 : target < pb - 1e-9)
                break;
            const double t = quadratic_crossing(s0, k1, k2, origin, target, cuts[i], cuts[i + 1]);
            int32_t ret = stepcompress_append(sc, dir, piece_start, t);
            if (ret != 0) {
                *commanded = c;
                return ret;
            }
            c += dir ? step : -step;
            stepped = true;
        }
        // The motion went on to the new step position: the step stands.
        if (stepped && (dir ? pb >= c : pb <= c)) {
            int32_t ret = stepcompress_commit(sc);
            if (ret != 0) {
                *commanded = c;
                return ret;
            }
        }
    }
    *commanded = c;
    return 0;
}

// Steps of one piece over [range_start, range_end] for a stepper at
// `Coefficients::of(solver, move)`: position s0 + k1 t + k2 t^2 at time t
// into the piece.
template <typename Coefficients>
int32_t linear_range(step_solver* solver, trapezoid_move* move, double range_start, double range_end)
{
    double start = range_start - move->start_time;
    if (start < 0.0)
        start = 0.0;
    double end = range_end - move->start_time;
    if (end > move->duration)
        end = move->duration;
    double commanded = solver->commanded_position;
    if (start < end) {
        double s0, k1, k2;
        Coefficients::of(solver, move, &s0, &k1, &k2);
        int32_t ret = quadratic_steps(solver->compressor, solver->step_distance, move->start_time, s0, k1, k2, 0.0,
                                      start, end, &commanded);
        if (ret != 0)
            return ret;
    }
    solver->commanded_position = commanded;
    if (solver->after_range_fn != nullptr)
        solver->after_range_fn(solver);
    return 0;
}

}  // namespace itersolve_detail
