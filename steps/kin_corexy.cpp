// CoreXY and CoreXZ solvers: each belt moves with the sum or the difference
// of two coordinates.
#include "steps/itersolve_linear.h"
#include "steps/itersolve_range.h"
#include "steps/step_solver_kinds.h"

namespace {

// Builds solvers whose stepper position is x plus or minus one other coordinate. The allocators
// fix that coordinate and the axis mask; sum_solver then picks the SumPosition instance for the
// run-time sign. That type gives the position at one time or as coefficients over a whole move.
template <int Second, int Sign>
struct SumPosition {
    static double at(step_solver*, trapezoid_move* m, double t)
    {
        double d = trapezoid_move_get_distance(m, t);
        double x = m->start_x + m->ratio_x * d;
        double other = Second == 1 ? m->start_y + m->ratio_y * d : m->start_z + m->ratio_z * d;
        return x + Sign * other;
    }
    // The same position as s0 + k1 t + k2 t^2.
    static void of(step_solver*, trapezoid_move* m, double* s0, double* k1, double* k2)
    {
        const double start_other = Second == 1 ? m->start_y : m->start_z;
        const double ratio_other = Second == 1 ? m->ratio_y : m->ratio_z;
        // Both axes share one distance along the move, so their ratios combine first: with '-' and
        // equal ratios this is 0 and the position stays constant.
        const double ratio = m->ratio_x + Sign * ratio_other;
        *s0 = m->start_x + Sign * start_other;
        *k1 = ratio * m->start_velocity;
        *k2 = ratio * m->half_acceleration;
    }
};

template <int Second>
step_solver* sum_solver(char sign, uint32_t mask)
{
    using itersolve_detail::alloc_solver;
    step_solver* solver = nullptr;
    if (sign == '+') {
        solver = alloc_solver<SumPosition<Second, 1>>(mask);
        solver->range_fn = itersolve_detail::linear_range<SumPosition<Second, 1>>;
    } else if (sign == '-') {
        solver = alloc_solver<SumPosition<Second, -1>>(mask);
        solver->range_fn = itersolve_detail::linear_range<SumPosition<Second, -1>>;
    }
    // Any sign other than '+' or '-' falls through to a null return.
    if (solver != nullptr) {
        solver->is_linear = 1;
        solver->linear[0] = 1.0;
        // Index 1 is y, 2 is z. These must agree with SumPosition, as the shaper weights its
        // pulses by them.
        solver->linear[Second] = sign == '+' ? 1.0 : -1.0;
    }
    return solver;
}

}  // namespace

step_solver* corexy_solver_alloc(char sign)
{
    return sum_solver<1>(sign, 3);
}

step_solver* corexz_solver_alloc(char sign)
{
    return sum_solver<2>(sign, 5);
}
