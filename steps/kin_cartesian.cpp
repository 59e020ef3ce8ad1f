// Cartesian and inverted-axis solvers: the stepper follows one coordinate.
#include "steps/itersolve_range.h"
#include "steps/step_solver_kinds.h"

namespace {

template <int Axis, int Sign>
struct AxisPosition {
    static double at(step_solver*, trapezoid_move* m, double t)
    {
        double d = trapezoid_move_get_distance(m, t);
        double p = Axis == 0 ? m->start_x + m->ratio_x * d
                             : (Axis == 1 ? m->start_y + m->ratio_y * d : m->start_z + m->ratio_z * d);
        return Sign * p;
    }
};

template <int Sign>
step_solver* axis_solver(char axis)
{
    using itersolve_detail::alloc_solver;
    switch (axis) {
    case 'x':
        return alloc_solver<AxisPosition<0, Sign>>(1);
    case 'y':
        return alloc_solver<AxisPosition<1, Sign>>(2);
    case 'z':
        return alloc_solver<AxisPosition<2, Sign>>(4);
    default:
        return nullptr;
    }
}

}  // namespace

step_solver* cartesian_solver_alloc(char axis)
{
    return axis_solver<1>(axis);
}

step_solver* inverted_axis_solver_alloc(char axis)
{
    return axis_solver<-1>(axis);
}
