// Input shaping as a wrapping step solver: the shaped coordinate of an axis is
// the amplitude-weighted sum of the commanded coordinate at the pulse times
// around the evaluated time; the inner solver turns it into the stepper
// position.
#include "steps/kin_shaper.h"

#include "steps/itersolve_linear.h"
#include "steps/itersolve_range.h"

#include <cmath>
#include <cstdlib>
#include <initializer_list>

namespace {

constexpr double DUMMY_DURATION = 1000.0;
constexpr double DUMMY_TIME = 500.0;
constexpr double PI = 3.14159265358979323846;

// The damping terms every generator starts from: half the damped period and
// the decay K of one half period. K is 1 without damping, which also avoids
// the exponential there.
struct damped {
    double half;
    double k;
};

damped damped_terms(double freq, double damping, double decay_share)
{
    const double df = std::sqrt(1.0 - damping * damping);
    damped d;
    d.half = 0.5 / (freq * df);
    d.k = damping == 0.0 && decay_share == 1.0 ? 1.0 : std::exp(-decay_share * damping * PI / df);
    return d;
}

// Fills the train from raw amplitudes (earliest first) and times in units of
// half a damped period, normalising the amplitudes to sum 1.
void fill(shaper_pulses* sp, int count, const double* amplitudes, const double* times, double half)
{
    double sum = 0.0;
    for (int i = 0; i < count; ++i)
        sum += amplitudes[i];
    sp->count = count;
    for (int i = 0; i < count; ++i) {
        sp->pulses[i].amplitude = amplitudes[i] / sum;
        sp->pulses[i].time = times[i] * half;
    }
}

// Moves the train so that its amplitude-weighted mean time is 0: a motion at
// constant speed is then left as it is.
void recentre(shaper_pulses* sp)
{
    double ts = 0.0;
    for (int i = 0; i < sp->count; ++i)
        ts += sp->pulses[i].amplitude * sp->pulses[i].time;
    for (int i = 0; i < sp->count; ++i)
        sp->pulses[i].time -= ts;
}

bool shapes(int type, double freq, double damping)
{
    return static_cast<unsigned>(type) < static_cast<unsigned>(SHAPER_TYPE_COUNT) && freq > 0.0 &&
           shaper_damping_has_train(damping);
}

// Builds one axis' train, or clears it where the axis is not shaped.
void build_train(shaper_pulses* sp, bool axis_active, int type, double freq, double damping)
{
    if (!axis_active || !shapes(type, freq, damping)) {
        sp->count = 0;
        return;
    }
    SHAPER_PULSE_GENERATORS[type](sp, freq, damping);
    recentre(sp);
}

bool is_shaper_head_sentinel(const trapezoid_move* m)
{
    return m->start_time == 0.0 && m->duration == 0.0;
}

// The commanded coordinate of one axis (0 x, 1 y) `offset` seconds from t
// into move m, walking the queue's neighbour links. Before the first piece
// the queue stands at that piece's start; a stand-alone piece (no links)
// stands at its ends.
template <int Axis>
inline double coordinate_at(const trapezoid_move* m, double tt)
{
    while (tt < 0.0) {
        const trapezoid_move* prev = m->links.prev;
        if (prev == nullptr || is_shaper_head_sentinel(prev)) {
            tt = 0.0;
            break;
        }
        m = prev;
        tt += m->duration;
    }
    while (m->duration < tt) {
        const trapezoid_move* next = m->links.next;
        if (next == nullptr) {
            tt = m->duration;
            break;
        }
        tt -= m->duration;
        m = next;
    }
    const double d = trapezoid_move_get_distance(m, tt);
    return Axis == 0 ? m->start_x + m->ratio_x * d : m->start_y + m->ratio_y * d;
}

// Summed as offsets from the unshaped coordinate at t: amplitudes that add up
// to 1 times one coordinate do not give it back to the last bit, and an axis
// standing still must stay exactly where it was set (the tool head reads its
// position back from the steppers after homing, and a rounding error there
// turns into a move just past a soft limit).
template <int Axis>
inline double shaped_coordinate(const shaper_pulses* sp, const trapezoid_move* m, double t)
{
    const double here = coordinate_at<Axis>(m, t);
    double offset = 0.0;
    for (int i = 0; i < sp->count; ++i)
        offset += sp->pulses[i].amplitude * (coordinate_at<Axis>(m, t + sp->pulses[i].time) - here);
    return here + offset;
}

// The three kinds of wrapper position; the step search inlines them.
struct ShapedX {
    static double at(step_solver* solver, trapezoid_move* m, double t)
    {
        auto* sk = reinterpret_cast<shaper_kin*>(solver);
        step_solver* inner = sk->inner;
        if (sk->pulses_x.count == 0)
            return inner->position_fn(inner, m, t);
        sk->dummy_move.start_x = shaped_coordinate<0>(&sk->pulses_x, m, t);
        return inner->position_fn(inner, &sk->dummy_move, DUMMY_TIME);
    }
};

struct ShapedY {
    static double at(step_solver* solver, trapezoid_move* m, double t)
    {
        auto* sk = reinterpret_cast<shaper_kin*>(solver);
        step_solver* inner = sk->inner;
        if (sk->pulses_y.count == 0)
            return inner->position_fn(inner, m, t);
        sk->dummy_move.start_y = shaped_coordinate<1>(&sk->pulses_y, m, t);
        return inner->position_fn(inner, &sk->dummy_move, DUMMY_TIME);
    }
};

struct ShapedXY {
    static double at(step_solver* solver, trapezoid_move* m, double t)
    {
        auto* sk = reinterpret_cast<shaper_kin*>(solver);
        step_solver* inner = sk->inner;
        if (sk->pulses_x.count == 0 && sk->pulses_y.count == 0)
            return inner->position_fn(inner, m, t);
        trapezoid_coord c = trapezoid_move_get_coord(m, t);
        if (sk->pulses_x.count != 0)
            c.x = shaped_coordinate<0>(&sk->pulses_x, m, t);
        if (sk->pulses_y.count != 0)
            c.y = shaped_coordinate<1>(&sk->pulses_y, m, t);
        sk->dummy_move.start_x = c.x;
        sk->dummy_move.start_y = c.y;
        sk->dummy_move.start_z = c.z;
        return inner->position_fn(inner, &sk->dummy_move, DUMMY_TIME);
    }
};

// Over an inner solver whose position is linear in the coordinates, the
// shaped position is a quadratic in time between the times at which a pulse
// crosses from one piece into the next: each such stretch is stepped in
// closed form. A cursor follows one pulse (or an unshaped axis) through the
// queue.
struct pulse_cursor {
    const trapezoid_move* mv;
    double tt;      // time into mv; below 0 before the first piece (standing at its start)
    double weight;  // amplitude times the inner solver's coefficient of the axis
    int axis;
};

constexpr int MAX_CURSORS = 2 * SHAPER_MAX_PULSES + 3;

// The piece that holds `tt` seconds from the start of m, as coordinate_at walks.
inline pulse_cursor place_cursor(const trapezoid_move* m, double tt, double weight, int axis)
{
    while (tt < 0.0) {
        const trapezoid_move* prev = m->links.prev;
        if (prev == nullptr || is_shaper_head_sentinel(prev))
            break;
        m = prev;
        tt += m->duration;
    }
    while (tt >= 0.0 && m->duration <= tt && m->links.next != nullptr) {
        tt -= m->duration;
        m = m->links.next;
    }
    return {m, tt, weight, axis};
}

inline double axis_start(const trapezoid_move* m, int axis)
{
    return axis == 0 ? m->start_x : (axis == 1 ? m->start_y : m->start_z);
}

inline double axis_ratio(const trapezoid_move* m, int axis)
{
    return axis == 0 ? m->ratio_x : (axis == 1 ? m->ratio_y : m->ratio_z);
}

int32_t shaped_linear_range(step_solver* solver, trapezoid_move* m, double range_start, double range_end)
{
    auto* sk = reinterpret_cast<shaper_kin*>(solver);
    const step_solver* inner = sk->inner;
    double start = range_start - m->start_time;
    if (start < 0.0)
        start = 0.0;
    double end = range_end - m->start_time;
    if (end > m->duration)
        end = m->duration;
    double commanded = solver->commanded_position;
    if (start < end) {
        pulse_cursor cursors[MAX_CURSORS];
        int count = 0;
        const shaper_pulses* trains[2] = {&sk->pulses_x, &sk->pulses_y};
        for (int axis = 0; axis < 3; ++axis) {
            const double coefficient = inner->linear[axis];
            if (coefficient == 0.0)
                continue;
            const shaper_pulses* sp = axis < 2 ? trains[axis] : nullptr;
            if (sp != nullptr && sp->count != 0) {
                for (int i = 0; i < sp->count; ++i)
                    cursors[count++] = place_cursor(m, start + sp->pulses[i].time,
                                                    coefficient * sp->pulses[i].amplitude, axis);
            } else {
                cursors[count++] = place_cursor(m, start, coefficient, axis);
            }
        }
        double cur = start;
        while (cur < end) {
            // The stretch until the next pulse changes piece, and the
            // position over it as s0 + k1 u + k2 u^2, u = t - cur.
            double until = end;
            int limiting = -1;
            double s0 = 0.0, k1 = 0.0, k2 = 0.0;
            for (int i = 0; i < count; ++i) {
                const pulse_cursor& c = cursors[i];
                const trapezoid_move* mv = c.mv;
                const double left = c.tt < 0.0 ? -c.tt : mv->duration - c.tt;
                if (cur + left < until) {
                    until = cur + left;
                    limiting = i;
                }
                if (c.tt < 0.0) {
                    s0 += c.weight * axis_start(mv, c.axis);
                    continue;
                }
                const double r = c.weight * axis_ratio(mv, c.axis);
                const double v = mv->start_velocity;
                const double h = mv->half_acceleration;
                s0 += c.weight * axis_start(mv, c.axis) + r * (v + h * c.tt) * c.tt;
                k1 += r * (v + 2.0 * h * c.tt);
                k2 += r * h;
            }
            if (!(until > cur))
                until = cur;
            int32_t ret = itersolve_detail::quadratic_steps(solver->compressor, solver->step_distance,
                                                            m->start_time, s0, k1, k2, cur, cur, until, &commanded);
            if (ret != 0) {
                solver->commanded_position = commanded;
                return ret;
            }
            // On to the next stretch: the cursors that reached the end of
            // their piece move into the next one.
            const double delta = until - cur;
            for (int i = 0; i < count; ++i) {
                pulse_cursor& c = cursors[i];
                const double was = c.tt;
                c.tt += delta;
                if (was < 0.0 && c.tt >= -1e-15 && c.tt < 0.0)
                    c.tt = 0.0;
                while (c.tt >= 0.0 && c.mv->duration - c.tt <= 1e-15 && c.mv->links.next != nullptr) {
                    c.tt -= c.mv->duration;
                    if (c.tt < 0.0)
                        c.tt = 0.0;
                    c.mv = c.mv->links.next;
                }
            }
            if (until == cur) {
                // A stretch too short to move the clock: the cursor that
                // limited it goes on into its next piece.
                if (limiting < 0)
                    break;
                pulse_cursor& c = cursors[limiting];
                if (c.tt < 0.0) {
                    c.tt = 0.0;
                } else if (c.mv->links.next != nullptr) {
                    c.tt = 0.0;
                    c.mv = c.mv->links.next;
                }
            }
            cur = until;
        }
    }
    solver->commanded_position = commanded;
    if (solver->after_range_fn != nullptr)
        solver->after_range_fn(solver);
    return 0;
}

}  // namespace

bool shaper_damping_has_train(double damping)
{
    // sqrt(1 - damping^2) must be a positive real number.
    return damping > -1.0 && damping < 1.0;
}

void shaper_pulses_zv(shaper_pulses* sp, double freq, double damping)
{
    const damped d = damped_terms(freq, damping, 1.0);
    const double a[] = {d.k, 1.0};
    const double t[] = {-1.0, 0.0};
    fill(sp, 2, a, t, d.half);
}

void shaper_pulses_zvd(shaper_pulses* sp, double freq, double damping)
{
    const damped d = damped_terms(freq, damping, 1.0);
    const double a[] = {d.k * d.k, 2.0 * d.k, 1.0};
    const double t[] = {-2.0, -1.0, 0.0};
    fill(sp, 3, a, t, d.half);
}

void shaper_pulses_mzv(shaper_pulses* sp, double freq, double damping)
{
    const damped d = damped_terms(freq, damping, 0.75);
    const double a1 = 0.29289321881345254;
    const double a2 = 0.41421356237309515;
    const double a[] = {a1 * d.k * d.k, a2 * d.k, a1};
    const double t[] = {-1.5, -0.75, 0.0};
    fill(sp, 3, a, t, d.half);
}

void shaper_pulses_ei(shaper_pulses* sp, double freq, double damping)
{
    const damped d = damped_terms(freq, damping, 1.0);
    const double a[] = {0.2625 * d.k * d.k, 0.475 * d.k, 0.2625};
    const double t[] = {-2.0, -1.0, 0.0};
    fill(sp, 3, a, t, d.half);
}

void shaper_pulses_2hump_ei(shaper_pulses* sp, double freq, double damping)
{
    const damped d = damped_terms(freq, damping, 1.0);
    const double b1 = 0.15979720215540805;
    const double b2 = 0.34020279784459195;
    const double k2 = d.k * d.k;
    const double a[] = {b1 * k2 * d.k, b2 * k2, b2 * d.k, b1};
    const double t[] = {-3.0, -2.0, -1.0, 0.0};
    fill(sp, 4, a, t, d.half);
}

void shaper_pulses_3hump_ei(shaper_pulses* sp, double freq, double damping)
{
    const damped d = damped_terms(freq, damping, 1.0);
    const double c1 = 0.11237962936504912;
    const double c2 = 0.2375;
    const double c3 = 0.30024074126990175;
    const double k2 = d.k * d.k;
    const double a[] = {c1 * k2 * k2, c2 * k2 * d.k, c3 * k2, c2 * d.k, c1};
    const double t[] = {-4.0, -3.0, -2.0, -1.0, 0.0};
    fill(sp, 5, a, t, d.half);
}

const shaper_pulses_fn SHAPER_PULSE_GENERATORS[SHAPER_TYPE_COUNT] = {
    shaper_pulses_zv, shaper_pulses_zvd, shaper_pulses_mzv, shaper_pulses_ei, shaper_pulses_2hump_ei,
    shaper_pulses_3hump_ei,
};

shaper_kin* shaper_kin_alloc()
{
    // calloc: a plain record whose zero fill is its starting state, freed
    // with step_solver_free like any solver.
    auto* sk = static_cast<shaper_kin*>(std::calloc(1, sizeof(shaper_kin)));
    if (sk == nullptr)
        std::abort();
    sk->dummy_move.duration = DUMMY_DURATION;
    return sk;
}

int shaper_kin_bind(shaper_kin* sk, step_solver* inner)
{
    const uint32_t axes = inner->axis_mask;
    step_solver* s = &sk->solver;
    if (axes == 1) {
        s->position_fn = shaper_kin_calc_x;
        s->range_fn = itersolve_detail::range_with<ShapedX>;
    } else if (axes == 2) {
        s->position_fn = shaper_kin_calc_y;
        s->range_fn = itersolve_detail::range_with<ShapedY>;
    } else if (axes & 3) {
        s->position_fn = shaper_kin_calc_xy;
        s->range_fn = itersolve_detail::range_with<ShapedXY>;
    } else {
        return -1;
    }
    // Over a linear kind the steps come in closed form.
    if (inner->is_linear)
        s->range_fn = shaped_linear_range;
    s->axis_mask = axes;
    sk->inner = inner;
    return 0;
}

int shaper_kin_set_params(shaper_kin* sk, int type_x, int type_y, double freq_x, double freq_y, double damping_x,
                          double damping_y)
{
    // The pulses and the windows look at the wrapper's copy of the axis
    // bits, so both see the same axes.
    const uint32_t axes = sk->solver.axis_mask;
    build_train(&sk->pulses_x, (axes & 1) != 0, type_x, freq_x, damping_x);
    build_train(&sk->pulses_y, (axes & 2) != 0, type_y, freq_y, damping_y);
    double pre = 0.0;
    double post = 0.0;
    for (const shaper_pulses* sp : {&sk->pulses_x, &sk->pulses_y}) {
        if (sp->count == 0)
            continue;
        const double last = sp->pulses[sp->count - 1].time;
        const double first = -sp->pulses[0].time;
        if (last > pre)
            pre = last;
        if (first > post)
            post = first;
    }
    // A pulse after t makes the stepper move before the move starts (lead);
    // one before t keeps it moving after the move ends (trail).
    sk->solver.lead_time = pre;
    sk->solver.trail_time = post;
    return 0;
}

double shaper_kin_calc_window(int type, double freq, double damping)
{
    if (!shapes(type, freq, damping))
        return 0.0;
    shaper_pulses sp;
    SHAPER_PULSE_GENERATORS[type](&sp, freq, damping);
    recentre(&sp);
    const double before = -sp.pulses[0].time;
    const double after = sp.pulses[sp.count - 1].time;
    return before >= after ? before : after;
}

double shaper_kin_calc_x(step_solver* solver, trapezoid_move* move, double t)
{
    return ShapedX::at(solver, move, t);
}

double shaper_kin_calc_y(step_solver* solver, trapezoid_move* move, double t)
{
    return ShapedY::at(solver, move, t);
}

double shaper_kin_calc_xy(step_solver* solver, trapezoid_move* move, double t)
{
    return ShapedXY::at(solver, move, t);
}
