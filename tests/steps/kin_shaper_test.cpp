// The input-shaping solver: the pulse trains and windows of every shaper,
// the unshaped cases (unknown type, no frequency, a damping ratio without a
// finite train), binding by axis bits, the walk across move boundaries, a
// constant-velocity motion that shaping leaves as it is, and steps generated
// through the wrapper.
#include "steps/kin_shaper.h"

#include "steps/itersolve.h"
#include "steps/step_solver_kinds.h"
#include "tests/steps/step_pipeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

struct TrainCase {
    int type;
    double freq, damping;
    std::vector<double> times;  // s, after centring
    std::vector<double> amplitudes;
};

// zv without damping decays nothing: K = 1.
const double K_ZV_01 = std::exp(-0.1 * std::acos(-1.0) / std::sqrt(1.0 - 0.01));
const double HALF_50_01 = 0.5 / (50.0 * std::sqrt(1.0 - 0.01));

const TrainCase TRAINS[] = {
    // Half a period at 50 Hz is 10 ms; each train is centred on its mean.
    {SHAPER_ZV, 50, 0, {-0.005, 0.005}, {0.5, 0.5}},
    {SHAPER_ZVD, 50, 0, {-0.010, 0.0, 0.010}, {0.25, 0.5, 0.25}},
    {SHAPER_MZV, 50, 0, {-0.0075, 0.0, 0.0075}, {0.29289321881345254, 0.41421356237309515, 0.29289321881345254}},
    {SHAPER_EI, 50, 0, {-0.010, 0.0, 0.010}, {0.2625, 0.475, 0.2625}},
    {SHAPER_2HUMP_EI, 50, 0, {-0.015, -0.005, 0.005, 0.015},
     {0.15979720215540805, 0.34020279784459195, 0.34020279784459195, 0.15979720215540805}},
    {SHAPER_3HUMP_EI, 100, 0, {-0.010, -0.005, 0.0, 0.005, 0.010},
     {0.11237962936504912, 0.2375, 0.30024074126990175, 0.2375, 0.11237962936504912}},
    // Damped: the earlier pulse shrinks by K and the centre moves toward
    // the later one.
    {SHAPER_ZV, 50, 0.1, {-HALF_50_01 / (1.0 + K_ZV_01), HALF_50_01 * K_ZV_01 / (1.0 + K_ZV_01)},
     {K_ZV_01 / (1.0 + K_ZV_01), 1.0 / (1.0 + K_ZV_01)}},
};

// A wrapper around a Cartesian solver of the axis bits given.
struct Wrapped {
    step_solver* inner;
    shaper_kin* sk = shaper_kin_alloc();

    explicit Wrapped(char axis = 'x', uint32_t mask = 0) : inner(cartesian_solver_alloc(axis))
    {
        if (mask != 0)
            inner->axis_mask = mask;
    }
    ~Wrapped()
    {
        step_solver_free(&sk->solver);
        step_solver_free(inner);
    }
    step_solver* solver() { return &sk->solver; }
};

// The commanded coordinate (0 x, 1 y) at absolute print time `at`, looked
// up piece by piece from the head of the queue.
double coordinate_at_time(trapezoid_queue* queue, int axis, double at)
{
    trapezoid_queue_check_sentinels(queue);
    trapezoid_move* m = queue->first->links.next;
    if (at < m->start_time)
        at = m->start_time;
    while (m->start_time + m->duration < at)
        m = m->links.next;
    trapezoid_coord c = trapezoid_move_get_coord(m, at - m->start_time);
    return axis == 0 ? c.x : c.y;
}

// The piece that holds print time `at`.
trapezoid_move* piece_at(trapezoid_queue* queue, double at)
{
    trapezoid_move* m = queue->first->links.next;
    while (m->start_time + m->duration <= at)
        m = m->links.next;
    return m;
}

}  // namespace

TEST(ShaperPulses, EachShaperHasItsTrainAndWindow)
{
    for (const TrainCase& c : TRAINS) {
        SCOPED_TRACE(::testing::Message() << "type " << c.type << " at " << c.freq << " Hz, damping " << c.damping);
        Wrapped w;
        ASSERT_EQ(shaper_kin_bind(w.sk, w.inner), 0);
        ASSERT_EQ(shaper_kin_set_params(w.sk, c.type, c.type, c.freq, c.freq, c.damping, c.damping), 0);
        const shaper_pulses& sp = w.sk->pulses_x;
        ASSERT_EQ(sp.count, static_cast<int>(c.times.size()));
        double sum = 0.0;
        double mean = 0.0;
        for (int i = 0; i < sp.count; ++i) {
            EXPECT_NEAR(sp.pulses[i].time, c.times[i], 1e-12) << i;
            EXPECT_NEAR(sp.pulses[i].amplitude, c.amplitudes[i], 1e-12) << i;
            sum += sp.pulses[i].amplitude;
            mean += sp.pulses[i].amplitude * sp.pulses[i].time;
        }
        EXPECT_NEAR(sum, 1.0, 1e-12);
        EXPECT_NEAR(mean, 0.0, 1e-15);
        // The wrapper shapes only X: Y bits are clear, so no Y train.
        EXPECT_EQ(w.sk->pulses_y.count, 0);
        // Steps begin as far ahead as the last pulse reaches and go on as far
        // as the first reaches back; the window is the larger of the two.
        EXPECT_DOUBLE_EQ(w.solver()->lead_time, c.times.back());
        EXPECT_DOUBLE_EQ(w.solver()->trail_time, -c.times.front());
        EXPECT_DOUBLE_EQ(shaper_kin_calc_window(c.type, c.freq, c.damping),
                         std::max(c.times.back(), -c.times.front()));
    }
    EXPECT_DOUBLE_EQ(shaper_kin_calc_window(SHAPER_ZV, 50, 0), 0.005);
}

TEST(ShaperPulses, AnAxisWithoutAFiniteTrainIsNotShaped)
{
    struct Case {
        const char* what;
        int type;
        double freq, damping;
    } cases[] = {
        {"type above the last", 6, 50, 0.1},
        {"negative type", -1, 50, 0.1},
        {"no frequency", SHAPER_MZV, 0, 0.1},
        {"negative frequency", SHAPER_MZV, -5, 0.1},
        {"damping ratio 1", SHAPER_MZV, 50, 1.0},
        {"damping ratio above 1", SHAPER_ZV, 50, 1.5},
        {"damping ratio -1", SHAPER_EI, 50, -1.0},
        {"damping ratio NaN", SHAPER_ZVD, 50, std::nan("")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(shaper_kin_calc_window(c.type, c.freq, c.damping), 0.0);
        Wrapped w('x', 3);
        ASSERT_EQ(shaper_kin_bind(w.sk, w.inner), 0);
        // Y shaped, X not: the window comes from Y alone.
        shaper_kin_set_params(w.sk, c.type, SHAPER_ZV, c.freq, 50, c.damping, 0);
        EXPECT_EQ(w.sk->pulses_x.count, 0);
        EXPECT_EQ(w.sk->pulses_y.count, 2);
        EXPECT_DOUBLE_EQ(w.solver()->lead_time, 0.005);
        EXPECT_DOUBLE_EQ(w.solver()->trail_time, 0.005);
        // Nothing shaped at all: no window, and the wrapper passes through.
        shaper_kin_set_params(w.sk, c.type, c.type, c.freq, c.freq, c.damping, c.damping);
        EXPECT_EQ(w.sk->pulses_y.count, 0);
        EXPECT_EQ(w.solver()->lead_time, 0.0);
        EXPECT_EQ(w.solver()->trail_time, 0.0);
        trapezoid_move m{};
        m.duration = 1.0;
        m.start_velocity = 30;
        m.half_acceleration = 500;
        m.start_x = 3;
        m.ratio_x = 0.6;
        for (double t : {0.0, 0.3, 1.0})
            EXPECT_EQ(w.solver()->position_fn(w.solver(), &m, t), w.inner->position_fn(w.inner, &m, t)) << t;
    }
}

TEST(ShaperBind, TheCallbackFollowsTheInnerSolversAxisBits)
{
    struct Case {
        uint32_t mask;
        step_position_fn expected;
    } cases[] = {
        {1, shaper_kin_calc_x},  {2, shaper_kin_calc_y},  {3, shaper_kin_calc_xy}, {5, shaper_kin_calc_xy},
        {6, shaper_kin_calc_xy}, {7, shaper_kin_calc_xy}, {4, nullptr},            {0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        Wrapped w('x');
        w.inner->axis_mask = c.mask;
        int status = shaper_kin_bind(w.sk, w.inner);
        if (c.expected == nullptr) {
            // A Z-only solver is refused and the wrapper stays untouched.
            EXPECT_EQ(status, -1);
            EXPECT_EQ(w.sk->inner, nullptr);
            EXPECT_EQ(w.solver()->position_fn, nullptr);
            EXPECT_EQ(w.solver()->axis_mask, 0u);
            continue;
        }
        EXPECT_EQ(status, 0);
        EXPECT_EQ(w.solver()->position_fn, c.expected);
        EXPECT_EQ(w.sk->inner, w.inner);
        EXPECT_EQ(w.solver()->axis_mask, c.mask);
    }
}

TEST(ShaperPosition, PulsesReachIntoThePreviousAndNextMoves)
{
    // X accelerates, cruises and decelerates; Y does the same shorter and
    // later, so pulses cross several boundaries. Each shaped coordinate is
    // the weighted sum of the commanded coordinate at the pulse times.
    for (uint32_t mask : {1u, 2u, 3u}) {
        SCOPED_TRACE(mask);
        trapezoid_queue* queue = trapezoid_queue_alloc();
        trapezoid_queue_append(queue, 1.0, 0.02, 0.01, 0.02, 0, 0, 0, 0.8, 0.6, 0, 0, 60, 3000);
        trapezoid_queue_append(queue, 1.05, 0.01, 0.0, 0.01, 1.44, 1.08, 0, -0.6, 0.8, 0, 0, 30, 3000);
        Wrapped w(mask == 2 ? 'y' : 'x', mask);
        ASSERT_EQ(shaper_kin_bind(w.sk, w.inner), 0);
        shaper_kin_set_params(w.sk, SHAPER_3HUMP_EI, SHAPER_MZV, 60, 45, 0.15, 0.05);
        step_solver_set_trapezoid_queue(w.solver(), queue);
        for (double at = 1.001; at < 1.07; at += 0.0037) {
            trapezoid_move* m = piece_at(queue, at);
            double expected[2] = {coordinate_at_time(queue, 0, at), coordinate_at_time(queue, 1, at)};
            const shaper_pulses* trains[2] = {&w.sk->pulses_x, &w.sk->pulses_y};
            for (int axis = 0; axis < 2; ++axis) {
                if (trains[axis]->count == 0)
                    continue;
                expected[axis] = 0.0;
                for (int i = 0; i < trains[axis]->count; ++i)
                    expected[axis] += trains[axis]->pulses[i].amplitude *
                                      coordinate_at_time(queue, axis, at + trains[axis]->pulses[i].time);
            }
            double position = w.solver()->position_fn(w.solver(), m, at - m->start_time);
            // The inner solver of a mixed mask follows X.
            EXPECT_NEAR(position, expected[mask == 2 ? 1 : 0], 1e-9) << at;
        }
        trapezoid_queue_free(queue);
    }
}

TEST(ShaperPosition, ConstantVelocityAcrossSeveralMovesIsTheSameShapedAndUnshaped)
{
    // A diagonal at 80 mm/s cut into pieces of different lengths.
    trapezoid_queue* queue = trapezoid_queue_alloc();
    const double vx = 80 * 0.6, vy = 80 * 0.8;
    double t = 1.0;
    for (double duration : {0.1, 0.013, 0.002, 0.05, 0.0071, 0.2}) {
        trapezoid_queue_append(queue, t, 0.0, duration, 0.0, 5 + vx * (t - 1), 7 + vy * (t - 1), 0, 0.6, 0.8, 0, 80,
                               80, 0);
        t += duration;
    }
    for (int type = 0; type < SHAPER_TYPE_COUNT; ++type) {
        SCOPED_TRACE(type);
        for (char inner : {'x', 'y', '+'}) {
            Wrapped w(inner == '+' ? 'x' : inner);
            if (inner == '+') {
                step_solver_free(w.inner);
                w.inner = corexy_solver_alloc('+');
            }
            ASSERT_EQ(shaper_kin_bind(w.sk, w.inner), 0);
            shaper_kin_set_params(w.sk, type, type, 40, 55, 0.1, 0.2);
            for (double at = 1.06; at < t - 0.06; at += 0.0011) {
                trapezoid_move* m = piece_at(queue, at);
                double shaped = w.solver()->position_fn(w.solver(), m, at - m->start_time);
                double plain = w.inner->position_fn(w.inner, m, at - m->start_time);
                EXPECT_NEAR(shaped, plain, 1e-9) << inner << " at " << at;
            }
        }
    }
    trapezoid_queue_free(queue);
}

TEST(ShaperPosition, AStandAloneMoveIsTheInnerSolversPositionOfTheCoordinate)
{
    // Setting or converting a position evaluates a lone 1000 s standstill at
    // 500 s: no pulse reaches out of it, so no missing link is followed.
    for (char axis : {'x', 'y'}) {
        Wrapped w(axis);
        ASSERT_EQ(shaper_kin_bind(w.sk, w.inner), 0);
        shaper_kin_set_params(w.sk, SHAPER_3HUMP_EI, SHAPER_3HUMP_EI, 5, 5, 0.3, 0.3);
        EXPECT_DOUBLE_EQ(step_solver_calc_position_from_coord(w.solver(), 12.5, -4.25, 3), axis == 'x' ? 12.5 : -4.25);
        step_solver_set_position(w.solver(), 7, 8, 9);
        EXPECT_DOUBLE_EQ(step_solver_get_commanded_pos(w.solver()), axis == 'x' ? 7.0 : 8.0);
    }
    // Even a train longer than the lone move stays at its ends.
    Wrapped w('x');
    ASSERT_EQ(shaper_kin_bind(w.sk, w.inner), 0);
    shaper_kin_set_params(w.sk, SHAPER_ZV, SHAPER_ZV, 0.0004, 0, 0, 0);
    EXPECT_DOUBLE_EQ(step_solver_calc_position_from_coord(w.solver(), 2.5, 0, 0), 2.5);
}

TEST(ShaperPosition, AStandstillIsExactlyWhereItStands)
{
    // The tool head's position after homing is read back from its steppers'
    // positions: a shaped stepper standing still must give back the very
    // coordinate it was set to, or the next move starts a rounding error off
    // and one just past a soft limit gets clamped. Amplitudes that sum to 1
    // times the same coordinate do not give it back to the last bit.
    const double COORDS[] = {-0.0125, 0.0125, 0.1, 1.0 / 3.0, 117.3, -5.55, 219.9875};
    for (int type = 0; type < SHAPER_TYPE_COUNT; ++type)
        for (double freq : {35.0, 48.0, 60.0})
            for (double damping : {0.0, 0.1, 0.2})
                for (char axis : {'x', 'y'}) {
                    Wrapped w(axis);
                    ASSERT_EQ(shaper_kin_bind(w.sk, w.inner), 0);
                    shaper_kin_set_params(w.sk, type, type, freq, freq, damping, damping);
                    for (double c : COORDS) {
                        SCOPED_TRACE(::testing::Message() << "type " << type << " " << freq << " Hz damping "
                                                          << damping << " axis " << axis << " at " << c);
                        step_solver_set_position(w.solver(), c, c, 0);
                        EXPECT_EQ(step_solver_get_commanded_pos(w.solver()), c);
                    }
                }
}

TEST(ShaperSteps, ShapedStepsStartAheadEndLaterAndAddUpToTheSameMove)
{
    // 10 mm along X: unshaped and through the wrapper, every step arrives;
    // shaped they spread by the window either side of the move.
    const double step = 0.0125;
    StepPipeline plain(cartesian_solver_alloc('x'), step);
    step_solver* inner = cartesian_solver_alloc('x');
    shaper_kin* sk = shaper_kin_alloc();
    ASSERT_EQ(shaper_kin_bind(sk, inner), 0);
    shaper_kin_set_params(sk, SHAPER_EI, SHAPER_EI, 40, 40, 0.1, 0.1);
    StepPipeline shaped(&sk->solver, step);
    for (StepPipeline* p : {&plain, &shaped}) {
        trapezoid_queue_append(p->queue, 2.0, 0.1, 0.0, 0.1, 0, 0, 0, 1, 0, 0, 0, 100, 1000);
        // Generation in two slices, the cut inside the shaped window.
        ASSERT_EQ(p->generate(2.1), 0);
        ASSERT_EQ(p->generate(3.0), 0);
        EXPECT_EQ(p->position(), 800);
        EXPECT_NEAR(step_solver_get_commanded_pos(p->solver), 10.0, 1e-9);
    }
    std::vector<double> a = plain.signed_times();
    std::vector<double> b = shaped.signed_times();
    ASSERT_FALSE(b.empty());
    for (double time : b)
        EXPECT_GT(time, 0.0) << "a shaped step went backwards";
    // The last pulse sees the move coming: steps before it starts.
    EXPECT_LT(b.front(), 2.0 - 0.25 * sk->solver.lead_time);
    EXPECT_GE(b.front(), 2.0 - sk->solver.lead_time);
    EXPECT_GT(b.back(), 2.2 + 0.25 * sk->solver.trail_time);
    EXPECT_LE(b.back(), 2.2 + sk->solver.trail_time);
    step_solver_free(inner);
}

TEST(ShaperSteps, ClosedFormStepsOverALinearKindMatchTheSearch)
{
    // The wrapper of a Cartesian or CoreXY/XZ solver steps each stretch in
    // closed form; the search over the same shaped position (no range
    // function) must find the same steps: short moves that turn, reverse,
    // stop and start again, generated in slices as the tool head does.
    struct Case {
        const char* kind;
        int type;
    } cases[] = {{"x", SHAPER_MZV}, {"y", SHAPER_3HUMP_EI}, {"+", SHAPER_ZV}, {"-", SHAPER_EI}, {"z+", SHAPER_2HUMP_EI},
                 {"x", SHAPER_ZVD}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.kind << " type " << c.type);
        auto make = [&c](bool closed_form) {
            step_solver* inner = c.kind[0] == 'z' ? corexz_solver_alloc(c.kind[1])
                                 : c.kind[0] == '+' || c.kind[0] == '-' ? corexy_solver_alloc(c.kind[0])
                                                                       : cartesian_solver_alloc(c.kind[0]);
            shaper_kin* sk = shaper_kin_alloc();
            EXPECT_EQ(shaper_kin_bind(sk, inner), 0);
            shaper_kin_set_params(sk, c.type, c.type, 45, 37, 0.12, 0.08);
            if (!closed_form)
                sk->solver.range_fn = nullptr;
            return std::make_pair(sk, inner);
        };
        auto closed = make(true);
        auto searched = make(false);
        ASSERT_NE(closed.first->solver.range_fn, nullptr);
        StepPipeline a(&closed.first->solver, 0.0125);
        StepPipeline b(&searched.first->solver, 0.0125);
        for (StepPipeline* p : {&a, &b}) {
            double t = 1.0, x = 0, y = 0, z = 0;
            uint32_t seed = 7;
            auto next = [&seed] {
                seed = seed * 1103515245u + 12345u;
                return static_cast<double>((seed >> 8) & 0xffff) / 65536.0;
            };
            for (int i = 0; i < 300; ++i) {
                double angle = next() * 6.283;
                double length = 0.05 + 3.0 * next();
                double dz = i % 37 == 0 ? 0.4 : 0.0;
                double full = std::sqrt(length * length + dz * dz);
                double rx = std::cos(angle) * length / full, ry = std::sin(angle) * length / full, rz = dz / full;
                double v = 20 + 100 * next();
                double accel = 2000;
                double v0 = i % 5 == 0 ? 0.0 : std::min(v, 15.0);
                double accel_d = (v * v - v0 * v0) / (2 * accel);
                if (2 * accel_d > full) {
                    v = std::sqrt(v0 * v0 + accel * full);
                    accel_d = full / 2;
                }
                double accel_t = (v - v0) / accel;
                double cruise_t = (full - 2 * accel_d) / v;
                trapezoid_queue_append(p->queue, t, accel_t, cruise_t, accel_t, x, y, z, rx, ry, rz, v0, v, accel);
                x += rx * full;
                y += ry * full;
                z += rz * full;
                t += 2 * accel_t + cruise_t;
                if (i % 50 == 49)
                    t += 0.3;  // a pause: the queue fills it with a standstill
                if (i % 20 == 19) {
                    ASSERT_EQ(p->generate(t - 0.05), 0);
                }
            }
            ASSERT_EQ(p->generate(t + 1.0), 0);
        }
        // Each closed-form step lies on its midpoint, and between two steps
        // the position stays within half a step of the last step position
        // (but for an excursion the compressor cancels: a step and its
        // reversal within 0.75 ms): no step is missing. The search may miss
        // a brief excursion past a midpoint that the closed form steps (and
        // steps back); otherwise both find the same steps.
        std::vector<double> ta = a.signed_times();
        std::vector<double> tb = b.signed_times();
        ASSERT_GT(ta.size(), 1000u);
        step_solver* shaped = &closed.first->solver;
        trapezoid_queue_check_sentinels(a.queue);
        trapezoid_move* m = a.queue->first->links.next;
        auto position = [&](double at) {
            while (m->start_time + m->duration < at)
                m = m->links.next;
            return shaped->position_fn(shaped, m, at - m->start_time);
        };
        const double step = 0.0125;
        auto outside = [&](double at, double c) { return std::fabs(position(at) - c) > step * 0.5 + 1e-9; };
        // Outside, and not within an excursion shorter than the compressor's
        // cancel time, 0.75 ms, from back inside to back inside.
        auto escapes = [&](double at, double c) {
            if (!outside(at, c))
                return false;
            double before = at, after = at;
            while (at - before < 0.00075 && outside(before, c))
                before -= 0.00001;
            while (after - at < 0.00075 && outside(after, c))
                after += 0.00001;
            return after - before >= 0.00075;
        };
        double commanded = 0.0;
        double last = 0.0;
        int off_midpoint = 0, escaped = 0;
        for (double signed_time : ta) {
            const double at = std::fabs(signed_time);
            for (double share : {0.25, 0.5, 0.75}) {
                if (last > 0.0 && escapes(last + share * (at - last), commanded))
                    ++escaped;
            }
            const bool forward = signed_time > 0;
            if (std::fabs(position(at) - (commanded + (forward ? 0.5 : -0.5) * step)) > 1e-7)
                ++off_midpoint;
            commanded += forward ? step : -step;
            last = at;
        }
        EXPECT_EQ(off_midpoint, 0);
        EXPECT_EQ(escaped, 0);
        EXPECT_EQ(a.position(), b.position());
        EXPECT_LE(std::llabs(static_cast<long long>(ta.size()) - static_cast<long long>(tb.size())),
                  static_cast<long long>(ta.size() / 2000));
        EXPECT_NEAR(step_solver_get_commanded_pos(&closed.first->solver),
                    step_solver_get_commanded_pos(&searched.first->solver), 1e-9);
        step_solver_free(closed.second);
        step_solver_free(searched.second);
    }
}
