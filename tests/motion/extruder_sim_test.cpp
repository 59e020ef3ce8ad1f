// The extruder of a whole printer host against the firmware simulator: the
// nozzle heated through SET_HEATER_TEMPERATURE, extruding moves whose steps
// the simulated machine counts, a cold nozzle that refuses extrusion, and
// M400 that returns only once the machine has made the last step.
#include "heaters/heater.h"
#include "host/gcode_dispatch.h"
#include "host/printer.h"
#include "mcu/mcu.h"
#include "mcu/modules.h"
#include "mcu/objects/dsp_motor.h"
#include "motion/modules.h"
#include "motion/printer_extruder.h"
#include "motion/toolhead.h"
#include "platform/clock.h"
#include "sim/control_channel.h"
#include "steps/trapq.h"
#include "tests/motion/stand_in_kinematics.h"
#include "tests/support/factory_config.h"
#include "tests/support/simulated_printer.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr double STEP_DISTANCE = 32.0 / (200 * 16);

// The factory machine with its MCU on the simulator's serial port, its
// nozzle allowed to extrude once warm.
std::string extruder_printer_config()
{
    return factory_config_with({{"[extruder]\n", "[extruder]\nmin_extrude_temp: 40\n"}});
}

// Carriages a little away from their switches, and a nozzle that heats
// slowly enough for the heater check's jump limit.
const char* const EXTRUDER_MACHINE = R"([stepper_x]
start_position: 20
[stepper_y]
start_position: 15
[stepper_z]
start_position: 4
[extruder]
max_rise: 100
time_constant: 15
)";

class ExtruderSimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim.root.write_file("/user/mcu_sim.cfg", EXTRUDER_MACHINE);
        sim.start(extruder_printer_config());
        ASSERT_NE(find_extruder(*sim.printer), nullptr);
        extruder = find_extruder(*sim.printer);
        toolhead = find_toolhead(*sim.printer);
        ASSERT_NE(toolhead, nullptr);
    }

    void run(const std::string& line) { sim.printer->gcode()->run_gcode_text(line); }

    // Heats the nozzle past its minimum extrusion temperature.
    void heat()
    {
        run("SET_HEATER_TEMPERATURE HEATER=extruder TARGET=75");
        Heater* heater = extruder->get_heater();
        ASSERT_TRUE(wait_until([heater] { return heater->can_extrude(); }, 30.0, 50)) << "the nozzle did not heat";
    }

    // The simulated machine's step count of the extruder stepper.
    long long machine_steps()
    {
        const std::string text = sim_control_request("steps extruder");
        std::istringstream answer(text);
        long long count = 0;
        if (!(answer >> count))
            ADD_FAILURE() << "the simulator answered '" << text << "'";
        return count;
    }

    // No step came too late for the machine: the MCU runs on, the host too.
    void expect_machine_running()
    {
        sim.printer->run_host_pass(monotonic_seconds());
        EXPECT_FALSE(sim.printer->is_shutdown()) << sim.printer->shutdown_reason();
        EXPECT_EQ(find_mcu(*sim.printer)->state_text(), "ready");
    }

    SimulatedPrinter sim;
    PrinterExtruder* extruder = nullptr;
    ToolHead* toolhead = nullptr;
};

TEST_F(ExtruderSimTest, AColdNozzleRefusesExtrusionAndNoStepReachesTheMachine)
{
    run("G1 E5 F600");
    run("G1 E-2 F600");
    run("M400");
    std::vector<std::string> logged = sim.log.messages("extruder");
    const std::string line = "Error:Extrude below minimum temp See the 'min_extrude_temp' config option for details\n";
    EXPECT_EQ(std::count(logged.begin(), logged.end(), line), 2) << ::testing::PrintToString(logged);
    EXPECT_EQ(machine_steps(), 0);
    EXPECT_DOUBLE_EQ(toolhead->get_position()[3], 0.0);
    expect_machine_running();
}

TEST_F(ExtruderSimTest, TheMachineMakesEveryCommandedStepAndM400WaitsForTheLast)
{
    heat();
    // Extrusions, a retraction and a long load past max_extrude_only_distance.
    const std::vector<std::pair<std::string, double>> moves = {
        {"G1 E5 F1200", 5.0}, {"G1 E3.5 F2400", 3.5}, {"G1 E12.347 F600", 12.347}, {"G1 E80 F3000", 80.0},
        {"G1 E79.996 F300", 79.996}};
    for (const auto& move : moves)
        run(move.first);
    const long long expected = std::llround(moves.back().second / STEP_DISTANCE);
    // Queued, not yet made.
    EXPECT_LT(std::llabs(machine_steps()), expected);
    run("M400");
    // Every step has been made by the time M400 returns.
    EXPECT_EQ(std::llabs(machine_steps()), expected);
    EXPECT_EQ(std::llabs(extruder->stepper()->step_count()), expected);
    expect_machine_running();
}

// The extruder's steps sent to the machine up to `clock` (all of them after
// `from`), from the step commands the host handed the MCU.
long long steps_until(const std::vector<step_history_entry>& history, uint64_t from, uint64_t clock)
{
    long long count = 0;
    for (const step_history_entry& entry : history) {
        if (entry.end_clock <= from || entry.begin_clock > clock)
            continue;
        // Step k (from 1) of a command comes interval*(k-1) + add*(k-1)(k-2)/2 after its first.
        const long long steps = std::llabs(entry.signed_count);
        for (long long k = 1; k <= steps; ++k) {
            const long long j = k - 1;
            uint64_t at = entry.begin_clock + static_cast<uint64_t>(j * static_cast<long long>(entry.interval) +
                                                                    entry.add * j * (j - 1) / 2);
            if (at > from && at <= clock)
                ++count;
        }
    }
    return count;
}

TEST_F(ExtruderSimTest, PressureAdvanceStepsEarlierWhileAcceleratingWithTheSameCount)
{
    heat();
    // Moves in x and y that the tool head may make anywhere, without homing:
    // only the extruder's steps reach the machine.
    StandInKinematics kinematics;
    Kinematics* machine_kinematics = toolhead->kinematics();
    toolhead->set_kinematics(&kinematics);
    // The print times at which pieces of tool-head motion start.
    std::set<double> starts;
    toolhead->add_step_source([this, &starts](double) {
        trapezoid_queue* queue = toolhead->move_queue();
        for (trapezoid_move* m = queue->first->links.next; m != queue->last; m = m->links.next)
            if (m->ratio_x != 0.0 || m->ratio_y != 0.0)
                starts.insert(m->start_time);
    });
    MCU& mcu = *find_mcu(*sim.printer);
    const std::vector<std::string> moves = {"G1 X20 E1 F6000", "G1 Y20 E1", "G1 X-20 E1", "G1 Y-20 E1"};
    const long long per_round = std::llround(4.0 / STEP_DISTANCE);
    run("G91");
    run("M83");
    struct Round {
        long long early_steps;  // by the end of the first move's acceleration
        long long steps;        // made by the machine in the round
    };
    auto round = [&](const std::string& advance) {
        run("SET_PRESSURE_ADVANCE ADVANCE=" + advance);
        const double boundary = toolhead->print_time();
        const long long before = std::llabs(machine_steps());
        for (const std::string& line : moves)
            run(line);
        run("M400");
        double start = *starts.upper_bound(boundary - 1e-9);
        // The first move accelerates to 100 mm/s at 3000 mm/s^2.
        const double accel_end = start + 100.0 / 3000.0;
        std::vector<step_history_entry> history =
            extruder->stepper()->step_history(100000, 0, mcu.clock_at_print_time(accel_end) + 1);
        long long early =
            steps_until(history, mcu.clock_at_print_time(boundary), mcu.clock_at_print_time(accel_end));
        return Round{early, std::llabs(machine_steps()) - before};
    };
    Round plain = round("0");
    Round advanced = round("0.1");
    EXPECT_EQ(plain.steps, per_round);
    EXPECT_EQ(advanced.steps, per_round);
    // Without advance about 8 steps (0.083 mm) by the end of the
    // acceleration; 0.1 s of advance at 5 mm/s of E adds up to 50 more.
    EXPECT_LE(plain.early_steps, 10);
    EXPECT_GE(advanced.early_steps, plain.early_steps + 15)
        << "without " << plain.early_steps << ", with " << advanced.early_steps;
    expect_machine_running();
    toolhead->set_kinematics(machine_kinematics);
}

} // namespace
