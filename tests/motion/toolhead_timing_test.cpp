/*
 * Checks how the tool head's print time, queue state and buffer timer follow an MCU clock that the
 * test sets by hand. Each table row gets a freshly built tool head with print time and MCU clock
 * at 0, drives it through one scenario and makes its own checks. A queued move waits in the
 * look-ahead until it is released; release turns it into print time, and the step source records
 * how far steps were generated. The clock does not run on in these rows, so a row must set it
 * ahead before a call that waits for the MCU, unless a shutdown ends the wait.
 */
#include "tests/motion/toolhead_fixture.h"

#include "platform/clock.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <stdexcept>
#include <vector>

namespace {

using State = ToolHead::QueueState;

struct TimingTest : ToolHeadFixture {
    int sync_events = 0;
    // Holds host time, MCU estimate and print time in that order. It is empty until the first
    // sync, so check sync_events before indexing it.
    std::vector<double> last_sync;

    TimingTest()
    {
        build();
        printer.on_event_sync("toolhead:sync_print_time:99", [this](double now, double est, double print_time) {
            ++sync_events;
            last_sync = {now, est, print_time};
        });
    }

    // The step source's flush times since the last call.
    std::vector<double> take_flushes()
    {
        // The record is copied and then cleared, so a second call returns just the flushes made in
        // between.
        std::vector<double> flushes = steps->flush_times;
        steps->flush_times.clear();
        return flushes;
    }
};

// One scenario of the tool head's clock against the stand-in MCU clock.
struct TimingCase {
    const char* name;
    // An ASSERT that fails inside a row returns from that lambda, which skips the rest of the row
    // and marks the test as failed.
    std::function<void(TimingTest&)> run;
};

void PrintTo(const TimingCase& c, std::ostream* out)
{
    *out << c.name;
}

void expect_times(const std::vector<double>& got, const std::vector<double>& want)
{
    // The size check must be fatal, since the loop indexes got by the length of want. It ends this
    // helper, not the caller.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_NEAR(got[i], want[i], 1e-9) << "entry " << i;
}

const TimingCase TIMING_CASES[] = {
    {"advancing 1.3 s runs batches of 0.5, 0.5 and 0.3 s",
     [](TimingTest& t) {
         // With no scan times set the scan delay is 0.001, so the batches ending at 0.5, 1.0 and
         // 1.3 flush to 0.499, 0.999 and 1.299.
         t.toolhead->advance_move_time(1.3);
         EXPECT_DOUBLE_EQ(t.toolhead->print_time(), 1.3);
         // Each batch generates steps up to its end less the scan delay.
         expect_times(t.take_flushes(), {0.499, 0.999, 1.299});
     }},
    {"a target time that is no number is refused, never chased",
     [](TimingTest& t) {
         t.toolhead->advance_move_time(1.3);
         // Advancing in batches could never arrive at either value. The throw must come before any
         // batch runs, so print time and the flush list stay as the first advance left them.
         EXPECT_THROW(t.toolhead->advance_move_time(std::numeric_limits<double>::quiet_NaN()), std::runtime_error);
         EXPECT_THROW(t.toolhead->advance_move_time(std::numeric_limits<double>::infinity()), std::runtime_error);
         EXPECT_DOUBLE_EQ(t.toolhead->print_time(), 1.3);
         expect_times(t.take_flushes(), {0.499, 0.999, 1.299});
     }},
    {"a stop request advances nothing",
     [](TimingTest& t) {
         // The flag is set directly, without request_stop(), which shows that it is enough by
         // itself to hold print time at 0.
         t.toolhead->stop_requested.store(true);
         t.toolhead->advance_move_time(1.3);
         EXPECT_DOUBLE_EQ(t.toolhead->print_time(), 0.0);
         EXPECT_TRUE(t.take_flushes().empty());
     }},
    {"sync puts print time buffer_time_start ahead of the MCU, once",
     [](TimingTest& t) {
         t.clock.set_estimated_print_time(10.0);
         t.toolhead->sync_print_time();
         EXPECT_NEAR(t.toolhead->print_time(), 10.25, 1e-9);
         EXPECT_EQ(t.sync_events, 1);
         EXPECT_NEAR(t.last_sync[1], 10.0, 1e-9);
         // Print time already leads the MCU by 0.25 s, so this second call changes nothing and
         // sends no event.
         t.toolhead->sync_print_time();
         EXPECT_EQ(t.sync_events, 1);
         EXPECT_NEAR(t.toolhead->print_time(), 10.25, 1e-9);
     }},
    {"the buffer timer sleeps until the buffer falls to buffer_time_low",
     [](TimingTest& t) {
         t.toolhead->advance_move_time(11.5);
         t.clock.set_estimated_print_time(10.0);
         double now = monotonic_seconds();
         // The buffer holds 11.5 - 10.0 = 1.5 s. It reaches buffer_time_low, 1.0 s, after another
         // 0.5 s, which is the wake time returned.
         EXPECT_NEAR(t.toolhead->flush_handler(now), now + 0.5, 1e-6);
         EXPECT_EQ(t.toolhead->queue_state(), State::Drained);  // untouched
     }},
    {"the buffer timer drains at buffer_time_low and parks",
     [](TimingTest& t) {
         ASSERT_TRUE(t.toolhead->move({10, 0, 0, 0}, 100));
         t.toolhead->plan_queue().plan_and_release(false);
         ASSERT_EQ(t.toolhead->queue_state(), State::Main);
         double end = t.toolhead->print_time();
         t.toolhead->advance_move_time(end + 0.8);  // as if more had been queued
         // With the MCU at the move's end the buffer is 0.8 s, below the 1.0 s of buffer_time_low,
         // so the handler drains instead of sleeping.
         t.clock.set_estimated_print_time(end);
         EXPECT_EQ(t.toolhead->flush_handler(monotonic_seconds()), Reactor::NEVER);
         EXPECT_EQ(t.toolhead->queue_state(), State::Drained);
         EXPECT_EQ(t.toolhead->buffer_timer()->waketime, Reactor::NEVER);
     }},
    {"a refill while the MCU still runs drained motion counts a stall",
     [](TimingTest& t) {
         ASSERT_TRUE(t.toolhead->move({10, 0, 0, 0}, 100));
         // The buffer timer finds too little queued and drains on its own.
         EXPECT_EQ(t.toolhead->flush_handler(monotonic_seconds()), Reactor::NEVER);
         // The drain leaves this mark at the time the generated motion ends, scan delay included.
         // The next refill compares it with the MCU clock to tell a stall from a normal pause.
         double mark = t.toolhead->idle_flush_mark();
         ASSERT_GT(mark, 0.0);
         EXPECT_NEAR(mark, t.toolhead->kin_move_end_time() + t.toolhead->scan_delay(), 1e-9);
         // The MCU is still 0.05 s short of the mark, so the next move arrives while drained
         // motion is running.
         t.clock.set_estimated_print_time(mark - 0.05);
         ASSERT_TRUE(t.toolhead->move({20, 0, 0, 0}, 100));
         EXPECT_EQ(t.toolhead->queue_state(), State::Refill);
         EXPECT_EQ(t.toolhead->stalls(), 1.0);
         // The refill uses up the mark, so the same drain cannot be counted twice.
         EXPECT_EQ(t.toolhead->idle_flush_mark(), 0.0);
         EXPECT_LT(t.toolhead->buffer_timer()->waketime, Reactor::NEVER);
     }},
    {"a refill after the MCU passed the drained motion counts no stall",
     [](TimingTest& t) {
         ASSERT_TRUE(t.toolhead->move({10, 0, 0, 0}, 100));
         t.toolhead->flush_handler(monotonic_seconds());
         // Here the MCU is 0.05 s past the mark, so the pause counts as idle time and not as a
         // stall.
         t.clock.set_estimated_print_time(t.toolhead->idle_flush_mark() + 0.05);
         ASSERT_TRUE(t.toolhead->move({20, 0, 0, 0}, 100));
         EXPECT_EQ(t.toolhead->queue_state(), State::Refill);
         EXPECT_EQ(t.toolhead->stalls(), 0.0);
     }},
    {"released moves switch to Main and wake the buffer timer at the next pass",
     [](TimingTest& t) {
         ASSERT_TRUE(t.toolhead->move({10, 0, 0, 0}, 100));
         t.toolhead->plan_queue().plan_and_release(false);
         EXPECT_EQ(t.toolhead->queue_state(), State::Main);
         EXPECT_EQ(t.toolhead->buffer_timer()->waketime, Reactor::NOW);
         // The release finds the tool head drained and syncs first, which puts the start of the
         // motion at 0 + 0.25.
         EXPECT_EQ(t.sync_events, 1);
         // The move starts 0.25 s ahead of the MCU and print time follows its end.
         EXPECT_NEAR(t.toolhead->kin_move_end_time(), t.toolhead->print_time(), 1e-12);
         EXPECT_GT(t.toolhead->print_time(), 0.25);
     }},
    {"a dwell with a negative time advances nothing but drains the look-ahead",
     [](TimingTest& t) {
         ASSERT_TRUE(t.toolhead->move({10, 0, 0, 0}, 100));
         t.toolhead->dwell(-1.0);
         EXPECT_TRUE(t.toolhead->plan_queue().empty());
         // Print time is where the drain and the sync after it put it.
         EXPECT_NEAR(t.toolhead->min_flush_time(), t.toolhead->kin_move_end_time() + t.toolhead->scan_delay(), 1e-12);
         // The motion starts at 0.25, so its end already lies beyond the sync's usual target. The
         // flush time decides instead, and print time ends two scan delays after the motion.
         EXPECT_NEAR(t.toolhead->print_time(), t.toolhead->min_flush_time() + t.toolhead->scan_delay(), 1e-12);
     }},
    {"a dwell on an idle tool head waits its time after the sync",
     [](TimingTest& t) {
         t.toolhead->dwell(0.5);
         // The sync gives 0 + 0.25 and the dwell adds 0.5, which makes 0.75.
         EXPECT_NEAR(t.toolhead->print_time(), 0.75, 1e-9);
         EXPECT_EQ(t.toolhead->queue_state(), State::Refill);
     }},
    {"at_queue_end on an empty look-ahead calls back at once",
     [](TimingTest& t) {
         t.clock.set_estimated_print_time(3.0);
         std::vector<double> calls;
         // With no move to attach to, the callback runs inside this call, after a sync to 3.0 +
         // 0.25.
         t.toolhead->at_queue_end([&](double print_time, double) { calls.push_back(print_time); });
         expect_times(calls, {3.25});
     }},
    {"at_queue_end with a queued move calls back when the move is emitted",
     [](TimingTest& t) {
         ASSERT_TRUE(t.toolhead->move({10, 0, 0, 0}, 100));
         std::vector<double> calls;
         t.toolhead->at_queue_end([&](double print_time, double) { calls.push_back(print_time); });
         EXPECT_TRUE(calls.empty());
         // Asking for the end time empties the look-ahead, which emits the move and runs its
         // callback with the move's end time.
         t.toolhead->queued_end_time();
         expect_times(calls, {t.toolhead->kin_move_end_time()});
     }},
    {"scan times: the largest plus 1 ms; removing the last keeps the delay",
     [](TimingTest& t) {
         t.toolhead->set_scan_time(0.02, 0.0);
         // The second argument names the time being replaced, so 0.02 goes and 0.03 is the one
         // entry left.
         t.toolhead->set_scan_time(0.03, 0.02);
         expect_times(t.toolhead->scan_times(), {0.03});
         EXPECT_NEAR(t.toolhead->scan_delay(), 0.031, 1e-12);
         // A new time of 0 adds no entry. The list becomes empty but the delay is not lowered, so
         // it stays at 0.03 + 0.001.
         t.toolhead->set_scan_time(0.0, 0.03);
         EXPECT_TRUE(t.toolhead->scan_times().empty());
         EXPECT_NEAR(t.toolhead->scan_delay(), 0.031, 1e-12);
     }},
    {"queued_end_time of an idle tool head syncs with the MCU",
     [](TimingTest& t) {
         t.clock.set_estimated_print_time(10.0);
         EXPECT_NEAR(t.toolhead->queued_end_time(), 10.25, 1e-9);
         EXPECT_EQ(t.sync_events, 1);
     }},
    {"wait_until_idle returns once the MCU has run everything",
     [](TimingTest& t) {
         ASSERT_TRUE(t.toolhead->move({10, 0, 0, 0}, 100));
         ASSERT_TRUE(t.toolhead->move({0, 10, 0, 0}, 100));
         t.toolhead->plan_queue().plan_and_release(false);
         // The clock must pass the end of the motion before the wait, or the wait would not
         // return.
         t.clock.set_estimated_print_time(t.toolhead->print_time() + 1.0);
         t.toolhead->wait_until_idle();
         EXPECT_EQ(t.toolhead->queue_state(), State::Drained);
     }},
    {"after shutdown, waits and throttling return at once",
     [](TimingTest& t) {
         ASSERT_TRUE(t.toolhead->move({10, 0, 0, 0}, 100));
         t.toolhead->plan_queue().plan_and_release(false);
         // The 30 s lead is set up before the shutdown, so both calls below would have something
         // to wait for if the shutdown did not stop them.
         t.toolhead->advance_move_time(t.toolhead->print_time() + 30.0);  // far ahead of the MCU at 0
         t.printer.emit_event("shutdown");
         EXPECT_FALSE(t.toolhead->may_wait());
         t.toolhead->wait_until_idle();
         t.toolhead->throttle_queue();
         EXPECT_EQ(t.toolhead->stall_check_time(), Reactor::NEVER);
     }},
    {"a throttle check in Main schedules the next one",
     [](TimingTest& t) {
         ASSERT_TRUE(t.toolhead->move({10, 0, 0, 0}, 100));
         t.toolhead->plan_queue().plan_and_release(false);
         t.clock.set_estimated_print_time(0.2);
         t.toolhead->throttle_queue();
         // The next check is counted from the MCU time set above: 0.2 + 2.0 + 0.1 = 2.3. The short
         // move leaves far less than 2 s buffered, so the call has nothing to wait for.
         EXPECT_NEAR(t.toolhead->stall_check_time(), 0.2 + 2.0 + 0.1, 1e-9);
     }},
};

class TimingCases : public TimingTest, public ::testing::WithParamInterface<TimingCase> {};

TEST_P(TimingCases, Run)
{
    GetParam().run(*this);
}

INSTANTIATE_TEST_SUITE_P(ToolHeadClock, TimingCases, ::testing::ValuesIn(TIMING_CASES), case_name<TimingCase>);

} // namespace
