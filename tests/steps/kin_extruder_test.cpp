/*
 * Checks the extruder solver's positions against values worked out without it. Unsmoothed, the
 * position must be plain start plus distance; smoothed, it must match a weighted average
 * integrated numerically from the queue's pieces, pressure advance included. A last test runs the
 * whole step generation and compares the net step count with the extruded length. The numeric
 * reference reads the tail sentinel, so the queue's sentinels must be brought up to date before it
 * is used.
 */
#include "steps/itersolve.h"
#include "steps/step_solver_kinds.h"
#include "tests/steps/step_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Pressure-advanced position of the piece that covers print time tau.
double advanced_position(trapezoid_queue* q, double tau)
{
    trapezoid_move* m = q->first->links.next;
    // A piece ends just before its end time, so a time on a joint belongs to the next piece. Past
    // the last piece the tail sentinel is read.
    while (m->links.next != q->last && tau >= m->start_time + m->duration)
        m = m->links.next;
    if (tau >= m->start_time + m->duration)
        m = q->last;
    double s = tau - m->start_time;
    double V = m->start_velocity;
    double H = m->half_acceleration;
    return m->start_x + V * s + H * s * s + m->ratio_y * (V + 2.0 * H * s);
}

// The triangular-weighted average of P over [centre - h, centre + h], by
// Simpson's rule on many slices between the piece boundaries and the centre.
double numeric_average(trapezoid_queue* q, double centre, double h)
{
    // The weight bends at the centre and the position may jump at a joint. Between these cuts the
    // integrand is a quadratic times a line, a cubic, which Simpson's rule integrates exactly but
    // for rounding.
    std::vector<double> cuts{centre - h, centre, centre + h};
    for (trapezoid_move* m = q->first->links.next; m != q->last; m = m->links.next) {
        for (double b : {m->start_time, m->start_time + m->duration})
            if (b > centre - h && b < centre + h)
                cuts.push_back(b);
    }
    std::sort(cuts.begin(), cuts.end());
    double sum = 0;
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
        const int slices = 64;
        double a = cuts[i];
        double step = (cuts[i + 1] - a) / slices;
        // The ends are drawn in by a hair for the lookup, or the right end would read the next
        // piece, whose advance can differ.
        auto f = [&](double tau) {
            // Inside the slice the piece is the one covering its midpoint.
            double mid = a + step * slices * 0.5;
            double p = advanced_position(q, tau == cuts[i] || tau == cuts[i + 1] ? mid + (tau - mid) * (1 - 1e-12)
                                                                               : tau);
            return p * (h - std::fabs(tau - centre)) / (h * h);
        };
        for (int k = 0; k < slices; ++k) {
            double x0 = a + k * step;
            sum += step / 6.0 * (f(x0) + 4.0 * f(x0 + step / 2) + f(x0 + step));
        }
    }
    return sum;
}

TEST(ExtruderSolver, WithoutSmoothingThePositionIsStartPlusDistance)
{
    for (double pa : {0.0, 0.05}) {
        step_solver* s = extruder_solver_alloc();
        extruder_set_smooth_time(s, 0.0);
        trapezoid_move m{};
        m.start_x = 2.0;
        m.start_velocity = 5.0;
        m.half_acceleration = 100.0;
        m.ratio_x = 1.0;
        m.ratio_y = pa;
        m.duration = 0.1;
        // 2.0 + (5.0 + 5.0) * 0.05 = 2.5 for both values of `pa`: without smoothing the advance
        // has no effect.
        EXPECT_DOUBLE_EQ(s->position_fn(s, &m, 0.05), 2.0 + (5.0 + 100.0 * 0.05) * 0.05);
        step_solver_free(s);
    }
}

TEST(ExtruderSolver, SmoothedPositionEqualsTheNumericWeightedAverage)
{
    trapezoid_queue* q = trapezoid_queue_alloc();
    // Extrusion with pressure advance, a retract without it, and a pause.
    trapezoid_queue_append(q, 1.0, 0.02, 0.05, 0.02, 0.0, 0, 0, 1, 0.04, 0, 0, 4.0, 200.0);
    trapezoid_queue_append(q, 1.09, 0.01, 0.0, 0.01, 0.28, 0, 0, 1, 0.0, 0, 0, -3.0, 300.0);
    trapezoid_queue_append(q, 1.2, 0.005, 0.03, 0.005, 0.25, 0, 0, 1, 0.04, 0, 0, 2.0, 400.0);
    trapezoid_queue_check_sentinels(q);
    // Half of 0.04 is longer than the short ramps, so those windows span several pieces; 0.01
    // keeps them more local.
    for (double smooth : {0.04, 0.01}) {
        step_solver* s = extruder_solver_alloc();
        extruder_set_smooth_time(s, smooth);
        const double h = smooth / 2;
        for (trapezoid_move* m = q->first->links.next; m != q->last; m = m->links.next) {
            for (double f : {0.0, 0.3, 0.77, 0.999}) {
                double t = m->duration * f;
                double centre = m->start_time + t;
                EXPECT_NEAR(s->position_fn(s, m, t), numeric_average(q, centre, h), 1e-9)
                    << "smooth " << smooth << " at " << centre;
            }
        }
        step_solver_free(s);
    }
    trapezoid_queue_free(q);
}

TEST(ExtruderSolver, SmoothedStepsEndAtTheExtrudedLength)
{
    StepPipeline p(extruder_solver_alloc(), 0.002);
    extruder_set_smooth_time(p.solver, 0.04);
    trapezoid_queue_append(p.queue, 1.0, 0.02, 0.2, 0.02, 0.0, 0, 0, 1, 0.05, 0, 0, 5.0, 250.0);
    // Stops inside the move, which lasts until 1.24, so the second call must carry on without
    // losing or repeating a step.
    ASSERT_EQ(p.generate(1.1), 0);
    ASSERT_EQ(p.generate(2.0), 0);
    // 5 mm/s for 0.22 s of cruise-equivalent: 1.1 mm, 550 steps, all forward
    // once the advance has been taken back.
    EXPECT_EQ(p.position(), 550);
    EXPECT_NEAR(step_solver_get_commanded_pos(p.solver), 1.1, 0.002);
}

}  // namespace
