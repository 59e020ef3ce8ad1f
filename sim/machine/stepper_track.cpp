/*
 * Keeps each queued step run in two deques. The live queue answers position queries and shrinks as
 * position_at folds finished runs into the base count; the history serves the step listings and is
 * trimmed only by size or by a stop. Both hold runs in time order, which the bisections rely on,
 * and stop_at cuts both alike so that they agree on the steps made.
 */
#include "sim/machine/stepper_track.h"

#include <iterator>

void StepperTrack::reset(int64_t position, uint64_t clock)
{
    base_ = position;
    end_count_ = position;
    last_clock_ = clock;
    runs_.clear();
    history_.clear();
}

uint64_t StepperTrack::step_clock(const Run& run, uint32_t k)
{
    // The k-th step is k intervals on, each interval `add` longer than the one before.
    int64_t kk = k;
    // With interval 100 and add 10, step 3 falls at 300 + 10 * 3 * 2 / 2 = 330 ticks after the
    // start (steps at 100, 210, 330). The sum is signed because add may be negative.
    int64_t offset = kk * static_cast<int64_t>(run.interval) + static_cast<int64_t>(run.add) * kk * (kk - 1) / 2;
    return run.start + static_cast<uint64_t>(offset < 0 ? 0 : offset);
}

uint32_t StepperTrack::steps_by(const Run& run, uint64_t clock)
{
    if (clock >= run.end)
        return run.count;
    // Step clocks only grow within a run, so the steps taken by `clock` are
    // found by bisection over the step index.
    uint32_t low = 0, high = run.count;  // step `low` is at or before clock, step `high` after it
    while (high - low > 1) {
        uint32_t middle = low + (high - low) / 2;
        if (step_clock(run, middle) <= clock)
            low = middle;
        else
            high = middle;
    }
    return low;
}

void StepperTrack::queue_steps(uint32_t interval, uint16_t count, int16_t add)
{
    if (count == 0)
        return;
    // The end is filled in next, since step_clock needs the other fields first.
    Run run{last_clock_, interval, add, count, direction_, 0, end_count_};
    run.end = step_clock(run, count);
    end_count_ += direction_ * static_cast<int64_t>(count);
    last_clock_ = run.end;
    runs_.push_back(run);
    history_.push_back(run);
    if (history_.size() > HISTORY_RUNS)
        history_.pop_front();
}

int64_t StepperTrack::position_at(uint64_t clock)
{
    // Queries that go back further than the margin would miss the runs folded here.
    while (!runs_.empty() && runs_.front().end + fold_margin_ <= clock) {
        base_ += runs_.front().direction * static_cast<int64_t>(runs_.front().count);
        runs_.pop_front();
    }
    // Finds the last run started before the clock. If it has already ended, steps_by gives its
    // full count, which also covers a pause between runs.
    auto after = std::partition_point(runs_.begin(), runs_.end(), [clock](const Run& run) { return run.start < clock; });
    if (after == runs_.begin())
        return base_;
    const Run& under_way = *std::prev(after);
    return under_way.before + under_way.direction * static_cast<int64_t>(steps_by(under_way, clock));
}

void StepperTrack::cut(std::deque<Run>& runs, uint64_t clock)
{
    while (!runs.empty() && runs.back().start >= clock)
        runs.pop_back();
    if (runs.empty())
        return;
    Run& last = runs.back();
    uint32_t kept = steps_by(last, clock);
    // The clock fell before the first step, so the run made none.
    if (kept == 0) {
        runs.pop_back();
        return;
    }
    last.count = static_cast<uint16_t>(kept);
    last.end = step_clock(last, kept);
}

void StepperTrack::stop_at(uint64_t clock)
{
    cut(runs_, clock);
    cut(history_, clock);
    end_count_ = runs_.empty() ? base_ : runs_.back().before + runs_.back().direction * runs_.back().count;
    if (!runs_.empty())
        last_clock_ = runs_.back().end;
    else if (last_clock_ > clock)
        last_clock_ = clock;
}

size_t StepperTrack::runs_waiting_after(uint64_t clock) const
{
    size_t waiting = 0;
    // Walks from the newest run back and stops at the first one already started.
    for (auto run = runs_.rbegin(); run != runs_.rend() && run->start > clock; ++run)
        ++waiting;
    return waiting;
}

std::vector<std::pair<uint64_t, int>> StepperTrack::steps_between(uint64_t from, uint64_t to) const
{
    std::vector<std::pair<uint64_t, int>> steps;
    for (const Run& run : history_) {
        if (run.end < from || run.start >= to)
            continue;
        for (uint32_t k = 1; k <= run.count; ++k) {
            uint64_t clock = step_clock(run, k);
            if (clock >= from && clock <= to)
                steps.emplace_back(clock, run.direction);
        }
    }
    return steps;
}

uint64_t StepperTrack::count_steps_between(uint64_t from, uint64_t to) const
{
    if (to <= from)
        return 0;
    // Runs follow each other, so their last-step clocks only grow.
    auto run = std::lower_bound(history_.begin(), history_.end(), from,
                                [](const Run& r, uint64_t clock) { return r.end < clock; });
    uint64_t count = 0;
    for (; run != history_.end() && run->start < to; ++run) {
        // steps_by counts steps at or before a clock, so both bounds move back one tick to include
        // `from` and leave out `to`. At from 0 that would wrap around, hence the special case.
        uint64_t by_end = steps_by(*run, to - 1);
        uint64_t before = from == 0 ? 0 : steps_by(*run, from - 1);
        count += by_end - before;
    }
    return count;
}
