// CoreXY and CoreXZ solvers: each belt moves with the sum or the difference
// of two coordinates.
#include "steps/itersolve_range.h"
#include "steps/step_solver_kinds.h"

namespace {

template <int Second, int Sign>
struct SumPosition {
    static double at(step_solver*, trapezoid_move* m, double t)
    {
        double d = trapezoid_move_get_distance(m, t);
        double x = m->start_x + m->ratio_x * d;
        double other = Second == 1 ? m->start_y + m->ratio_y * d : m->start_z + m->ratio_z * d;
        return x + Sign * other;
    }
};

template <int Second>
step_solver* sum_solver(char sign, uint32_t mask)
{
    using itersolve_detail::alloc_solver;
    if (sign == '+')
        return alloc_solver<SumPosition<Second, 1>>(mask);
    if (sign == '-')
        return alloc_solver<SumPosition<Second, -1>>(mask);
    return nullptr;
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
