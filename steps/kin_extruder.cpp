// The extruder solver: the pressure-advanced extruder position
// P = start_x + V s + H s^2 + pa (V + 2 H s), averaged over a window of
// +-half_window with triangular weights (h - |tau - tau0|) / h^2. The integral
// is taken in closed form per piece; the window reaches into earlier and
// later pieces of the queue where it must.
#include "steps/itersolve_range.h"
#include "steps/step_solver_kinds.h"

namespace {

// The advanced position of piece p less `base`, as a polynomial d0 + d1 r +
// d2 r^2 in r, the time from the window centre (r stays small).
struct centred_poly {
    double d0, d1, d2;
};

inline centred_poly centred(const trapezoid_move* p, double base, double centre)
{
    const double pa = p->ratio_y;
    const double V = p->start_velocity;
    const double H = p->half_acceleration;
    // The position as a polynomial in s (time into the piece) ...
    const double c0 = (p->start_x - base) + pa * V;
    const double c1 = V + 2.0 * pa * H;
    const double c2 = H;
    // ... moved to r = s - u.
    const double u = centre - p->start_time;
    return {c0 + (c1 + c2 * u) * u, c1 + 2.0 * c2 * u, c2};
}

constexpr double THIRD = 1.0 / 3.0;

// The integrals of the polynomial (g0) and of it times r (g1) from 0 to r.
// Multiplications by reciprocals: a division would stall every evaluation.
inline double g0(const centred_poly& d, double r)
{
    return ((d.d2 * THIRD * r + d.d1 * 0.5) * r + d.d0) * r;
}

inline double g1(const centred_poly& d, double r)
{
    return ((d.d2 * 0.25 * r + d.d1 * THIRD) * r + d.d0 * 0.5) * r * r;
}

// The integral over [r1, r2] (times relative to the window centre) of
// piece p's advanced position, less `base`, times the window weight on one
// side: h + r before the centre (Left), h - r after it.
template <bool Left>
inline double weighted_integral(const trapezoid_move* p, double base, double centre, double r1, double r2, double h)
{
    const centred_poly d = centred(p, base, centre);
    double i0 = g0(d, r2) - g0(d, r1);
    double i1 = g1(d, r2) - g1(d, r1);
    return Left ? h * i0 + i1 : h * i0 - i1;
}

// Both sides within the piece of the centre, over [lo, 0] and [0, hi]: one
// polynomial, and the terms at r = 0 vanish.
inline double weighted_integral_around(const trapezoid_move* p, double base, double centre, double lo, double hi,
                                       double h)
{
    const centred_poly d = centred(p, base, centre);
    return h * (g0(d, hi) - g0(d, lo)) - g1(d, hi) - g1(d, lo);
}

// The same for a standstill at the advanced position of p at time `at` into
// it (the window reaches past the first or the last piece).
double standstill_integral(const trapezoid_move* p, double at, double base, double r1, double r2, double h,
                           bool left)
{
    double v = p->start_velocity + 2.0 * p->half_acceleration * at;
    double level = p->start_x + trapezoid_move_get_distance(p, at) + p->ratio_y * v - base;
    double i0 = level * (r2 - r1);
    double i1 = level * (r2 * r2 - r1 * r1) * 0.5;
    return left ? h * i0 + i1 : h * i0 - i1;
}

bool is_head_sentinel(const trapezoid_move* p)
{
    return p->start_time == 0.0 && p->duration == 0.0;
}

struct ExtruderPosition {
    static double at(step_solver* s, trapezoid_move* m, double t)
    {
        const double h = s->params.extruder.half_window;
        const double base = m->start_x;
        if (h == 0.0)
            return base + trapezoid_move_get_distance(m, t);
        const double centre = m->start_time + t;
        const double m_end = m->start_time + m->duration;
        double sum = 0.0;
        // The part of the window inside m, both sides of the centre.
        double lo = centre - h > m->start_time ? -h : m->start_time - centre;
        double hi = centre + h < m_end ? h : m_end - centre;
        sum += weighted_integral_around(m, base, centre, lo, hi, h);
        // Earlier pieces while the window starts before the piece reached.
        const trapezoid_move* p = m;
        while (centre - h < p->start_time) {
            const trapezoid_move* prev = p->links.prev;
            if (prev == nullptr || is_head_sentinel(prev)) {
                sum += standstill_integral(p, 0.0, base, -h, p->start_time - centre, h, true);
                break;
            }
            double from = prev->start_time - centre;
            if (from < -h)
                from = -h;
            sum += weighted_integral<true>(prev, base, centre, from, p->start_time - centre, h);
            p = prev;
        }
        // Later pieces while the window ends after the piece reached.
        p = m;
        while (centre + h > p->start_time + p->duration) {
            const double p_end = p->start_time + p->duration;
            const trapezoid_move* next = p->links.next;
            if (next == nullptr || is_head_sentinel(next)) {
                sum += standstill_integral(p, p->duration, base, p_end - centre, h, h, false);
                break;
            }
            double to = next->start_time + next->duration - centre;
            if (to > h)
                to = h;
            sum += weighted_integral<false>(next, base, centre, p_end - centre, to, h);
            p = next;
        }
        return base + s->params.extruder.window_scale * sum;
    }
};

}  // namespace

step_solver* extruder_solver_alloc()
{
    return itersolve_detail::alloc_solver<ExtruderPosition>(1);
}

void extruder_set_smooth_time(step_solver* solver, double smooth_time)
{
    const double half = smooth_time * 0.5;
    solver->params.extruder.half_window = half;
    solver->lead_time = half;
    solver->trail_time = half;
    if (half != 0.0)
        solver->params.extruder.window_scale = 1.0 / (half * half);
}
