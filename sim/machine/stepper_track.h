// Where a simulated stepper stands at a given MCU clock, by clock arithmetic:
// the firmware hands over step runs (first step `interval` ticks after the
// previous step, each further interval growing by `add`), and the step count
// at any clock is found by solving for the run's step index, never by
// walking one event per step. Runs that lie wholly in the past fold into the
// base count, so the queue stays as short as the firmware's own. The runs of
// a stepper follow each other in time, so the count at a clock is that
// before the one run under way plus its steps so far: found by bisection,
// however many runs are queued (an accelerometer asks thousands of times a
// second).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

class StepperTrack {
public:
    // Step count (signed) and the clock of the last step before any run.
    void reset(int64_t position, uint64_t clock);
    // Direction of the runs queued from now on: +1 or -1 steps.
    void set_direction(int direction) { direction_ = direction < 0 ? -1 : 1; }
    // Queues a run of `count` steps; its first step is `interval` ticks after
    // the last step queued (or the reset clock).
    void queue_steps(uint32_t interval, uint16_t count, int16_t add);
    // The step count at `clock`. Clocks asked for go forward, give or take
    // the fold margin: runs that ended more than that before one are folded
    // in and not seen again by an earlier clock.
    int64_t position_at(uint64_t clock);
    // Ticks of runs kept behind the latest clock asked for (0 by default), so
    // that work timed a little in the past sees the same positions.
    void set_fold_margin(uint64_t ticks) { fold_margin_ = ticks; }
    // Stops at `clock`: steps after it are dropped. The clock of the last step
    // left stays the last step clock.
    void stop_at(uint64_t clock);
    // Runs whose first step is still to come after `clock` (they hold a slot
    // of the MCU's move queue).
    size_t runs_waiting_after(uint64_t clock) const;
    // Every step kept in the history between the clocks, as (clock, +1 or -1).
    std::vector<std::pair<uint64_t, int>> steps_between(uint64_t from, uint64_t to) const;
    // How many steps of the history lie at from <= clock < to (found by
    // bisection over the runs, so a long history costs little).
    uint64_t count_steps_between(uint64_t from, uint64_t to) const;
    // Sets the clock the next run counts from (after a step clock reset).
    void set_last_step_clock(uint64_t clock) { last_clock_ = clock; }
    // Clock of the last step queued.
    uint64_t last_step_clock() const { return last_clock_; }
    size_t queued_runs() const { return runs_.size(); }

    // Runs kept for steps_between, at most.
    static constexpr size_t HISTORY_RUNS = 200000;

private:
    struct Run {
        uint64_t start;     // clock of the step before the run
        uint32_t interval;
        int16_t add;
        uint16_t count;
        int direction;
        uint64_t end;       // clock of its last step
        int64_t before;     // the count before its first step
    };

    // Clock of step k (1-based) of a run.
    static uint64_t step_clock(const Run& run, uint32_t k);
    static uint32_t steps_by(const Run& run, uint64_t clock);
    // Drops the steps after `clock` from the runs.
    static void cut(std::deque<Run>& runs, uint64_t clock);

    uint64_t fold_margin_ = 0;
    int64_t base_ = 0;       // count after every run that was folded in
    int64_t end_count_ = 0;  // count after every run queued
    uint64_t last_clock_ = 0;
    int direction_ = 1;
    std::deque<Run> runs_;
    std::deque<Run> history_;  // every run queued (trimmed at HISTORY_RUNS), cut where stopped
};
