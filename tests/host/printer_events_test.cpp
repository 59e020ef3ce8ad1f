/*
 * Checks event delivery and the shutdown path of a Printer that has a reactor but has not been
 * through setup(). An event reaches the handlers whose key begins with its name, in byte order of
 * the keys except that keys ending in MCU go first, and handlers with arguments are kept apart by
 * argument type. A shutdown asked for on the host thread runs at once; one from another thread is
 * noted and runs at the start of the next run_host_pass(). The passes take the time as an
 * argument, so no test waits for real time.
 */
#include "host/printer.h"
#include "host/reactor.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Declarations are enough for these three classes, since the handlers only compare or count
// pointers to them and never follow one.
class Homing;
class HomingMove;
class PrinterRail;

namespace {

struct PrinterEventsTest : ::testing::Test {
    Printer printer;
    std::vector<std::string> calls;

    PrinterEventsTest() { printer.make_reactor(); }

    void record_on(const std::string& key)
    {
        // Copies key, because the handler runs after this call has returned.
        printer.on_event(key, [this, key] { calls.push_back(key); });
    }
};

} // namespace

// Keys are compared as text, so 10 and 27 come before 6. Lower-case "mcu" gets no special
// treatment and is last only because letters sort after digits.
TEST_F(PrinterEventsTest, OpenReachesHandlersInKeyOrderMcuLast)
{
    record_on("open:mcu");
    record_on("open:6");
    record_on("open:27");
    record_on("open:10");
    record_on("start:1");
    printer.emit_event("open");
    EXPECT_EQ(calls, (std::vector<std::string>{"open:10", "open:27", "open:6", "open:mcu"}));
}

// By plain byte order open:zMCU would come after open:10, so this order shows the special case for
// upper-case MCU.
TEST_F(PrinterEventsTest, KeysEndingInMcuRunFirst)
{
    record_on("open:10");
    record_on("open:zMCU");
    printer.emit_event("open");
    EXPECT_EQ(calls, (std::vector<std::string>{"open:zMCU", "open:10"}));
}

// A second registration under a taken key is dropped. Modules with several instances therefore
// need a key for each one, which event_key builds by appending the section name.
TEST_F(PrinterEventsTest, FirstHandlerUnderAKeyStays)
{
    printer.on_event("start:25", [this] { calls.push_back("first"); });
    printer.on_event("start:25", [this] { calls.push_back("second"); });
    printer.emit_event("start");
    EXPECT_EQ(calls, (std::vector<std::string>{"first"}));
}

TEST_F(PrinterEventsTest, InstanceKeysLetEveryInstanceRun)
{
    for (const char* section : {"controller_fan board", "controller_fan psu"})
        record_on(event_key("start", 10, section));
    printer.emit_event("start");
    EXPECT_EQ(calls, (std::vector<std::string>{"start:10:controller_fan board", "start:10:controller_fan psu"}));
    EXPECT_EQ(event_key("open", 6), "open:6");
}

// The match is on the bare prefix and asks for no colon after it, which is why shutdownx is
// reached too.
TEST_F(PrinterEventsTest, PrefixMatchIncludesEmptyModuleNumber)
{
    record_on("shutdown::36");
    record_on("shutdown:1");
    record_on("shutdownx");
    record_on("start:1");
    printer.emit_event("shutdown");
    // Plain byte order: '1' sorts before ':'.
    EXPECT_EQ(calls, (std::vector<std::string>{"shutdown:1", "shutdown::36", "shutdownx"}));
}

// The walk sees keys added while it runs. From open:1 the new open:2 still lies ahead, while
// open:0 sorts before the current key and has already been passed.
TEST_F(PrinterEventsTest, HandlerAddedDuringAWalkRunsWhenItSortsLater)
{
    printer.on_event("open:1", [this] {
        calls.push_back("open:1");
        record_on("open:2");
        record_on("open:0");
    });
    printer.emit_event("open");
    EXPECT_EQ(calls, (std::vector<std::string>{"open:1", "open:2"}));
}

TEST_F(PrinterEventsTest, TypedMapsCarryTheirArguments)
{
    std::vector<double> seen;
    printer.on_event_int("shutdown:mcu", [&](int v) { seen.push_back(v); });
    printer.on_event_time("gcode:request_restart:26", [&](double t) { seen.push_back(t); });
    printer.on_event_sync("toolhead:sync_print_time:20", [&](double a, double b, double c) {
        seen.insert(seen.end(), {a, b, c});
    });
    printer.on_event_with<HomingMove*>("homing:homing_move_begin:21:probe",
                                 [&](HomingMove* m) { seen.push_back(m == nullptr ? -1 : 1); });
    printer.on_event_with<Homing*, std::vector<PrinterRail*>>("homing:home_rails_end:23", [&](Homing*, std::vector<PrinterRail*> rails) {
        seen.push_back(static_cast<double>(rails.size()));
    });
    printer.emit_event_int("shutdown", 7);
    printer.emit_event_time("gcode:request_restart", 2.5);
    printer.emit_event_sync("toolhead:sync_print_time", 1, 2, 3);
    printer.emit_event_with<HomingMove*>("homing:homing_move_begin", nullptr);
    printer.emit_event_with<Homing*, std::vector<PrinterRail*>>("homing:home_rails_end", nullptr, {nullptr, nullptr});
    printer.emit_event_int("nobody", 1);
    // The null move is recorded as -1 and the two null rails as their count, 2. The event without
    // handlers adds nothing.
    EXPECT_EQ(seen, (std::vector<double>{7, 2.5, 1, 2, 3, -1, 2}));
}

TEST_F(PrinterEventsTest, AnEventWithArgumentsReachesOnlyTheHandlersOfThoseArgumentTypes)
{
    std::vector<std::string> seen;
    printer.on_event_with<int>("probe:done:2", [&](int) { seen.push_back("int 2"); });
    printer.on_event_with<int>("probe:done:1", [&](int) { seen.push_back("int 1"); });
    printer.on_event_with<int>("probe:done:1", [&](int) { seen.push_back("second int 1"); });
    printer.on_event_with<double>("probe:done:3", [&](double) { seen.push_back("double 3"); });
    // The template argument picks the handlers, so the double handler stays silent although its
    // key has the same prefix.
    printer.emit_event_with<int>("probe:done", 5);
    EXPECT_EQ(seen, (std::vector<std::string>{"int 1", "int 2"})) << "in key order, the first handler of a key";
    seen.clear();
    printer.emit_event_with<double>("probe:done", 5.0);
    EXPECT_EQ(seen, (std::vector<std::string>{"double 3"}));
}

// The flag is raised before the handlers run, so a handler can read it. A repeated call, from
// inside a handler or afterwards, then starts no second walk. Handlers with an int argument get 0
// here.
TEST_F(PrinterEventsTest, ShutdownPathRunsOnce)
{
    std::vector<int> ints;
    record_on("shutdown:1");
    printer.on_event_int("shutdown:mcu", [&](int v) { ints.push_back(v); });
    printer.on_event("shutdown:4", [this] {
        calls.push_back(printer.is_shutdown() ? "flag set" : "flag clear");
        // Without the check for a shutdown already entered, this call would recurse without end.
        printer.enter_shutdown();
    });
    EXPECT_FALSE(printer.is_shutdown());
    printer.enter_shutdown();
    printer.enter_shutdown_with_reason("again");
    EXPECT_TRUE(printer.is_shutdown());
    EXPECT_EQ(calls, (std::vector<std::string>{"shutdown:1", "flag set"}));
    EXPECT_EQ(ints, (std::vector<int>{0}));
}

TEST_F(PrinterEventsTest, ShutdownFromAnotherThreadRunsOnTheHostThread)
{
    std::thread::id ran_on;
    int runs = 0;
    printer.on_event("shutdown:1", [&] {
        ran_on = std::this_thread::get_id();
        ++runs;
    });
    std::thread other([this] {
        printer.enter_shutdown_with_reason("MCU 'mcu' shutdown: Timer too close");
        printer.enter_shutdown_with_reason("second report");
    });
    // Joined before the checks, so that both requests are in and finding the flag still clear is
    // no matter of timing.
    other.join();
    EXPECT_FALSE(printer.is_shutdown());
    EXPECT_TRUE(printer.shutdown_requested());
    printer.run_host_pass(1.0);
    // The second pass shows that the first one used up the request: runs stays at 1. Of the two
    // reasons the first is kept.
    printer.run_host_pass(2.0);
    EXPECT_TRUE(printer.is_shutdown());
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    EXPECT_EQ(printer.shutdown_reason(), "MCU 'mcu' shutdown: Timer too close");
}

TEST_F(PrinterEventsTest, ShutdownRequestRunsBeforeAnyTimer)
{
    bool shut_when_timer_ran = false;
    // The timer is due at once, so it would run first if the pass looked at timers before the
    // request.
    printer.reactor()->add_timer(
        [&](double) {
            shut_when_timer_ran = printer.is_shutdown();
            return Reactor::NEVER;
        },
        "probe", Reactor::NOW);
    std::thread([this] { printer.enter_shutdown(); }).join();
    printer.run_host_pass(1.0);
    EXPECT_TRUE(shut_when_timer_ran);
}

// The first timer plays a command during which another thread asks for a shutdown. The command may
// finish without the shutdown cutting in, the first pass then ends before the second timer, and
// the next pass enters the shutdown before it runs that timer.
TEST_F(PrinterEventsTest, ACommandWaitingWhenAShutdownIsAskedForFinishesThenTheShutdownRuns)
{
    // Starts at the value the test does not expect, so a command that never ran would fail the
    // check.
    bool shut_inside_command = true;
    bool shut_when_next_line_ran = false;
    int next_lines = 0;
    printer.reactor()->add_timer(
        [&](double eventtime) {
            std::thread([this] { printer.enter_shutdown_with_reason("MCU 'mcu' shut down"); }).join();
            // Waits in the way a long command does: it gives up as soon as a shutdown is pending,
            // and after 3 ticks in any case.
            for (int tick = 0; tick < 3 && !printer.shutdown_pending_or_entered(); ++tick)
                printer.reactor()->yield_until(eventtime + tick);
            shut_inside_command = printer.is_shutdown();
            return Reactor::NEVER;
        },
        "command", Reactor::NOW);
    printer.reactor()->add_timer(
        [&](double) {
            ++next_lines;
            shut_when_next_line_ran = printer.is_shutdown();
            return Reactor::NEVER;
        },
        "next line", Reactor::NOW);
    printer.run_host_pass(1.0);
    EXPECT_FALSE(shut_inside_command);
    EXPECT_EQ(next_lines, 0);
    printer.run_host_pass(2.0);
    EXPECT_TRUE(printer.is_shutdown());
    EXPECT_EQ(next_lines, 1);
    EXPECT_TRUE(shut_when_next_line_ran);
}

// The pass catches the exception, and its what() text becomes the shutdown reason. The loop
// survives this: a timer added afterwards still runs in the next pass.
TEST_F(PrinterEventsTest, TimerFaultInTheHostLoopBecomesAShutdown)
{
    bool later_ran = false;
    printer.reactor()->add_timer([](double) -> double { throw std::runtime_error("Timer too close"); }, "bad",
                                 Reactor::NOW);
    printer.run_host_pass(1.0);
    EXPECT_TRUE(printer.is_shutdown());
    EXPECT_EQ(printer.shutdown_reason(), "Timer too close");
    printer.reactor()->add_timer(
        [&](double) {
            later_ran = true;
            return Reactor::NEVER;
        },
        "later", Reactor::NOW);
    printer.run_host_pass(2.0);
    EXPECT_TRUE(later_ran);
}
