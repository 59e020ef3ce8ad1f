// Cartesian and inverted-axis solvers: the stepper follows one coordinate.
#include "steps/itersolve_linear.h"
#include "steps/itersolve_range.h"
#include "steps/step_solver_kinds.h"

namespace {

// Position of one axis (0 to 2), with Sign 1 or -1. `at` serves single position queries and `of`
// the step times, so the two must agree or steps drift from the reported position.
template <int Axis, int Sign>
struct AxisPosition {
    static constexpr int AXIS = Axis;
    static constexpr double SIGN = Sign;
    static double at(step_solver*, trapezoid_move* m, double t)
    {
        double d = trapezoid_move_get_distance(m, t);
        double p = Axis == 0 ? m->start_x + m->ratio_x * d
                             : (Axis == 1 ? m->start_y + m->ratio_y * d : m->start_z + m->ratio_z * d);
        return Sign * p;
    }
    // The same position as s0 + k1 t + k2 t^2.
    static void of(step_solver*, trapezoid_move* m, double* s0, double* k1, double* k2)
    {
        const double start = Axis == 0 ? m->start_x : (Axis == 1 ? m->start_y : m->start_z);
        // The sign goes into the ratio, so k1 and k2 both carry it: Sign -1, ratio 1, velocity 5
        // and half acceleration 2 give k1 = -5 and k2 = -2.
        const double ratio = Sign * (Axis == 0 ? m->ratio_x : (Axis == 1 ? m->ratio_y : m->ratio_z));
        *s0 = Sign * start;
        *k1 = ratio * m->start_velocity;
        *k2 = ratio * m->half_acceleration;
    }
};

// A solver of the kind whose step times come in closed form.
template <typename Position>
step_solver* linear_solver(uint32_t axis_mask)
{
    step_solver* solver = itersolve_detail::alloc_solver<Position>(axis_mask);
    // Replaces the iterative search set by alloc_solver; position_fn stays for queries outside
    // step generation.
    solver->range_fn = itersolve_detail::linear_range<Position>;
    solver->is_linear = 1;
    // The other two entries stay zero from the allocation; inverted y gives {0, -1, 0}.
    solver->linear[Position::AXIS] = Position::SIGN;
    return solver;
}

// The mask bit must match the axis index (1, 2, 4 for 0, 1, 2), or moves of that axis would be
// skipped as idle. Any other letter yields null with nothing allocated.
template <int Sign>
step_solver* axis_solver(char axis)
{
    switch (axis) {
    case 'x':
        return linear_solver<AxisPosition<0, Sign>>(1);
    case 'y':
        return linear_solver<AxisPosition<1, Sign>>(2);
    case 'z':
        return linear_solver<AxisPosition<2, Sign>>(4);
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
