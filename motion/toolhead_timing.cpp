// The tool head's clock: print time kept ahead of the main MCU, released
// moves placed on the print-time line, step generation and MCU flushing in
// bounded batches, refill after idle periods, throttling, dwells, waits and
// the slice-wise release of a move that stops on a trigger.
#include "motion/toolhead.h"

#include "host/printer.h"
#include "host/reactor.h"
#include "platform/clock.h"
#include "mcu/mcu.h"
#include "motion/extruder_axis.h"
#include "steps/trapq.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <thread>

// Moves the print time to the target in batches, and in each one generates steps, finalizes used
// pieces and flushes the MCUs. From 10.0 to 11.2 the batches end at 10.5, 11.0 and 11.2. The
// target must not lie behind print_time_, because the min() below would pull the clock back. After
// a stop request the clock stays at the last finished batch.
void ToolHead::advance_move_time(double next_print_time)
{
    // A target that is no number would never be reached: the loop below
    // would run for ever and take the host thread with it.
    if (!std::isfinite(next_print_time))
        throw std::runtime_error("Print time advance refused: target time is not finite");
    for (;;) {
        // A requested stop generates nothing more; the stop itself follows.
        if (stop_requested.load())
            return;
        print_time_ = std::min(print_time_ + BATCH_TIME, next_print_time);
        // Step generation stays scan_delay_ behind the print time, for sources that need to see
        // motion beyond the step they compute. With a delay of 0.001, print time 10.5 gives
        // 10.499. The floor keeps it from falling behind what was already flushed.
        double sg_time = std::max(min_flush_time_, print_time_ - scan_delay_);
        for (const StepSource& source : step_sources_)
            source(sg_time);
        // Pieces are kept for one more scan_delay_ after generation has passed them, so a source
        // that looks back that far still finds them.
        double free_time = std::max(min_flush_time_, sg_time - scan_delay_);
        trapezoid_queue_finalize_moves(motion_queue_, free_time);
        if (extruder_ != nullptr)
            extruder_->finalize_moves(free_time);
        // Flushing trails generation by move_flush_time_: with 0.05, steps made up to 10.499 are
        // flushed up to 10.449.
        double mcu_time = std::max(min_flush_time_, sg_time - move_flush_time_);
        for (MCU* mcu : mcu_list_)
            mcu->flush_steps(mcu_time);
        if (print_time_ >= next_print_time)
            return;
    }
}

void ToolHead::sync_print_time()
{
    double now = monotonic_seconds();
    double est = estimated_print_time(now);
    double t = std::max(est + REFILL_MARGIN, min_flush_time_) + scan_delay_;
    t = std::max(t, est + buffer_time_start_);
    if (t > print_time_) {
        print_time_ = t;
        printer_.emit_event_sync("toolhead:sync_print_time", now, est, print_time_);
    }
}

void ToolHead::flush_all_steps()
{
    // Released first, because this can switch the state to Main and arm the buffer timer; the
    // lines below then undo both.
    plan_queue_.plan_and_release(false);
    stall_check_time_ = -1.0;
    queue_state_ = QueueState::Drained;
    printer_.reactor()->set_timer(buffer_timer_, Reactor::NEVER);
    plan_queue_.set_release_time(buffer_time_high_);
    idle_flush_mark_ = 0.0;
    // Covers the last motion plus the scan delay, so its final steps are generated too. With print
    // time and motion end both at 10.0 and a delay of 0.001, the flush goes to 10.001. The result
    // becomes the floor for later batches.
    double flush_time = std::max(print_time_ - scan_delay_, kin_move_end_time_ + scan_delay_);
    min_flush_time_ = std::max(min_flush_time_, flush_time);
    advance_move_time(std::max(print_time_, min_flush_time_));
    stop_requested.store(false);
}

// While moves stream in, only the look-ahead is emptied and the state stays Main. In the other
// states the whole pipeline is flushed first.
void ToolHead::drain_lookahead()
{
    if (queue_state_ != QueueState::Main)
        flush_all_steps();
    plan_queue_.plan_and_release(false);
}

// Returns its own next wake time. With 1.6 s buffered and a low mark of 1.0 s it sleeps 0.6 s; at
// or below the mark it flushes everything and goes off until it is armed again.
double ToolHead::flush_handler(double eventtime)
{
    double buffer = print_time_ - estimated_print_time(eventtime);
    if (buffer > buffer_time_low_)
        return eventtime + buffer - buffer_time_low_;
    double before = print_time_;
    flush_all_steps();
    // Set after the flush, which clears it. throttle_queue later compares it with the MCU's time
    // to tell a stall from a real pause.
    if (print_time_ != before)
        idle_flush_mark_ = print_time_;
    return Reactor::NEVER;
}

// Holds the caller back while more than buffer_time_high_ is planned ahead of the MCU. Outside
// Main it also starts a refill, arming the buffer timer so that moves waiting in the look-ahead go
// out even if no more follow.
void ToolHead::throttle_queue()
{
    double now = monotonic_seconds();
    if (queue_state_ != QueueState::Main) {
        if (idle_flush_mark_ != 0.0) {
            double est = estimated_print_time(now);
            double mark = idle_flush_mark_;
            idle_flush_mark_ = 0.0;
            // New moves came after the buffer timer drained the pipeline for
            // lack of input while the MCU was still moving.
            if (est < mark)
                stalls_ += 1.0;
        }
        queue_state_ = QueueState::Refill;
        stall_check_time_ = -1.0;
        printer_.reactor()->set_timer(buffer_timer_, now + REFILL_MARGIN);
    }
    for (;;) {
        double est = estimated_print_time(now);
        // With print time 15.0, an estimate of 12.5 and a high mark of 2.0, the buffer is 0.5 s
        // too long and the loop waits.
        double excess = print_time_ - est - buffer_time_high_;
        if (excess <= 0.0) {
            // Lets later pushes skip this function until the print time passes the mark. With an
            // estimate of 12.5 and a high mark of 2.0 that is 14.6.
            if (queue_state_ == QueueState::Main)
                stall_check_time_ = est + buffer_time_high_ + REFILL_MARGIN;
            return;
        }
        // A shutdown pending from another thread ends the wait: the command
        // returns and the host loop runs the shutdown before the next line.
        if (!may_wait_ || printer_.shutdown_pending_or_entered()) {
            stall_check_time_ = Reactor::NEVER;
            return;
        }
        // Yields for the present moment only, so timers get their turn and the buffer is measured
        // again on each pass.
        now = monotonic_seconds();
        printer_.reactor()->yield_until(now);
    }
}

// Gives the released moves their absolute times, one after the other, and then advances the clock
// over them. The first release after a drain switches to Main and starts the buffer timer at once;
// DripFeed keeps its state.
void ToolHead::emit_planned_moves(std::vector<Move>& released)
{
    if (queue_state_ != QueueState::Main) {
        if (queue_state_ != QueueState::DripFeed) {
            queue_state_ = QueueState::Main;
            stall_check_time_ = -1.0;
            printer_.reactor()->set_timer(buffer_timer_, Reactor::NOW);
        }
        sync_print_time();
    }
    double t = print_time_;
    for (Move& move : released) {
        if (move.xyz_motion)
            trapezoid_queue_append(motion_queue_, t, move.accel_time, move.cruise_time, move.decel_time,
                                   move.start_position[0], move.start_position[1], move.start_position[2],
                                   move.direction[0], move.direction[1], move.direction[2], move.start_speed,
                                   move.cruise_speed, move.acceleration);
        if (move.axis_deltas[3] != 0.0 && extruder_ != nullptr)
            extruder_->move(t, move);
        t = ((t + move.accel_time) + move.cruise_time) + move.decel_time;
        if (move.xyz_motion)
            xyz_move_end_time_ = t;
        // Callbacks get the end time as soon as it is known, before the steps of this release are
        // generated.
        for (const Move::EndCallback& callback : move.end_callbacks)
            callback(t, 0.0);
    }
    // The slices may end early, so the time actually reached replaces the planned end. Otherwise
    // the call below would release the rest of the move.
    if (queue_state_ == QueueState::DripFeed) {
        advance_trigger_move_time(t);
        t = print_time_;
    }
    advance_move_time(t);
    kin_move_end_time_ = t;
    // The planned end was not reached. Without this correction the flush during abort_motion would
    // run on to the end of the dropped moves.
    if (stop_requested.load()) {
        kin_move_end_time_ = print_time_;
        abort_motion();
    }
}

// Keeps little motion ahead of the MCU, so that a trigger leaves little to run out. With the
// default times the lead is 0.05 + 0.1 + 0.001 = 0.151 s. At print time 30.4 and an estimate of
// 30.1 it sleeps 0.149 s, then checks the stop conditions again before releasing a slice of up to
// 0.05 s.
void ToolHead::advance_trigger_move_time(double next_print_time)
{
    double delay = move_flush_time_ + DRIP_MARGIN + scan_delay_;
    while (print_time_ < next_print_time) {
        if (drip_stop()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return;
        }
        // Nothing more is released once a shutdown is pending or entered.
        if (stop_requested.load() || printer_.shutdown_pending_or_entered())
            return;
        double est = estimated_print_time(monotonic_seconds());
        double wait = print_time_ - est - delay;
        if (wait > 0.0 && may_wait_) {
            std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long long>(wait * 1e6)));
            continue;
        }
        advance_move_time(std::min(print_time_ + DRIP_SLICE, next_print_time));
    }
}

double ToolHead::queued_end_time()
{
    drain_lookahead();
    // After a drain the print time may lie behind the MCU, so it is brought forward before it is
    // handed out.
    if (queue_state_ != QueueState::Main)
        sync_print_time();
    return print_time_;
}

void ToolHead::dwell(double seconds)
{
    drain_lookahead();
    if (queue_state_ != QueueState::Main)
        sync_print_time();
    // A negative dwell counts as zero. A NaN passes through std::max in this argument order and
    // makes advance_move_time throw.
    advance_move_time(print_time_ + std::max(seconds, 0.0));
    throttle_queue();
}

// In Main this waits for the buffer timer to drain the pipeline, and then for the MCU to pass the
// print time. It has to yield rather than sleep, because that timer runs in the reactor.
void ToolHead::wait_until_idle()
{
    drain_lookahead();
    double now = monotonic_seconds();
    for (;;) {
        if (queue_state_ != QueueState::Main && print_time_ < estimated_print_time(now))
            return;
        if (!may_wait_ || printer_.shutdown_pending_or_entered())
            return;
        now = printer_.reactor()->yield_until(monotonic_seconds());
    }
}

void ToolHead::at_queue_end(QueueEndCallback callback)
{
    if (!callback)
        return;
    // Attaching to the last planned move does not force a release, so the look-ahead can still
    // join later moves to it. If the queue is cleared, the callback goes with the move.
    if (Move* last = plan_queue_.last_move()) {
        last->end_callbacks.push_back(std::move(callback));
        return;
    }
    drain_lookahead();
    if (queue_state_ != QueueState::Main)
        sync_print_time();
    callback(print_time_, 0.0);
}

void ToolHead::add_step_source(StepSource source)
{
    step_sources_.push_back(std::move(source));
}

void ToolHead::set_scan_time(double new_time, double old_time)
{
    // Steps still pending are generated under the old delay before it changes.
    flush_all_steps();
    if (old_time != 0.0) {
        // Removes one entry only, so two users with the same scan time each keep their own. The
        // match is exact, so the old time must be the value registered before.
        auto found = std::find(scan_times_.begin(), scan_times_.end(), old_time);
        if (found != scan_times_.end())
            scan_times_.erase(found);
    }
    if (new_time != 0.0)
        scan_times_.push_back(new_time);
    // The longest scan time decides: 0.02 and 0.035 give a delay of 0.036.
    if (!scan_times_.empty())
        scan_delay_ = *std::max_element(scan_times_.begin(), scan_times_.end()) + SCAN_MARGIN;
}

// Lets motion outside the planned moves extend the time that flush_all_steps covers. An earlier
// time has no effect.
void ToolHead::raise_kin_time(double print_time)
{
    kin_move_end_time_ = std::max(kin_move_end_time_, print_time);
}
