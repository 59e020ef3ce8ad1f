// A stepper's step pipeline without an MCU: a trapezoid queue, a solver and a
// compressor on a 1 GHz clock with no allowed error, so the decoded commands
// give each step's time to the nanosecond.
#pragma once

#include "steps/itersolve.h"
#include "steps/stepcompress.h"
#include "steps/trapq.h"
#include "tests/steps/step_messages.h"

#include <vector>

struct StepPipeline {
    static constexpr double FREQ = 1e9;

    trapezoid_queue* queue = trapezoid_queue_alloc();
    stepcompress* sc = stepcompress_alloc(1);
    stepcompress_sync* group = stepcompress_sync_alloc(nullptr, &sc, 1, 1024);
    step_solver* solver;
    StepReplay replay;

    StepPipeline(step_solver* kind, double step_distance) : solver(kind)
    {
        stepcompress_configure(sc, 0, 0, STEP_MSGID, DIR_MSGID);
        stepcompress_sync_set_time(group, 0.0, FREQ);
        step_solver_set_stepcompress(solver, sc, step_distance);
        step_solver_set_trapezoid_queue(solver, queue);
    }
    ~StepPipeline()
    {
        step_solver_free(solver);
        stepcompress_sync_free(group);
        stepcompress_free(sc);
        trapezoid_queue_free(queue);
    }

    // Generates up to flush_time and decodes every step so far.
    int generate(double flush_time)
    {
        int ret = step_solver_generate_steps(solver, flush_time);
        if (ret != 0)
            return ret;
        ret = stepcompress_commit(sc);
        if (ret == 0)
            ret = stepcompress_flush(sc, UINT64_MAX);
        replay.run(take_messages(stepcompress_messages(sc)));
        return ret;
    }

    // Step times in seconds, signed by direction (+t forward, -t back).
    std::vector<double> signed_times() const
    {
        std::vector<double> out;
        for (const DecodedStep& s : replay.steps)
            out.push_back((s.dir ? 1.0 : -1.0) * static_cast<double>(s.clock) / FREQ);
        return out;
    }

    int64_t position() const { return stepcompress_position_at_clock(sc, UINT64_MAX); }
};
