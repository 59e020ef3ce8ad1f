#include "steps/itersolve.h"
#include "steps/step_solver_kinds.h"
#include "tests/steps/step_pipeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

// Time at which a move from rest with acceleration a covers distance d.
double time_at(double d, double a)
{
    return std::sqrt(2.0 * d / a);
}

TEST(StepSolver, TenMillimetresAtEightHundredStepsPerMillimetreMakeExactly800Steps)
{
    StepPipeline p(cartesian_solver_alloc('x'), 0.0125);
    // 10 mm at up to 100 mm/s with 1000 mm/s^2: 0.1 s up, 0 s cruise, 0.1 s down.
    trapezoid_queue_append(p.queue, 1.0, 0.1, 0.0, 0.1, 0, 0, 0, 1, 0, 0, 0, 100, 1000);
    ASSERT_EQ(p.generate(1.5), 0);
    EXPECT_EQ(p.replay.steps.size(), 800u);
    EXPECT_EQ(p.position(), 800);
    EXPECT_NEAR(step_solver_get_commanded_pos(p.solver), 10.0, 1e-9);
    // Step k is due where the position passes (k - 0.5) steps.
    std::vector<double> t = p.signed_times();
    EXPECT_NEAR(t[0], 1.0 + time_at(0.00625, 1000), 2e-9);
    EXPECT_NEAR(t[99], 1.0 + time_at(0.0125 * 99.5, 1000), 2e-9);
}

TEST(StepSolver, OneStepDistanceFromRestIsOneStepAtTheHalfStepPoint)
{
    StepPipeline p(cartesian_solver_alloc('y'), 0.01);
    // 0.01 mm in 0.01 s: 400 mm/s^2 up to 2 mm/s and down again.
    trapezoid_queue_append(p.queue, 2.0, 0.005, 0.0, 0.005, 0, 0, 0, 0, 1, 0, 0, 2, 400);
    ASSERT_EQ(p.generate(3.0), 0);
    ASSERT_EQ(p.replay.steps.size(), 1u);
    EXPECT_NEAR(p.signed_times()[0], 2.005, 2e-9);
}

TEST(StepSolver, AMotionThatTurnsBackStepsBackAtTheHalfStepPoint)
{
    struct Case {
        double overshoot;  // mm beyond the 1 mm move before it turns back
        size_t back_steps;
    };
    for (Case k : {Case{0.23, 2}, Case{0.04, 0}}) {
        StepPipeline p(cartesian_solver_alloc('x'), 0.1);
        // Forward 1 mm + overshoot, then back by the overshoot, each a full stop.
        double a = 1000;
        double up = 1.0 + k.overshoot;
        double tu = std::sqrt(up / a);
        trapezoid_queue_append(p.queue, 1.0, tu, 0.0, tu, 0, 0, 0, 1, 0, 0, 0, a * tu, a);
        double tb = std::sqrt(k.overshoot / a);
        trapezoid_queue_append(p.queue, 1.0 + 2 * tu + 0.01, tb, 0.0, tb, up, 0, 0, -1, 0, 0, 0, a * tb, a);
        ASSERT_EQ(p.generate(2.0), 0);
        std::vector<double> t = p.signed_times();
        size_t back = static_cast<size_t>(std::count_if(t.begin(), t.end(), [](double v) { return v < 0; }));
        EXPECT_EQ(back, k.back_steps) << k.overshoot;
        EXPECT_EQ(p.position(), static_cast<int64_t>(std::lround(up / 0.1)) - static_cast<int64_t>(k.back_steps));
        if (k.back_steps > 0) {
            // The first step back comes where the position falls back to the
            // half-step point below the last step position (12 steps: 1.2 mm).
            ASSERT_EQ(p.replay.steps.size(), 14u);
            double back_start = 1.0 + 2 * tu + 0.01;
            double distance = up - 1.15;
            double expected = distance <= k.overshoot / 2 ? back_start + time_at(distance, a)
                                                          : back_start + 2 * tb - time_at(k.overshoot - distance, a);
            EXPECT_NEAR(-t[t.size() - k.back_steps], expected, 2e-9);
        }
    }
}

TEST(StepSolver, AStepperWhoseAxesDoNotMoveCallsNoPositionFunction)
{
    static int calls = 0;
    calls = 0;
    step_solver* s = cartesian_solver_alloc('z');
    s->range_fn = nullptr;  // through the plain position function, counted
    s->position_fn = [](step_solver*, trapezoid_move*, double) {
        ++calls;
        return 0.0;
    };
    StepPipeline p(s, 0.01);
    trapezoid_queue_append(p.queue, 1.0, 0.1, 0.1, 0.1, 0, 0, 0, 0.6, 0.8, 0, 0, 10, 100);
    ASSERT_EQ(p.generate(2.0), 0);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(p.replay.steps.empty());
    EXPECT_EQ(step_solver_check_active(p.solver, 5.0), 0.0);
}

TEST(StepSolver, LeadTimeGeneratesStepsInIdlePiecesBeforeTheMotion)
{
    StepPipeline p(extruder_solver_alloc(), 0.001);
    extruder_set_smooth_time(p.solver, 0.04);  // 0.02 s lead
    // The queue puts a standstill from 9.0 s before the move at 10.0 s.
    trapezoid_queue_append(p.queue, 10.0, 0.0, 0.5, 0.0, 0, 0, 0, 1, 0, 0, 0, 10, 0);
    ASSERT_EQ(p.generate(9.97), 0);
    EXPECT_TRUE(p.replay.steps.empty());
    EXPECT_EQ(step_solver_check_active(p.solver, 11.0), 10.0);
    ASSERT_EQ(p.generate(11.0), 0);
    ASSERT_FALSE(p.replay.steps.empty());
    double first = p.signed_times()[0];
    EXPECT_GE(first, 9.98);
    EXPECT_LT(first, 10.0) << "smoothing starts the extruder before its move";
    EXPECT_EQ(p.position(), 5000);
}

TEST(StepSolver, ActiveAxesFollowTheMask)
{
    struct Case {
        step_solver* solver;
        const char* active;
    };
    const Case cases[] = {
        {cartesian_solver_alloc('x'), "x"}, {cartesian_solver_alloc('z'), "z"}, {corexy_solver_alloc('-'), "xy"},
        {corexz_solver_alloc('+'), "xz"},   {delta_solver_alloc(1, 0, 0), "xyz"}, {extruder_solver_alloc(), "x"},
    };
    for (const Case& k : cases) {
        for (char axis : {'x', 'y', 'z', 'w', '{', 'a'}) {
            int expected = std::string(k.active).find(axis) != std::string::npos ? 1 : 0;
            EXPECT_EQ(step_solver_is_active_axis(k.solver, axis), expected) << k.active << " " << axis;
        }
        step_solver_free(k.solver);
    }
}

TEST(StepSolver, AllocatorsRefuseLettersTheyDoNotTake)
{
    EXPECT_EQ(cartesian_solver_alloc('e'), nullptr);
    EXPECT_EQ(inverted_axis_solver_alloc('+'), nullptr);
    EXPECT_EQ(corexy_solver_alloc('x'), nullptr);
    EXPECT_EQ(corexz_solver_alloc('*'), nullptr);
    EXPECT_EQ(polar_solver_alloc('z'), nullptr);
}

TEST(StepSolver, PositionFromCoordinatesPerKind)
{
    struct Case {
        step_solver* solver;
        double expected;
    };
    const double x = 3, y = 4, z = 5;
    const Case cases[] = {
        {cartesian_solver_alloc('y'), 4},
        {inverted_axis_solver_alloc('z'), -5},
        {corexy_solver_alloc('+'), 7},
        {corexy_solver_alloc('-'), -1},
        {corexz_solver_alloc('-'), -2},
        {delta_solver_alloc(250.0 * 250.0, x, y), 250.0 + z},  // at the tower's own x and y
        {delta_solver_alloc(100.0, 3, 0), std::sqrt(100.0 - 16.0) + 5},
        {polar_solver_alloc('r'), 5},
        {polar_solver_alloc('a'), std::atan2(4.0, 3.0)},
        {winch_solver_alloc(0, 0, 0), std::sqrt(50.0)},
        {extruder_solver_alloc(), 3},
    };
    for (const Case& k : cases) {
        EXPECT_NEAR(step_solver_calc_position_from_coord(k.solver, x, y, z), k.expected, 1e-12);
        step_solver_set_position(k.solver, x, y, z);
        EXPECT_NEAR(step_solver_get_commanded_pos(k.solver), k.expected, 1e-12);
        step_solver_free(k.solver);
    }
    step_solver* smoothed = extruder_solver_alloc();
    extruder_set_smooth_time(smoothed, 0.04);
    EXPECT_NEAR(step_solver_calc_position_from_coord(smoothed, x, y, z), 3.0, 1e-12);
    step_solver_free(smoothed);
}

TEST(StepSolver, RotaryDeltaArmAngleLeavesTheLowerArmItsLength)
{
    // Pivot 3 out at height 10, tower at 90 degrees: the elbow at the arm angle
    // lies one lower arm length from the effector.
    const double upper = 5.0, lower = 12.0;
    step_solver* s = rotary_delta_solver_alloc(3.0, 10.0, M_PI / 2, upper, lower);
    for (double z : {-1.0, 0.0, 2.0}) {
        const double x = 1.0, y = 6.0;
        double angle = step_solver_calc_position_from_coord(s, x, y, z);
        double xr = y - 3.0;  // along the tower's direction, from the pivot
        double yr = -x;
        double zr = z - 10.0;
        double ex = upper * std::cos(angle);
        double ez = upper * std::sin(angle);
        double length = std::sqrt((xr - ex) * (xr - ex) + yr * yr + (zr - ez) * (zr - ez));
        EXPECT_NEAR(length, lower, 1e-9) << z;
    }
    step_solver_free(s);
}

TEST(StepSolver, ThePolarAngleStaysWithinHalfATurnOfTheLastStep)
{
    StepPipeline p(polar_solver_alloc('a'), 2 * M_PI / 3200);
    step_solver_set_position(p.solver, -1, 0.001, 0);  // just below pi
    EXPECT_NEAR(step_solver_get_commanded_pos(p.solver), M_PI, 1e-2);
    // Across the -x axis: the angle goes on past pi instead of jumping back.
    trapezoid_queue_append(p.queue, 1.0, 0.0, 0.1, 0.0, -1, 0.001, 0, 0, -1, 0, 0, 0.02, 0);
    ASSERT_EQ(p.generate(2.0), 0);
    std::vector<double> t = p.signed_times();
    ASSERT_FALSE(t.empty());
    EXPECT_TRUE(std::all_of(t.begin(), t.end(), [](double v) { return v > 0; })) << "all forward";
    EXPECT_LT(p.replay.steps.size(), 20u);
    double pos = step_solver_get_commanded_pos(p.solver);
    EXPECT_GE(pos, -M_PI);
    EXPECT_LE(pos, M_PI);
}

}  // namespace
