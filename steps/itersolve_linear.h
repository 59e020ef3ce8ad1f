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

// The time in [a, b] at which s0 + k1 t + k2 t^2 reaches `target`, on a
// stretch where it is monotonic; a target a rounding error beyond the
// stretch gives its end.
inline double quadratic_crossing(double s0, double k1, double k2, double target, double a, double b)
{
    double t;
    const double c = s0 - target;
    if (k2 == 0.0) {
        t = -c / k1;
    } else {
        double disc = k1 * k1 - 4.0 * k2 * c;
        if (disc < 0.0)
            disc = 0.0;
        // The form without cancellation, then the root of the stretch.
        const double q = -0.5 * (k1 + std::copysign(std::sqrt(disc), k1));
        const double r1 = q / k2;
        const double r2 = q != 0.0 ? c / q : r1;
        const double mid = 0.5 * (a + b);
        t = std::fabs(r1 - mid) <= std::fabs(r2 - mid) ? r1 : r2;
    }
    if (!(t >= a))
        t = a;
    if (t > b)
        t = b;
    return t;
}

// Steps of one piece over [range_start, range_end] for a stepper at
// `Coefficients::of(solver, move)`: position s0 + k1 t + k2 t^2 at time t
// into the piece.
template <typename Coefficients>
int32_t linear_range(step_solver* solver, trapezoid_move* move, double range_start, double range_end)
{
    stepcompress* sc = solver->compressor;
    const double step = solver->step_distance;
    const double half = step * 0.5;
    double start = range_start - move->start_time;
    if (start < 0.0)
        start = 0.0;
    double end = range_end - move->start_time;
    if (end > move->duration)
        end = move->duration;
    double s0, k1, k2;
    Coefficients::of(solver, move, &s0, &k1, &k2);
    double commanded = solver->commanded_position;
    // One or two monotonic stretches: the motion may turn back once.
    double cuts[3] = {start, end, end};
    int stretches = 1;
    if (k2 != 0.0) {
        const double turn = -k1 / (2.0 * k2);
        if (turn > start && turn < end) {
            cuts[1] = turn;
            stretches = 2;
        }
    }
    for (int i = 0; i < stretches && start < end; ++i) {
        const double a = cuts[i];
        const double b = cuts[i + 1];
        const double pa = s0 + (k1 + k2 * a) * a;
        const double pb = s0 + (k1 + k2 * b) * b;
        const int dir = pb > pa ? 1 : 0;
        if (pb == pa)
            continue;
        bool stepped = false;
        for (;;) {
            const double target = dir ? commanded + half : commanded - half;
            if (dir ? target > pb + 1e-9 : target < pb - 1e-9)
                break;
            const double t = quadratic_crossing(s0, k1, k2, target, a, b);
            int32_t ret = stepcompress_append(sc, dir, move->start_time, t);
            if (ret != 0)
                return ret;
            commanded += dir ? step : -step;
            stepped = true;
        }
        // The motion went on to the new step position: the step stands.
        if (stepped && (dir ? pb >= commanded : pb <= commanded)) {
            int32_t ret = stepcompress_commit(sc);
            if (ret != 0)
                return ret;
        }
    }
    solver->commanded_position = commanded;
    if (solver->after_range_fn != nullptr)
        solver->after_range_fn(solver);
    return 0;
}

}  // namespace itersolve_detail
