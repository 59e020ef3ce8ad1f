// Clock synchronisation against the firmware simulator: the estimate over a
// long run on the ring pages, a further MCU on a USB serial line mapped onto
// the main MCU's print time, and an MCU that stops answering clock queries.
#include "platform/clock.h"
#include "mcu/serial_link.h"
#include "mcu/ring/transport.h"
#include "mcu/main_clock_sync.h"
#include "mcu/secondary_sync.h"

#include "host/printer.h"
#include "tests/mcu/clock_reply.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

class ClockSyncSimTest : public testing::Test {
protected:
    void SetUp() override { release_dsp_kbuf(); }
    void TearDown() override
    {
        tty_link.close();
        ring_link.close();
        release_dsp_kbuf();
    }

    void start(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"--root", root.host_path()});
        sim = std::make_unique<SimProcess>(MCU_SIM_PATH, args);
        ASSERT_TRUE(sim->ready()) << sim->output();
        ASSERT_TRUE(ring_link.open("", 1));
    }

    struct EstimateCheck {
        double sent_time = 0;
        double reported = 0;
        double lowest = 0;
        double highest = 0;
        bool holds() const { return sent_time > 0 && reported >= lowest && reported <= highest; }
    };

    // Asks the MCU for its clock and checks it against the estimate: the MCU
    // read it between the send and the arrival of the exchange, so it must lie
    // between the estimated clocks at those times (give or take `margin` seconds).
    void expect_estimate_holds(SerialLink& link, ClockSync& sync, double freq, double margin_seconds = 0.001)
    {
        EstimateCheck check = check_estimate(link, sync, freq, margin_seconds);
        ASSERT_GT(check.sent_time, 0.0);
        EXPECT_GE(check.reported, check.lowest);
        EXPECT_LE(check.reported, check.highest);
    }

    EstimateCheck check_estimate(SerialLink& link, ClockSync& sync, double freq, double margin_seconds)
    {
        ParseResult reply = link.send_and_wait("40", "71");
        // The exchange took the link's handler of "71" for its own: the clock
        // synchronisation gets its replies back, or its estimate would stand
        // still from here on and its queries go unanswered.
        link.set_response_handler([&sync](const ParseResult& answer) { sync.on_clock_reply(answer); }, "71", 0);
        EstimateCheck check;
        check.sent_time = reply.sent_time;
        check.reported = static_cast<double>(sync.extend_clock32(static_cast<uint32_t>(reply.int_params.at("1"))));
        double margin = margin_seconds * freq;
        check.lowest = static_cast<double>(sync.clock_at_host_time(reply.sent_time)) - margin;
        check.highest = static_cast<double>(sync.clock_at_host_time(reply.receive_time)) + margin;
        return check;
    }

    TempDeviceRoot root;
    std::unique_ptr<SimProcess> sim;
    Printer printer;
    // The clock syncs outlive the links, whose close hooks reach them.
    ClockSyncMain main_sync;
    SecondarySync secondary_sync{main_sync};
    SerialLink ring_link{[this](const std::string& reason) { printer.enter_shutdown_with_reason(reason); }};
    SerialLink tty_link{[this](const std::string& reason) { printer.enter_shutdown_with_reason(reason); }};
};

// The long run the issue asks for: CLOCK_SYNC_SOAK_SECONDS shortens it for a quick look.
double soak_seconds()
{
    const char* text = std::getenv("CLOCK_SYNC_SOAK_SECONDS");
    double seconds = text != nullptr ? std::atof(text) : 0.0;
    return seconds > 0 ? seconds : 30.0;
}

TEST_F(ClockSyncSimTest, SoakThirtySecondsOnTheRingPagesHoldsTheFrequencyAndExactConversions)
{
    // The MCU's clock crosses 2^32 a quarter into the run.
    const double seconds = soak_seconds();
    const uint64_t start_clock = (1ull << 32) - static_cast<uint64_t>(seconds / 4 * DSP_FREQ);
    start({"--clock-start", std::to_string(start_clock)});
    main_sync.open(ring_link);
    main_sync.start_query_thread();
    EXPECT_EQ(main_sync.nominal_frequency(), DSP_FREQ);

    // The simulator's clock runs at exactly DSP_FREQ, so every error of the
    // estimate is the scheduling delay of replies. On a loaded test machine a
    // run of replies late by milliseconds, each too little to be dropped, can
    // tilt the regression past 50 ppm for a while: the soak goes on (as long
    // again at most) until the estimate holds. A biased estimate never does.
    const double start_time = monotonic_seconds();
    const double soak_end = start_time + seconds;
    const double latest_end = soak_end + seconds;
    const auto off_by = [&] { return main_sync.estimate().freq / DSP_FREQ - 1; };
    int most_unanswered = 0;
    double now = start_time;
    while (now < soak_end || (now < latest_end && std::fabs(off_by()) > 50e-6)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        most_unanswered = std::max(most_unanswered, main_sync.unanswered_queries());
        now = monotonic_seconds();
    }
    EXPECT_LE(most_unanswered, 2) << "every query is answered";
    EXPECT_GT(main_sync.regression().newest_clock, 1ull << 32) << "the clock crossed 2^32";

    ClockEstimate est = main_sync.estimate();
    std::printf("after %.0f s the frequency estimate is off by %.3f ppm\n", now - start_time,
                (est.freq / DSP_FREQ - 1) * 1e6);
    EXPECT_NEAR(est.freq / DSP_FREQ - 1, 0.0, 50e-6) << "frequency " << est.freq;
    clock_est link_est;
    linkqueue_get_clock_est(ring_link.link_queue(), &link_est);
    EXPECT_NEAR(link_est.freq / DSP_FREQ - 1, 0.0, 50e-6) << "the link queue schedules by the same estimate";

    // The estimate agrees with the clock the MCU reports.
    expect_estimate_holds(ring_link, main_sync, DSP_FREQ);

    // Print time to clock and back is exact to a tick around the current clock.
    double print_time = main_sync.print_time_at_host_time(monotonic_seconds());
    uint64_t now_clock = main_sync.clock_at_print_time(print_time);
    int lost = 0;
    for (uint64_t clock = now_clock; clock < now_clock + 200000; ++clock)
        lost += main_sync.clock_at_print_time(main_sync.print_time_at_clock(clock)) != clock;
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(main_sync.clock_at_print_time(main_sync.print_time_at_clock(now_clock)), now_clock);
    ring_link.close();
}

TEST_F(ClockSyncSimTest, AFurtherMcuOnUsbSerialFollowsTheMainPrintTime)
{
    start({"--tty", "ttyACM0", "--clock-start", "4294000000"});
    ASSERT_TRUE(tty_link.open("", 2));
    main_sync.open(ring_link);
    secondary_sync.set_mcu_name("extruder");
    secondary_sync.open(tty_link);
    EXPECT_EQ(secondary_sync.nominal_frequency(), USB_FREQ);

    // Both MCUs put the same print time on a host time. The estimates come
    // from the few samples of the start, whose round trips on a loaded test
    // machine (two cores, sanitizers) carry scheduling delays of milliseconds.
    const double margin = 0.005;
    double now = monotonic_seconds();
    double main_print_time = main_sync.print_time_at_host_time(now);
    EXPECT_NEAR(secondary_sync.print_time_at_host_time(now), main_print_time, margin);
    // A print time becomes the clock the further MCU has then.
    EXPECT_NEAR(static_cast<double>(secondary_sync.clock_at_print_time(main_print_time)),
                static_cast<double>(secondary_sync.clock_at_host_time(now)), margin * USB_FREQ);

    // The further MCU's estimate keeps to the clock it reports. The rate
    // open takes from its quick replies can be off by percents on a loaded
    // machine, and the estimate then drifts from the MCU's clock by tens of
    // milliseconds within a second; the query thread sets it right within
    // three replies (see the ring pages under load). So the check is made
    // once three replies came, and repeated while the queries go on, 15 s at
    // most: an estimate a fault biases never holds.
    main_sync.start_query_thread();
    secondary_sync.start_query_thread();
    const double give_up = monotonic_seconds() + 15.0;
    uint64_t newest = secondary_sync.regression().newest_clock;
    for (int replies = 0; replies < 3 && monotonic_seconds() < give_up;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const uint64_t now_newest = secondary_sync.regression().newest_clock;
        replies += now_newest != newest;
        newest = now_newest;
    }
    EstimateCheck check = check_estimate(tty_link, secondary_sync, USB_FREQ, margin);
    while (!check.holds() && monotonic_seconds() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        check = check_estimate(tty_link, secondary_sync, USB_FREQ, margin);
    }
    ASSERT_GT(check.sent_time, 0.0);
    EXPECT_GE(check.reported, check.lowest) << "the estimate runs ahead of the reported clock";
    EXPECT_LE(check.reported, check.highest) << "the estimate runs behind the reported clock";

    // Closing the main link ends the queries of both. It closes right after
    // a reply of the further MCU, a second before its next query, so that
    // no query is on its way then.
    newest = secondary_sync.regression().newest_clock;
    const double reply_bound = monotonic_seconds() + 10.0;
    while (secondary_sync.regression().newest_clock == newest && monotonic_seconds() < reply_bound)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ring_link.close();
    int unanswered = secondary_sync.unanswered_queries();
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(secondary_sync.unanswered_queries(), unanswered) << "no query after the stop";
}

TEST_F(ClockSyncSimTest, UnderLoadOnTheRingPagesTheEstimateKeepsToTheReportedClock)
{
    // The ring pages take bytes far faster than the link's line model of
    // 10 us per byte; the send times of the clock replies must still be real.
    start({});
    main_sync.open(ring_link);
    main_sync.start_query_thread();
    // About 400 kB/s on a queue of its own, four times what the model lets through.
    std::atomic<bool> loading{true};
    commandqueue* load_queue = ring_link.create_command_queue();
    const std::string bulk = "41 id=1 2=" + std::string(50, 'a') + " 3=0";  // no simulated effect; only load
    std::thread load([&] {
        while (loading.load()) {
            for (int i = 0; i < 40; ++i)
                ring_link.send(bulk, 0, 0, load_queue);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    // However the test ends, by a failed assertion or a link that gives up
    // on a starved machine, the load stops first: a thread left running
    // would end the program before the failure was reported.
    struct LoadStop {
        std::atomic<bool>& loading;
        std::thread& load;
        ~LoadStop()
        {
            loading.store(false);
            if (load.joinable())
                load.join();
        }
    } load_stop{loading, load};
    // Under load a send time is known only to within the line time of the
    // unacknowledged bytes (192 + 2 x 64 bytes at 10 us: 3.2 ms), and on a
    // busy test machine the loaded threads add scheduling delays of up to
    // tens of milliseconds; before the link kept its line model to the
    // acknowledgements the estimate was 200 ms and more off, for good.
    // The rate open takes from its quick replies can be off by percents on
    // a busy machine; when it is slow, the outlier rule passes over the
    // first two replies ahead of it and the third, about three seconds in,
    // sets it right. So, once three of the query thread's replies have come
    // under the load (two seconds and more of it), the check is repeated while
    // the queries go on, fifteen seconds at most: an estimate the load biases
    // never holds.
    const double give_up = monotonic_seconds() + 15.0;
    uint64_t newest = main_sync.regression().newest_clock;
    for (int replies = 0; replies < 3 && monotonic_seconds() < give_up;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        uint64_t now_newest = main_sync.regression().newest_clock;
        replies += now_newest != newest;
        newest = now_newest;
    }
    EstimateCheck check = check_estimate(ring_link, main_sync, DSP_FREQ, 0.100);
    while (!check.holds() && monotonic_seconds() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        check = check_estimate(ring_link, main_sync, DSP_FREQ, 0.100);
    }
    ASSERT_GT(check.sent_time, 0.0);
    EXPECT_GE(check.reported, check.lowest) << "the estimate runs ahead of the reported clock";
    EXPECT_LE(check.reported, check.highest) << "the estimate runs behind the reported clock";
    loading.store(false);
    load.join();
    EXPECT_GE(main_sync.regression().min_half_rtt, 0.0) << "no reply came back before it was sent";
    EXPECT_TRUE(main_sync.is_responsive());
}

TEST_F(ClockSyncSimTest, RepliesTheRegressionPassesOverStillMoveTheLinksLatestClock)
{
    // The link reads the 32-bit clocks of trigger reports around its latest
    // clock. Replies without a send time, and late replies dropped by the
    // outlier rule, must move it too: left 2^31 ticks behind, a report would
    // be placed a whole wrap early.
    start({});
    main_sync.open(ring_link);
    auto link_estimate = [&] {
        clock_est estimate;
        linkqueue_get_clock_est(ring_link.link_queue(), &estimate);
        return estimate;
    };
    const clock_est before = link_estimate();

    // Without a send time, 3e9 ticks (15 s) on.
    uint64_t newest = main_sync.regression().newest_clock + 3000000000ull;
    main_sync.on_clock_reply(reply_71(newest, 0.0, 0.0));
    clock_est after = link_estimate();
    EXPECT_EQ(after.latest_clock, newest);
    EXPECT_EQ(after.ref_clock, before.ref_clock) << "the regression is left alone";
    EXPECT_EQ(after.freq, before.freq);
    EXPECT_EQ(clock_est_extend_clock32(&after, static_cast<uint32_t>(newest + 1000)), newest + 1000);

    // Dropped as a late reply: 50 ms ahead of its prediction, just after the
    // last accepted sample.
    double now = main_sync.regression().last_accepted_time + 0.5;
    uint64_t ahead = main_sync.clock_at_host_time(now) + static_cast<uint64_t>(0.05 * DSP_FREQ);
    ClockRegression regression = main_sync.regression();
    main_sync.on_clock_reply(reply_71(ahead, now, now));
    EXPECT_EQ(main_sync.regression().last_accepted_time, regression.last_accepted_time) << "dropped";
    EXPECT_EQ(main_sync.regression().mean_clock, regression.mean_clock);
    EXPECT_EQ(link_estimate().latest_clock, main_sync.regression().newest_clock);
}

TEST_F(ClockSyncSimTest, AnMcuThatStopsAnsweringIsUnresponsiveAfterFiveQueries)
{
    start({"--mute-clock-after", "0.3"});
    main_sync.open(ring_link);
    // Queries every 20 ms instead of 983.9 ms; what counts is their number.
    std::mutex lock;
    std::vector<std::pair<int, bool>> seen;  // unanswered queries and responsiveness after each query
    main_sync.set_query_wait([&](double) {
        {
            std::lock_guard<std::mutex> guard(lock);
            seen.emplace_back(main_sync.unanswered_queries(), main_sync.is_responsive());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return false;
    });
    main_sync.start_query_thread();
    const double guard = monotonic_seconds() + 10.0;
    while (main_sync.is_responsive() && monotonic_seconds() < guard)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    main_sync.stop_query_threads();
    ASSERT_FALSE(main_sync.is_responsive()) << sim->output();

    std::lock_guard<std::mutex> guard_seen(lock);
    size_t first_false = 0;
    while (first_false < seen.size() && seen[first_false].second)
        ++first_false;
    ASSERT_LT(first_false, seen.size());
    ASSERT_GE(first_false, 4u);
    EXPECT_EQ(seen[first_false].first, 5) << "the fifth unanswered query";
    for (size_t i = first_false - 4; i < first_false; ++i)
        EXPECT_EQ(seen[i], std::make_pair(static_cast<int>(i - first_false + 5), true)) << i;
}

}  // namespace
