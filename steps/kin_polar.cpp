// Polar solvers: the radius, or the bed angle kept within half a turn of the
// last step so that the bed never turns the long way.
#include "steps/itersolve_range.h"
#include "steps/step_solver_kinds.h"

#include <cmath>

namespace {

struct RadiusPosition {
    static double at(step_solver*, trapezoid_move* m, double t)
    {
        trapezoid_coord c = trapezoid_move_get_coord(m, t);
        return std::sqrt(c.x * c.x + c.y * c.y);
    }
};

struct AnglePosition {
    static double at(step_solver* s, trapezoid_move* m, double t)
    {
        trapezoid_coord c = trapezoid_move_get_coord(m, t);
        double a = std::atan2(c.y, c.x);
        if (a - s->commanded_position > M_PI)
            return a - 2.0 * M_PI;
        if (a - s->commanded_position < -M_PI)
            return a + 2.0 * M_PI;
        return a;
    }
};

void angle_back_in_range(step_solver* s)
{
    if (s->commanded_position < -M_PI)
        s->commanded_position += 2.0 * M_PI;
    else if (s->commanded_position > M_PI)
        s->commanded_position -= 2.0 * M_PI;
}

}  // namespace

step_solver* polar_solver_alloc(char kind)
{
    if (kind == 'r')
        return itersolve_detail::alloc_solver<RadiusPosition>(3);
    if (kind == 'a') {
        step_solver* s = itersolve_detail::alloc_solver<AnglePosition>(3);
        s->after_range_fn = angle_back_in_range;
        return s;
    }
    return nullptr;
}
