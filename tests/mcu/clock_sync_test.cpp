// Clock synchronisation without a link: clock extension, the regression and
// its outlier rule, the conversions, the clock-query loop and the
// responsiveness count, secondary recalibration, and replies that lack a
// parameter.
#include "mcu/main_clock_sync.h"
#include "mcu/mcu_protocol_error.h"
#include "mcu/secondary_sync.h"

#include "host/printer.h"
#include "platform/clock.h"
#include "tests/mcu/clock_reply.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

ParseResult reply_70(uint32_t clock, double sent_time)
{
    ParseResult reply;
    reply.name = "70";
    reply.int_params = {{"1", static_cast<int32_t>(DSP_FREQ)}, {"2", static_cast<int32_t>(clock)}};
    reply.sent_time = sent_time;
    return reply;
}

class ClockSyncTest : public ::testing::Test {
protected:
    void SetUp() override { sync.set_nominal_frequency(DSP_FREQ); }

    // Starts at host time 100 s and clock `start`, then feeds `count` replies
    // one second apart from an MCU running at `freq`, each taking 100 us there
    // and back (the clocks are those at the send times).
    void feed_steady(uint64_t start, double freq, int count)
    {
        sync.start_from_clock_reply(reply_70(static_cast<uint32_t>(start), 100.0));
        for (int i = 1; i <= count; ++i)
            feed_at(100.0 + i, start, freq, 0);
    }
    // One reply sent at `sent`, `error` ticks off the MCU's true clock.
    void feed_at(double sent, uint64_t start, double freq, int64_t error)
    {
        uint64_t clock = start + static_cast<uint64_t>((sent - 100.0) * freq) + error;
        sync.on_clock_reply(reply_71(clock, sent, sent + 0.0001));
    }

    ClockSyncMain sync;
};

TEST_F(ClockSyncTest, RepliesExtendTheClockForwardsAcross2To32And2To33)
{
    sync.start_from_clock_reply(reply_70(0xFFFFFFF0u, 0.0));
    EXPECT_EQ(sync.regression().newest_clock, 0xFFFFFFF0u) << "the high word starts at 0";
    struct Step {
        uint32_t low;
        uint64_t extended;
    };
    const Step steps[] = {
        {16, (1ull << 32) + 16},
        {0xFFFFFFF0u, (1ull << 33) - 16},
        {16, (1ull << 33) + 16},
        {16, (1ull << 33) + 16},  // the same clock again stays put
    };
    for (const Step& step : steps) {
        sync.on_clock_reply(reply_71(step.low, 0.0, 0.0));
        EXPECT_EQ(sync.regression().newest_clock, step.extended) << step.low;
    }
}

TEST_F(ClockSyncTest, Extend32TakesTheNearestClockAndAHalfTurnCountsAhead)
{
    struct Case {
        uint64_t newest;
        uint32_t value;
        uint64_t expected;
    };
    const Case cases[] = {
        {1ull << 32, 0xFFFFFFFFu, (1ull << 32) - 1},
        {1ull << 32, 0x80000000u, (1ull << 32) + (1ull << 31)},
        {1ull << 32, 0x7FFFFFFFu, (1ull << 32) + 0x7FFFFFFF},
        {(1ull << 33) - 16, 16, (1ull << 33) + 16},
        {(1ull << 33) + 16, 0xFFFFFFF0u, (1ull << 33) - 16},
        {(1ull << 33) + 5, 5, (1ull << 33) + 5},
    };
    for (const Case& c : cases) {
        sync.start_from_clock_reply(reply_70(0, 0.0));
        // Walk the newest clock up to the case's value with replies that carry no send time.
        for (uint64_t step = 1ull << 30; sync.regression().newest_clock + step <= c.newest;)
            sync.on_clock_reply(reply_71(sync.regression().newest_clock + step, 0.0, 0.0));
        sync.on_clock_reply(reply_71(c.newest, 0.0, 0.0));
        ASSERT_EQ(sync.regression().newest_clock, c.newest);
        EXPECT_EQ(sync.extend_clock32(c.value), c.expected) << std::hex << c.newest << " " << c.value;
    }
}

TEST_F(ClockSyncTest, OpeningStartsFromTheReplyWithAOneMillisecondError)
{
    sync.start_from_clock_reply(reply_70(123456, 50.0));
    ClockEstimate est = sync.estimate();
    EXPECT_EQ(est.clock, 123456u);
    EXPECT_EQ(est.time, 50.0);
    EXPECT_EQ(est.freq, DSP_FREQ);
    EXPECT_DOUBLE_EQ(sync.regression().expected_sq_error, 4e10) << "200000 ticks squared";

    // A reply without a send time only moves the newest clock.
    ClockRegression before = sync.regression();
    sync.on_clock_reply(reply_71(200000000, 0.0, 51.0));
    ClockRegression after = sync.regression();
    EXPECT_EQ(after.newest_clock, 200000000u);
    EXPECT_EQ(after.mean_send_time, before.mean_send_time);
    EXPECT_EQ(after.mean_clock, before.mean_clock);
    EXPECT_EQ(sync.estimate().time, est.time);
}

TEST_F(ClockSyncTest, SteadyRepliesGiveTheMcuFrequency)
{
    const double freq = DSP_FREQ * (1 + 30e-6);  // a crystal 30 ppm fast
    feed_steady(0xFFF00000u, freq, 60);         // crosses 2^32 on the way
    ClockEstimate est = sync.estimate();
    EXPECT_NEAR(est.freq / freq - 1, 0.0, 0.01e-6);
    EXPECT_GT(sync.regression().newest_clock, 1ull << 32);
    // The estimate puts the clock where the MCU had it: each reply read the
    // clock half a round trip (50 us) after its send time.
    double host_time = 160.5;
    double expected = 0xFFF00000u + (host_time - 100.00005) * freq;
    EXPECT_NEAR(static_cast<double>(sync.clock_at_host_time(host_time)), expected, 2000.0) << "10 us";
    EXPECT_NEAR(sync.host_time_at_clock(static_cast<uint64_t>(expected)), host_time, 10e-6);
}

// A reply's block may carry the time of an older host block (a firmware that
// acknowledges the query's block only after answering it): the reply to the
// one query outstanding is paired with no time before that query went out.
// With two outstanding it is not known which one is answered, and the block's
// time stands.
TEST_F(ClockSyncTest, AReplyIsPairedWithNoTimeBeforeItsQuery)
{
    struct Case {
        int queries;
        bool paired_with_query;
    };
    for (const Case& c : {Case{1, true}, Case{2, false}}) {
        SCOPED_TRACE(c.queries);
        const double start = monotonic_seconds() - 10.0;
        sync.start_from_clock_reply(reply_70(1000, start));
        double queried = 0.0;
        for (int i = 0; i < c.queries; ++i) {
            queried = monotonic_seconds();
            sync.query_clock_timer(queried);
        }
        const double block_time = queried - 0.5;
        const double paired = c.paired_with_query ? queried : block_time;
        // The clock the MCU had at the time it is paired with.
        const uint64_t clock = 1000 + static_cast<uint64_t>((paired - start) * DSP_FREQ);
        sync.on_clock_reply(reply_71(clock, block_time, monotonic_seconds()));
        if (c.paired_with_query)
            EXPECT_GE(sync.regression().last_accepted_time, queried);
        else
            EXPECT_EQ(sync.regression().last_accepted_time, block_time);
    }
}

TEST_F(ClockSyncTest, SamplesAheadThreeTimesInARowAreTakenAsATiltedSlope)
{
    // The replies of open come 5 ms apart; their delays vary by a few
    // hundred microseconds, which tilts their slope by 3 %. Every regular
    // sample then lies further ahead of the tilted line. A late reply comes
    // alone: the first two are dropped as such, the third is used, and the
    // estimate is right again long before the 10 s hold would have ended.
    sync.start_from_clock_reply(reply_70(1000, 100.0));
    for (int i = 1; i <= 8; ++i) {
        double sent = 100.0 + 0.005 * i;
        feed_at(sent, 1000, DSP_FREQ, -static_cast<int64_t>(0.03 * (sent - 100.0) * DSP_FREQ));
    }
    ASSERT_LT(sync.estimate().freq, DSP_FREQ * 0.99) << "the opening replies tilt the slope";
    const double opening_mean = sync.regression().mean_clock;
    feed_at(101.0, 1000, DSP_FREQ, 0);
    feed_at(102.0, 1000, DSP_FREQ, 0);
    EXPECT_EQ(sync.regression().mean_clock, opening_mean) << "two dropped as late replies";
    for (int second = 3; second <= 6; ++second)
        feed_at(100.0 + second, 1000, DSP_FREQ, 0);
    EXPECT_NEAR(sync.regression().last_accepted_time, 106.0, 1e-9);
    EXPECT_NEAR(sync.estimate().freq / DSP_FREQ - 1, 0.0, 0.001);
    EXPECT_NEAR(static_cast<double>(sync.clock_at_host_time(106.5)), 1000 + 6.5 * DSP_FREQ, 0.001 * DSP_FREQ)
        << "within a millisecond";
    // A single late reply after that is dropped again.
    ClockRegression before = sync.regression();
    feed_at(107.0, 1000, DSP_FREQ, static_cast<int64_t>(0.03 * DSP_FREQ));
    EXPECT_EQ(sync.regression().mean_clock, before.mean_clock);
}

TEST_F(ClockSyncTest, RepliesLateByNoMoreThanTheirRoundTripAreDroppedHoweverManyInARow)
{
    // A starved machine reads the queries late and hands the replies back
    // late, again and again: each sample is 40 ms ahead, and its exchange
    // took 45 ms. Its round trip explains its lead, so none is used, and
    // the estimate stays on the MCU's clock. Had the third been used, the
    // estimate would run tens of milliseconds ahead.
    feed_steady(1000, DSP_FREQ, 200);
    const ClockRegression before = sync.regression();
    auto true_clock = [](double time) { return 1000 + (time - 100.0) * DSP_FREQ; };
    for (int second = 1; second <= 5; ++second) {
        double sent = 300.0 + second;
        sync.on_clock_reply(reply_71(static_cast<uint64_t>(true_clock(sent + 0.040)), sent, sent + 0.045));
    }
    EXPECT_EQ(sync.regression().mean_clock, before.mean_clock);
    EXPECT_GT(sync.regression().newest_clock, before.newest_clock) << "the newest clock follows every reply";
    EXPECT_NEAR(static_cast<double>(sync.clock_at_host_time(305.5)), true_clock(305.5), 0.0001 * DSP_FREQ);
    // The same lead with a quick round trip is no delay: the prediction is
    // off, and the third such sample in a row is used.
    for (int second = 6; second <= 7; ++second)
        feed_at(300.0 + second, 1000, DSP_FREQ, static_cast<int64_t>(0.040 * DSP_FREQ));
    EXPECT_EQ(sync.regression().mean_clock, before.mean_clock);
    feed_at(308.0, 1000, DSP_FREQ, static_cast<int64_t>(0.040 * DSP_FREQ));
    EXPECT_GT(sync.regression().mean_clock, before.mean_clock);
}

struct OutlierCase {
    const char* name;
    int64_t error;        // ticks off the true clock
    double after;         // seconds after the last accepted sample
    bool used;
};

class OutlierTest : public ClockSyncTest, public ::testing::WithParamInterface<OutlierCase> {};

TEST_P(OutlierTest, AOneMillisecondSampleTripsBothThresholds)
{
    const OutlierCase& c = GetParam();
    feed_steady(1000, DSP_FREQ, 200);
    ClockRegression before = sync.regression();
    ASSERT_LT(before.expected_sq_error, 1e8) << "steady replies refined the expected error";
    ASSERT_EQ(before.last_accepted_time, 300.0);
    feed_at(300.0 + c.after, 1000, DSP_FREQ, c.error);
    ClockRegression after = sync.regression();
    EXPECT_GT(after.newest_clock, before.newest_clock) << "the newest clock moves in every case";
    if (!c.used) {
        EXPECT_EQ(after.mean_send_time, before.mean_send_time);
        EXPECT_EQ(after.expected_sq_error, before.expected_sq_error);
        return;
    }
    EXPECT_GT(after.mean_send_time, before.mean_send_time);
    if (c.error != 0) {
        EXPECT_DOUBLE_EQ(after.expected_sq_error, 4e10) << "reset to 1 ms";
        EXPECT_EQ(after.last_accepted_time, before.last_accepted_time);
    } else {
        EXPECT_EQ(after.last_accepted_time, 300.0 + c.after);
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, OutlierTest,
                         ::testing::Values(OutlierCase{"AheadWithin10s", 200000, 1.0, false},
                                           OutlierCase{"BehindWithin10s", -200000, 1.0, true},
                                           OutlierCase{"AheadAfter10s", 200000, 11.0, true},
                                           OutlierCase{"OnTime", 0, 1.0, true}),
                         [](const ::testing::TestParamInfo<OutlierCase>& info) { return info.param.name; });

TEST_F(ClockSyncTest, PrintTimeToClockAndBackIsExactToATick)
{
    EXPECT_EQ(sync.clock_at_print_time(1.5), 300000000u);
    EXPECT_EQ(sync.print_time_at_clock(300000000), 1.5);
    for (double freq : {DSP_FREQ, USB_FREQ}) {
        sync.set_nominal_frequency(freq);
        for (uint64_t base : {0ull, (1ull << 32) - 500000, (1ull << 33) - 500000, 1ull << 40}) {
            int lost = 0;
            for (uint64_t clock = base; clock < base + 1000000; ++clock)
                lost += sync.clock_at_print_time(sync.print_time_at_clock(clock)) != clock;
            EXPECT_EQ(lost, 0) << "frequency " << freq << " from clock " << base;
        }
    }
    sync.set_nominal_frequency(DSP_FREQ);
    EXPECT_EQ(sync.clock_at_print_time(2.9999999), 599999980u) << "still truncated toward zero";
}

TEST_F(ClockSyncTest, TheQueryLoopSendsEvery983Point9MillisecondsAndCountsUnansweredQueries)
{
    std::vector<double> waits;
    std::vector<bool> responsive;
    sync.set_query_wait([&](double period) {
        waits.push_back(period);
        responsive.push_back(sync.is_responsive());
        return waits.size() == 6;
    });
    sync.run_query_loop();
    EXPECT_EQ(waits, std::vector<double>(6, 0.9839));
    EXPECT_EQ(sync.unanswered_queries(), 6);
    EXPECT_EQ(responsive, (std::vector<bool>{true, true, true, true, false, false}))
        << "responsive while at most 4 queries are unanswered";
    sync.start_from_clock_reply(reply_70(0, 1.0));
    sync.on_clock_reply(reply_71(1000, 0.0, 0.0));
    EXPECT_TRUE(sync.is_responsive()) << "one reply is enough";
    EXPECT_EQ(sync.unanswered_queries(), 0);
    EXPECT_DOUBLE_EQ(sync.query_clock_timer(10.0), 10.9839);
    EXPECT_EQ(sync.unanswered_queries(), 1);
}

TEST_F(ClockSyncTest, ARealQueryThreadStopsPromptly)
{
    sync.start_query_thread();
    sync.stop_query_threads();  // wakes the thread out of its wait
    EXPECT_GE(sync.unanswered_queries(), 0);
    sync.start_query_thread();  // stopped: starts and ends at once
    sync.stop_query_threads();
}

TEST_F(ClockSyncTest, RepliesWithoutTheirParametersAreProtocolErrors)
{
    ParseResult reply = reply_70(5, 1.0);
    reply.int_params.erase("2");
    try {
        sync.start_from_clock_reply(reply);
        FAIL() << "no error";
    } catch (const McuProtocolError& error) {
        EXPECT_STREQ(error.what(), "MCU 'mcu' protocol error: reply \"70\" lacks parameter \"2\"");
    }
    reply = reply_70(5, 1.0);
    reply.int_params.erase("1");
    EXPECT_THROW(sync.start_from_clock_reply(reply), McuProtocolError);
    sync.set_mcu_name("toolhead");
    ParseResult clock = reply_71(7, 1.0, 1.1);
    clock.int_params.clear();
    try {
        sync.on_clock_reply(clock);
        FAIL() << "no error";
    } catch (const McuProtocolError& error) {
        EXPECT_NE(std::string(error.what()).find("'toolhead'"), std::string::npos) << error.what();
    }
}

TEST(McuProtocolStepTest, AProtocolErrorIsLoggedAndShutsThePrinterDown)
{
    Printer printer;
    LogCapture log;
    bool ran = run_mcu_protocol_step(printer, "mcu", "opening the clock synchronisation", [] {
        ParseResult reply;
        reply.name = "72";
        required_int_param(reply, "1", "mcu");
    });
    EXPECT_FALSE(ran);
    EXPECT_TRUE(printer.is_shutdown() || printer.shutdown_requested());
    const std::string expected =
        "MCU 'mcu' protocol error: reply \"72\" lacks parameter \"1\" (while opening the clock synchronisation)";
    EXPECT_NE(printer.shutdown_reason().find(expected), std::string::npos) << printer.shutdown_reason();
    bool logged = false;
    for (const std::string& line : log.messages("mcu"))
        logged = logged || line.find(expected) != std::string::npos;
    EXPECT_TRUE(logged);

    Printer calm;
    EXPECT_TRUE(run_mcu_protocol_step(calm, "mcu", "configuring", [] {}));
    EXPECT_FALSE(calm.is_shutdown() || calm.shutdown_requested());
}

class SecondarySyncTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The main MCU's print time equals host time; the secondary MCU's
        // clock is host time x 84 MHz.
        main.set_nominal_frequency(DSP_FREQ);
        main.start_from_clock_reply(reply_70(static_cast<uint32_t>(10 * DSP_FREQ), 10.0));
        secondary.set_nominal_frequency(USB_FREQ);
        secondary.start_from_clock_reply(reply_70(static_cast<uint32_t>(10 * USB_FREQ), 10.0));
        // An adjustment one second off, so the window length shows in the frequency.
        secondary.set_adjustment(ClockAdjustment{1.0, USB_FREQ});
    }
    // The frequency a recalibration over [start, end] gives from that adjustment.
    static double expected_freq(double start, double end) { return USB_FREQ * (end - start + 1.0) / (end - start); }

    ClockSyncMain main;
    SecondarySync secondary{main};
};

TEST_F(SecondarySyncTest, APrintTimeBehindTheMainEstimateUsesFourSecondsFromTheEstimate)
{
    auto result = secondary.recalibrate(5.0, 20.0);
    EXPECT_NEAR(result.second, expected_freq(20.0, 24.0), 1e-3);
    // Offset: the window start less its clock (by the old adjustment) at the new frequency.
    EXPECT_NEAR(result.first, 20.0 - (20.0 - 1.0) * USB_FREQ / result.second, 1e-6);
    ClockAdjustment adjust = secondary.adjustment();
    EXPECT_EQ(adjust.freq, result.second);
    EXPECT_EQ(adjust.offset, result.first);
    // Print time and clock stay consistent under the new adjustment.
    EXPECT_NEAR(secondary.print_time_at_clock(secondary.clock_at_print_time(22.0)), 22.0, 1e-7);
}

TEST_F(SecondarySyncTest, TheWindowReachesAheadOfThePrintTimeAndNeverShrinks)
{
    // Print time 30 s while the main MCU is at 20 s: the window ends at
    // 30 + 2.5 x 10 = 55 s.
    auto ahead = secondary.recalibrate(30.0, 20.0);
    EXPECT_NEAR(ahead.second, expected_freq(30.0, 55.0), 1e-3);
    // A later call whose own window would end sooner keeps the end at 55 s.
    secondary.set_adjustment(ClockAdjustment{1.0, USB_FREQ});
    auto later = secondary.recalibrate(5.0, 21.0);
    EXPECT_NEAR(later.second, expected_freq(21.0, 55.0), 1e-3);
}

TEST_F(SecondarySyncTest, TheMainMcuNeverRecalibrates)
{
    EXPECT_EQ(main.recalibrate(12.0, 13.0), std::make_pair(0.0, DSP_FREQ));
}

}  // namespace
