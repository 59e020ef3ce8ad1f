// Where a simulated stepper stands at a given MCU clock, by clock arithmetic:
// the firmware hands over step runs (first step `interval` ticks after the
// previous step, each further interval growing by `add`), and the step count
// at any clock is found by solving for the run's step index, never by
// walking one event per step. Runs that lie wholly in the past fold into the
// base count, so the queue stays as short as the firmware's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

class StepperTrack {
public:
    // Step count (signed) and the clock of the last step before any run.
    void reset(int64_t position, uint64_t clock);
    // Direction of the runs queued from now on: +1 or -1 steps.
    void set_direction(int direction) { direction_ = direction < 0 ? -1 : 1; }
    // Queues a run of `count` steps; its first step is `interval` ticks after
    // the last step queued (or the reset clock).
    void queue_steps(uint32_t interval, uint16_t count, int16_t add);
    // The step count at `clock`. Clocks asked for go forward: runs that ended
    // before one are folded in and not seen again by an earlier clock.
    int64_t position_at(uint64_t clock);
    // Clock of the last step queued.
    uint64_t last_step_clock() const { return last_clock_; }
    size_t queued_runs() const { return runs_.size(); }

private:
    struct Run {
        uint64_t start;     // clock of the step before the run
        uint32_t interval;
        int16_t add;
        uint16_t count;
        int direction;
        uint64_t end;       // clock of its last step
    };

    // Clock of step k (1-based) of a run.
    static uint64_t step_clock(const Run& run, uint32_t k);
    static uint32_t steps_by(const Run& run, uint64_t clock);

    int64_t base_ = 0;       // count after every run that was folded in
    uint64_t last_clock_ = 0;
    int direction_ = 1;
    std::deque<Run> runs_;
};
