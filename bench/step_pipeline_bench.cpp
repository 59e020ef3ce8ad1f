// The step pipeline under print-like loads: planned moves go into trapezoid
// queues, the step solvers generate every stepper's steps, the compressors
// and the per-MCU synchronised flush turn them into step commands, which are
// decoded back to check that every step arrived. Reports, per workload, the
// steps per second of CPU time through solver and compression (Cartesian
// steppers and the smoothed extruder apart), steps per step command, bytes
// on the wire per step and the process's peak memory. Each workload runs
// unshaped and with input shaping on X and Y (the shaping solver wrapping
// their own).
#include "mcu/link/link_list.h"
#include "mcu/link/linkmsg.h"
#include "mcu/link/wire_codec.h"
#include "steps/itersolve.h"
#include "steps/kin_shaper.h"
#include "steps/step_solver_kinds.h"
#include "steps/stepcompress.h"
#include "steps/trapq.h"

#include <sys/resource.h>
#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr double MCU_FREQ = 200e6;
constexpr uint32_t MAX_ERROR = 5000;  // 25 us at 200 MHz
constexpr double STEP_DISTANCE = 0.0125;
constexpr double E_STEP_DISTANCE = 0.0025;
constexpr double FLUSH_SLICE = 0.5;  // print time per flush, as the tool head does
constexpr int STEP_MSGID = 17;
constexpr int DIR_MSGID = 60;
// Bytes a block adds around up to 59 bytes of messages.
constexpr double BLOCK_OVERHEAD = 5.0 / 59.0;

// The CPU time of this thread, s: on a shared machine wall time would also
// count the time other processes had the core.
struct Clock {
    static double now()
    {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    }
};

struct Stepper {
    const char* name;
    step_solver* solver;
    stepcompress* sc;
    bool extruder;
    double seconds = 0;         // solver and compression
    double solver_seconds = 0;  // of which in the solver (with the held-back step and buffering)
};

struct Totals {
    uint64_t steps = 0;
    uint64_t commands = 0;
    uint64_t bytes = 0;
};

// The shaping of the shaped runs: mzv at typical frequencies of a
// bed-slinger's axes.
constexpr int SHAPER_TYPE = SHAPER_MZV;
constexpr double SHAPER_FREQ_X = 50.0;
constexpr double SHAPER_FREQ_Y = 40.0;
constexpr double SHAPER_DAMPING = 0.1;

const char* shaping_label(bool shaped)
{
    return shaped ? ", shaped (mzv, X 50 Hz, Y 40 Hz)" : ", unshaped";
}

class Machine {
public:
    explicit Machine(bool shaped)
    {
        motion_ = trapezoid_queue_alloc();
        extrusion_ = trapezoid_queue_alloc();
        add("x", axis_solver('x', shaped), STEP_DISTANCE, motion_, false);
        add("y", axis_solver('y', shaped), STEP_DISTANCE, motion_, false);
        add("z", cartesian_solver_alloc('z'), STEP_DISTANCE / 4, motion_, false);
        step_solver* e = extruder_solver_alloc();
        extruder_set_smooth_time(e, 0.04);
        add("e", e, E_STEP_DISTANCE, extrusion_, true);
        std::vector<stepcompress*> all;
        for (Stepper& s : steppers_)
            all.push_back(s.sc);
        sync_ = stepcompress_sync_alloc(nullptr, all.data(), static_cast<int>(all.size()), 1000);
        stepcompress_sync_set_time(sync_, 0.0, MCU_FREQ);
    }
    ~Machine()
    {
        stepcompress_sync_free(sync_);
        for (Stepper& s : steppers_) {
            step_solver_free(s.solver);
            stepcompress_free(s.sc);
        }
        for (step_solver* inner : inners_)
            step_solver_free(inner);
        trapezoid_queue_free(motion_);
        trapezoid_queue_free(extrusion_);
    }

    // A straight move from the current position by (dx, dy) at `speed`, with
    // the given speed at its start and end, extruding `e` mm with pressure
    // advance `pa`.
    void move(double dx, double dy, double speed, double accel, double junction, double e, double pa)
    {
        double length = std::sqrt(dx * dx + dy * dy);
        double v = speed;
        double v0 = std::min(junction, v);
        double accel_d = (v * v - v0 * v0) / (2 * accel);
        if (2 * accel_d > length) {
            v = std::sqrt(v0 * v0 + accel * length);
            accel_d = length / 2;
        }
        double accel_t = (v - v0) / accel;
        double cruise_t = (length - 2 * accel_d) / v;
        trapezoid_queue_append(motion_, time_, accel_t, cruise_t, accel_t, x_, y_, 0, dx / length, dy / length, 0,
                               v0, v, accel);
        if (e != 0) {
            double r = e / length;
            trapezoid_queue_append(extrusion_, time_, accel_t, cruise_t, accel_t, e_, 0, 0, 1, pa, 0, v0 * r, v * r,
                                   accel * r);
        }
        x_ += dx;
        y_ += dy;
        e_ += e;
        time_ += 2 * accel_t + cruise_t;
        expected_[0] = x_;
        expected_[1] = y_;
        expected_[3] = e_;
        if (time_ >= flushed_ + FLUSH_SLICE)
            flush(time_ - 0.05);
    }

    // Generates and flushes everything up to `until`, decoding what goes out.
    void flush(double until)
    {
        const uint64_t move_clock = static_cast<uint64_t>(until * MCU_FREQ);
        for (Stepper& s : steppers_) {
            // Solver and compression of this stepper; the synchronised flush
            // below then only orders the messages.
            auto start = Clock::now();
            if (step_solver_generate_steps(s.solver, until) != 0)
                fail("generate_steps");
            auto solved = Clock::now();
            if (stepcompress_flush(s.sc, move_clock) != 0)
                fail(stepcompress_last_error(s.sc));
            auto compressed = Clock::now();
            s.solver_seconds += solved - start;
            s.seconds += compressed - start;
        }
        auto start = Clock::now();
        list_head batch;
        list_init(&batch);
        if (stepcompress_sync_collect(sync_, move_clock, &batch) != 0)
            fail(stepcompress_sync_last_error(sync_));
        sync_seconds_ += Clock::now() - start;
        decode(&batch);
        flushed_ = until;
        // Keep a second of pieces for the extruder's smoothing window.
        trapezoid_queue_finalize_moves(motion_, until - 1.0);
        trapezoid_queue_finalize_moves(extrusion_, until - 1.0);
    }

    // Flushes the rest and checks that every stepper ended where it should.
    void finish()
    {
        flush(time_ + 1.0);
        for (Stepper& s : steppers_) {
            auto start = Clock::now();
            if (stepcompress_commit(s.sc) != 0 || stepcompress_flush(s.sc, UINT64_MAX) != 0)
                fail("final flush");
            s.seconds += Clock::now() - start;
        }
        list_head batch;
        list_init(&batch);
        if (stepcompress_sync_collect(sync_, UINT64_MAX, &batch) != 0)
            fail("final collect");
        decode(&batch);
        for (size_t i = 0; i < steppers_.size(); ++i) {
            double distance = steppers_[i].extruder ? E_STEP_DISTANCE : (i == 2 ? STEP_DISTANCE / 4 : STEP_DISTANCE);
            int64_t expected = std::llround(expected_[i] / distance);
            int64_t decoded = positions_[i];
            if (std::llabs(decoded - expected) > 1)
                fail("decoded position differs");
        }
    }

    void report(const char* workload, bool shaped) const
    {
        struct rusage usage {};
        getrusage(RUSAGE_SELF, &usage);
        Totals cart, ext;
        double cart_s = 0, ext_s = 0, cart_solver = 0, ext_solver = 0;
        for (size_t i = 0; i < steppers_.size(); ++i) {
            const Stepper& s = steppers_[i];
            Totals& t = s.extruder ? ext : cart;
            t.steps += totals_[i].steps;
            t.commands += totals_[i].commands;
            t.bytes += totals_[i].bytes;
            (s.extruder ? ext_s : cart_s) += s.seconds;
            (s.extruder ? ext_solver : cart_solver) += s.solver_seconds;
        }
        uint64_t all_steps = cart.steps + ext.steps;
        auto rate = [](uint64_t steps, double s) { return s > 0 ? steps / s / 1e6 : 0.0; };
        std::printf("%s%s\n", workload, shaping_label(shaped));
        std::printf("  cartesian: %llu steps, %.1f M steps/s (%.0f%% of the time in the solver), %.1f steps/command\n",
                    static_cast<unsigned long long>(cart.steps), rate(cart.steps, cart_s),
                    cart_s > 0 ? 100.0 * cart_solver / cart_s : 0.0,
                    cart.commands ? static_cast<double>(cart.steps) / cart.commands : 0.0);
        std::printf("  extruder:  %llu steps, %.2f M steps/s (%.0f%% of the time in the solver), %.1f steps/command\n",
                    static_cast<unsigned long long>(ext.steps), rate(ext.steps, ext_s),
                    ext_s > 0 ? 100.0 * ext_solver / ext_s : 0.0,
                    ext.commands ? static_cast<double>(ext.steps) / ext.commands : 0.0);
        std::printf("  synchronised flush (ordering and slots): %.3f s for %llu step commands\n", sync_seconds_,
                    static_cast<unsigned long long>(cart.commands + ext.commands));
        std::printf("  wire: %.3f bytes/step (messages %.3f, with block framing)\n",
                    (cart.bytes + ext.bytes) * (1.0 + BLOCK_OVERHEAD) / all_steps,
                    static_cast<double>(cart.bytes + ext.bytes) / all_steps);
        std::printf("  print time %.1f s; peak memory (process) %ld KiB\n", time_, usage.ru_maxrss);
    }

private:
    // A Cartesian solver, wrapped in the shaping solver when shaped.
    step_solver* axis_solver(char axis, bool shaped)
    {
        step_solver* own = cartesian_solver_alloc(axis);
        if (!shaped)
            return own;
        shaper_kin* sk = shaper_kin_alloc();
        if (shaper_kin_bind(sk, own) != 0)
            fail("shaper bind");
        shaper_kin_set_params(sk, SHAPER_TYPE, SHAPER_TYPE, SHAPER_FREQ_X, SHAPER_FREQ_Y, SHAPER_DAMPING,
                              SHAPER_DAMPING);
        inners_.push_back(own);
        return &sk->solver;
    }

    void add(const char* name, step_solver* solver, double distance, trapezoid_queue* queue, bool extruder)
    {
        stepcompress* sc = stepcompress_alloc(static_cast<uint32_t>(steppers_.size()));
        stepcompress_configure(sc, MAX_ERROR, 0, STEP_MSGID, DIR_MSGID);
        step_solver_set_stepcompress(solver, sc, distance);
        step_solver_set_trapezoid_queue(solver, queue);
        steppers_.push_back({name, solver, sc, extruder});
    }

    void decode(list_head* batch)
    {
        for (list_node* n = batch->root.next; n != &batch->root; n = n->next) {
            linkmsg* m = linkmsg_of(n);
            int32_t v[5] = {};
            size_t pos = 0;
            int count = 0;
            while (count < 5 && wire_get_int(m->data, static_cast<size_t>(m->len), &pos, &v[count]))
                ++count;
            size_t oid = static_cast<size_t>(v[1]);
            totals_[oid].bytes += static_cast<uint64_t>(m->len);
            if (v[0] == DIR_MSGID) {
                dirs_[oid] = v[2];
            } else if (v[0] == STEP_MSGID) {
                uint16_t steps = static_cast<uint16_t>(v[3]);
                totals_[oid].steps += steps;
                totals_[oid].commands += 1;
                positions_[oid] += dirs_[oid] ? steps : -static_cast<int64_t>(steps);
            }
        }
        linkmsg_free_list(batch);
    }

    [[noreturn]] static void fail(const char* what)
    {
        std::fprintf(stderr, "step pipeline failed: %s\n", what);
        std::exit(1);
    }

    trapezoid_queue* motion_;
    trapezoid_queue* extrusion_;
    std::vector<Stepper> steppers_;
    std::vector<step_solver*> inners_;  // the wrapped solvers of a shaped run
    stepcompress_sync* sync_;
    double time_ = 1.0;
    double flushed_ = 0.0;
    double x_ = 0, y_ = 0, e_ = 0;
    double expected_[4] = {};
    Totals totals_[4];
    int dirs_[4] = {};
    int64_t positions_[4] = {};
    double sync_seconds_ = 0;
};

void long_straight_moves(bool shaped)
{
    Machine m(shaped);
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> speed(100, 300);
    for (int i = 0; i < 400; ++i) {
        double sign = i % 2 ? -1 : 1;
        m.move(sign * 200.0, sign * 150.0, speed(rng), 3000, 0, 0, 0);
    }
    m.finish();
    m.report("long straight moves (200 x 150 mm at 100-300 mm/s, 3000 mm/s^2)", shaped);
}

void short_segments_with_extrusion(bool shaped)
{
    Machine m(shaped);
    std::mt19937 rng(2);
    std::uniform_real_distribution<double> length(0.1, 1.0);
    std::uniform_real_distribution<double> turn(-0.3, 0.3);
    double angle = 0;
    for (int i = 0; i < 100000; ++i) {
        angle += turn(rng);
        double l = length(rng);
        // 0.4 mm line, 0.2 mm layer, 1.75 mm filament: 0.0333 mm of filament per mm.
        m.move(l * std::cos(angle), l * std::sin(angle), 80, 3000, 40, l * 0.0333, 0.04);
    }
    m.finish();
    m.report("100,000 short segments of 0.1-1 mm at 80 mm/s with extrusion and pressure advance 0.04", shaped);
}

void zig_zag_infill(bool shaped)
{
    Machine m(shaped);
    for (int i = 0; i < 3000; ++i) {
        double sign = i % 2 ? -1 : 1;
        m.move(sign * 60.0, 0, 150, 5000, 5, 60 * 0.0333, 0.04);  // an infill line
        m.move(0, 0.45, 150, 5000, 5, 0.45 * 0.0333, 0.04);       // over to the next, 90-degree corners
    }
    m.finish();
    m.report("zig-zag infill: 60 mm lines 0.45 mm apart at 150 mm/s, 90-degree corners", shaped);
}

}  // namespace

// Usage: step_pipeline_bench [straight|short|zigzag|all] [unshaped|shaped]
// (a workload or all, either way or both; run on an otherwise idle core)
int main(int argc, char** argv)
{
    const std::string only = argc > 1 && std::string(argv[1]) != "all" ? argv[1] : "";
    const std::string way = argc > 2 ? argv[2] : "";
    const struct {
        const char* name;
        void (*run)(bool shaped);
    } WORKLOADS[] = {
        {"straight", long_straight_moves},
        {"short", short_segments_with_extrusion},
        {"zigzag", zig_zag_infill},
    };
    for (bool shaped : {false, true})
        for (const auto& workload : WORKLOADS)
            if (way.empty() || way == (shaped ? "shaped" : "unshaped"))
                if (only.empty() || only == workload.name)
                    workload.run(shaped);
    return 0;
}
