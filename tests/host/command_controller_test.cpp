/*
 * Tests how lines and fan values pushed into the process-wide queues get executed by the host's
 * timers. A producer pushes its entries and then raises the queue's flag; one host pass notices
 * the flag and wakes the timer, and the next pass drains the queue, which is why the tests call
 * two passes in a row. The queues outlive a single test, so the fixture empties them and lowers
 * their flags afterwards.
 */
#include "heaters/modules.h"
#include "host/command_controller.h"

#include "heaters/printer_fan.h"
#include "host/command_queues.h"
#include "host/gcode_command.h"
#include "host/gcode_dispatch.h"
#include "host/printer.h"
#include "host/reactor.h"
#include "tests/support/log_capture.h"
#include "tests/support/mcu_sim.h"
#include "tests/support/simulated_printer.h"
#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

namespace {

// Records in ran the N value of each TESTCMD executed, so tests can compare the order of
// execution.
struct CommandControllerTest : ::testing::Test {
    SimulatedPrinter sim;
    std::unique_ptr<Printer>& printer = sim.printer;
    std::vector<std::string> ran;
    double now = 100.0;

    CommandControllerTest()
    {
        sim.start("[printer]\nmax_velocity: 300\nmax_accel: 3000\n[fan]\npin: PA0\n");
        printer->gcode()->register_command("TESTCMD", [this](GCodeCommand& cmd) {
            ran.push_back(cmd.get("N", ""));
            if (cmd.get("N", "") == "push") {
                // Another thread pushing while the queue drains.
                ui_command_queue.push_back("TESTCMD N=pushed");
                ui_command_queue.raise_flag();
            }
        });
        printer->emit_event("start");  // the new command becomes active
        pass();                         // the timers' first run at start-up
        // Whatever start-up may have run is forgotten, so tests begin with an empty record.
        ran.clear();
    }

    ~CommandControllerTest() override
    {
        ui_command_queue.clear();
        highest_priority_command_queue.clear();
        fan_speed_queue.clear();
        ui_command_queue.clear_flag();
        highest_priority_command_queue.clear_flag();
        fan_speed_queue.clear_flag();
    }

    void pass()
    {
        // The clock is set by hand and moves 0.01 s per pass, so timers come due without real
        // waiting.
        printer->run_host_pass(now);
        now += 0.01;
    }
};

} // namespace

TEST_F(CommandControllerTest, LinesQueuedBeforeAPassRunInOrderInOneWakeUp)
{
    LogCapture log;
    for (const char* n : {"1", "2", "3"})
        ui_command_queue.push_back(std::string("TESTCMD N=") + n);
    // Raised after the pushes, so the pass that sees the flag finds all three lines.
    ui_command_queue.raise_flag();
    pass();  // wakes the timer
    pass();  // runs it
    EXPECT_EQ(ran, (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_FALSE(ui_command_queue.flagged());
    std::vector<std::string> logged = log.messages("command_controller");
    ASSERT_EQ(logged.size(), 3u);
    EXPECT_EQ(logged[0], "Info:manual control cmd : TESTCMD N=1\n");
}

TEST_F(CommandControllerTest, LinePushedDuringTheDrainIsNotLeftWaiting)
{
    ui_command_queue.push_back("TESTCMD N=push");
    ui_command_queue.raise_flag();
    pass();
    pass();
    // One pass more than usual, for the line pushed while the queue was being drained.
    pass();
    EXPECT_EQ(ran, (std::vector<std::string>{"push", "pushed"}));
    EXPECT_EQ(ui_command_queue.size(), 0u);
}

TEST_F(CommandControllerTest, UiLineRunsBeforeUrgentLineOfTheSamePass)
{
    // The urgent line is pushed first, so the expected order cannot come from the order of
    // pushing.
    highest_priority_command_queue.push_back("TESTCMD N=urgent");
    highest_priority_command_queue.raise_flag();
    ui_command_queue.push_back("TESTCMD N=ui");
    ui_command_queue.raise_flag();
    pass();
    pass();
    EXPECT_EQ(ran, (std::vector<std::string>{"ui", "urgent"}));
}

TEST_F(CommandControllerTest, EmptyUrgentLineIsDroppedSilently)
{
    LogCapture log;
    highest_priority_command_queue.push_back("");
    highest_priority_command_queue.raise_flag();
    pass();
    pass();
    EXPECT_TRUE(ran.empty());
    EXPECT_TRUE(log.messages("command_controller").empty());
}

TEST_F(CommandControllerTest, FanQueueSetsThePartFan)
{
    ASSERT_NE(find_fan(*printer), nullptr);
    // Values are percentages: 50 becomes 0.5. A -1 leaves the speed alone, whether it comes after
    // a real value, as here, or before one, as below.
    for (int percent : {50, -1})
        fan_speed_queue.push_back(percent);
    fan_speed_queue.raise_flag();
    pass();
    pass();
    EXPECT_DOUBLE_EQ(find_fan(*printer)->fan.requested_speed(), 0.5);
    for (int percent : {-1, 100})
        fan_speed_queue.push_back(percent);
    fan_speed_queue.raise_flag();
    pass();
    pass();
    EXPECT_DOUBLE_EQ(find_fan(*printer)->fan.requested_speed(), 1.0);
    EXPECT_FALSE(fan_speed_queue.flagged());
}

// Has its own printer, since the fixture's configuration includes a fan.
TEST(CommandControllerWithoutFan, FanValuesAreSkippedAndLogged)
{
    SimulatedPrinter sim;
    sim.start("[printer]\nmax_velocity: 300\nmax_accel: 3000\n");
    Printer& printer = *sim.printer;
    LogCapture log;
    fan_speed_queue.push_back(40);
    fan_speed_queue.raise_flag();
    printer.run_host_pass(1.0);
    printer.run_host_pass(1.01);
    std::vector<std::string> logged = log.messages("command_controller");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("no part-cooling fan"), std::string::npos);
    // The value is taken out of the queue although there was no fan to set, so it cannot come up
    // again.
    EXPECT_EQ(fan_speed_queue.size(), 0u);
}
