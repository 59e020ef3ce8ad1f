// The idle timeout on a reactor clock the test sets and tool-head values it
// scripts: "Printing" with its re-check times, "Ready" only once everything
// has run for half a second and no command is being dispatched, "Idle" after
// the timeout, SET_IDLE_TIMEOUT restarting the idle period in "Ready", and
// becoming idle running no G-code.
#include "host/config_error.h"
#include "host/gcode_command.h"
#include "host/gcode_dispatch.h"
#include "host/reactor.h"
#include "jobs/idle_timeout.h"
#include "tests/jobs/print_job_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// One wake of the module's timer: the busy values it reads, the expected
// delay to the wake after it and the state then.
struct WakeStep {
    const char* name;
    double print, est;
    bool empty;
    bool dispatching;
    double delay;
    const char* state;
};

struct IdleTimeoutTest : PrintJobFixture {
    IdleTimeout* idle = nullptr;
    // The tool head's busy values the module reads.
    double print_time = 0.0;
    double est_print_time = 0.0;
    bool lookahead_empty = true;
    double now = 1000.0;
    std::vector<std::pair<std::string, double>> announced;

    void make(const std::string& section_text = "")
    {
        if (!section_text.empty()) {
            root.write_file("/user/printer_pelk.cfg", section_text);
            ASSERT_TRUE(config.read());
        }
        idle = printer.create_module_as<IdleTimeout>("idle_timeout");
        idle->set_busy_reader([this](double) {
            return std::vector<double>{print_time, est_print_time, lookahead_empty ? 1.0 : 0.0};
        });
        idle->set_clock([this] { return now; });
        for (const char* event : {"idle_timeout:printing", "idle_timeout:ready", "idle_timeout:idle"})
            printer.on_event_time(std::string(event) + ":0",
                                  [this, event](double time) { announced.emplace_back(event, time); });
        start();
    }
    std::string state() const { return idle->get_status().first; }
    double wake() const { return idle->timer()->waketime; }
    // Runs the reactor at the time of the timer's next wake.
    void run_timer()
    {
        now = wake();
        printer.reactor()->run_due_timers(true, now);
    }
    template <size_t N>
    void run_wakes(const WakeStep (&steps)[N])
    {
        for (const WakeStep& step : steps) {
            SCOPED_TRACE(step.name);
            print_time = step.print;
            est_print_time = step.est;
            lookahead_empty = step.empty;
            if (step.dispatching)
                printer.gcode()->get_mutex().lock();
            double at = wake();
            run_timer();
            printer.gcode()->get_mutex().unlock();
            EXPECT_NEAR(wake() - at, step.delay, 1e-9);
            EXPECT_EQ(state(), std::string(step.state));
        }
    }
    void sync(double curtime, double est, double print)
    {
        now = curtime;
        printer.emit_event_sync("toolhead:sync_print_time", curtime, est, print);
    }
};

TEST_F(IdleTimeoutTest, PrintingReadyAndIdleWithTheirRecheckTimes)
{
    make();
    EXPECT_EQ(state(), "Idle");
    EXPECT_DOUBLE_EQ(idle->timeout(), 600.0);
    EXPECT_EQ(wake(), Reactor::NEVER);

    sync(1000.0, 10.2, 10.5);
    EXPECT_EQ(state(), "Printing");
    EXPECT_DOUBLE_EQ(idle->get_status().second, 1000.0);
    EXPECT_DOUBLE_EQ(wake(), 1000.0 + (10.2 + 0.5 - 10.5));
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0].first, "idle_timeout:printing");
    EXPECT_DOUBLE_EQ(announced[0].second, 10.6);
    sync(1000.1, 10.3, 12.0);
    EXPECT_EQ(announced.size(), 1u) << "a sync while printing changes nothing";

    const WakeStep steps[] = {
        {"more than 2 s buffered", 20.0, 17.5, false, false, 2.5, "Printing"},
        {"queue busy, 1 s buffered", 20.0, 19.0, false, false, 1.5, "Printing"},
        {"queue busy, nothing buffered", 20.0, 20.7, false, false, 0.5, "Printing"},
        {"queue empty, 0.2 s to run", 20.0, 19.8, true, false, 0.7, "Printing"},
        {"queue empty, 0.4 s past the end", 20.0, 20.4, true, false, 0.1, "Printing"},
        {"done, but a command is dispatched", 20.0, 20.6, true, true, 0.5, "Printing"},
        {"done and free", 20.0, 20.6, true, false, 600.0, "Ready"},
    };
    run_wakes(steps);
    ASSERT_EQ(announced.size(), 2u);
    EXPECT_EQ(announced[1].first, "idle_timeout:ready");
    EXPECT_DOUBLE_EQ(announced[1].second, 20.7);

    const WakeStep ready_steps[] = {
        {"moves queued again", 20.0, 30.0, false, false, 600.0, "Ready"},
        {"idle less than a second", 20.0, 20.9, true, false, 600.0, "Ready"},
        {"idle 100 s of 600", 20.0, 120.0, true, false, 500.0, "Ready"},
        {"idle long enough, a command dispatched", 20.0, 700.0, true, true, 1.0, "Ready"},
    };
    run_wakes(ready_steps);

    // Idle: no G-code runs, nothing moves, the timer sleeps.
    size_t replies_before = log.messages("gcode").size();
    run_timer();
    EXPECT_EQ(state(), "Idle");
    EXPECT_EQ(wake(), Reactor::NEVER);
    ASSERT_EQ(announced.size(), 3u);
    EXPECT_EQ(announced[2].first, "idle_timeout:idle");
    EXPECT_DOUBLE_EQ(announced[2].second, toolhead.queued_end_time());
    EXPECT_EQ(log.messages("gcode").size(), replies_before);
    EXPECT_TRUE(toolhead.moves.empty());

    // The next sync starts printing again.
    sync(2000.0, 30.0, 30.3);
    EXPECT_EQ(state(), "Printing");
    EXPECT_DOUBLE_EQ(idle->get_status().second, 2000.0);
}

TEST_F(IdleTimeoutTest, SetIdleTimeoutRestartsTheIdlePeriodOnlyInReady)
{
    make("[idle_timeout]\ntimeout: 120\n");
    EXPECT_DOUBLE_EQ(idle->timeout(), 120.0);
    sync(1000.0, 10.0, 10.2);
    double printing_wake = wake();
    run("SET_IDLE_TIMEOUT TIMEOUT=30");
    EXPECT_DOUBLE_EQ(idle->timeout(), 30.0);
    EXPECT_DOUBLE_EQ(wake(), printing_wake) << "printing: only the value changes";

    print_time = 10.2;
    est_print_time = 11.0;
    run_timer();
    ASSERT_EQ(state(), "Ready");
    now += 7.0;
    run("SET_IDLE_TIMEOUT TIMEOUT=45");
    EXPECT_DOUBLE_EQ(wake(), now + 45.0);

    // Refused values keep the previous one.
    for (const char* line : {"SET_IDLE_TIMEOUT TIMEOUT=0", "SET_IDLE_TIMEOUT TIMEOUT=-5",
                             "SET_IDLE_TIMEOUT TIMEOUT=soon"}) {
        SCOPED_TRACE(line);
        run(line);
        EXPECT_DOUBLE_EQ(idle->timeout(), 45.0);
    }

    // 30 s idle later (nothing moved), the printer is idle.
    run("SET_IDLE_TIMEOUT TIMEOUT=30");
    est_print_time = print_time + 30.0;
    run_timer();
    EXPECT_EQ(state(), "Idle");
}

TEST_F(IdleTimeoutTest, ANonPositiveOptionStopsTheStart)
{
    root.write_file("/user/printer_pelk.cfg", "[idle_timeout]\ntimeout: 0\n");
    ASSERT_TRUE(config.read());
    try {
        printer.create_module("idle_timeout");
        FAIL() << "a timeout of 0 was taken";
    } catch (const ConfigError& error) {
        EXPECT_EQ(std::string(error.what()), "error on idle_timeout: timeout must be above 0");
    }
}

} // namespace
