// The extruder of a whole printer host against the firmware simulator: the
// nozzle heated through SET_HEATER_TEMPERATURE, extruding moves whose steps
// the simulated machine counts, a cold nozzle that refuses extrusion, and
// M400 that returns only once the machine has made the last step.
#include "heaters/heater.h"
#include "host/gcode_dispatch.h"
#include "host/printer.h"
#include "mcu/mcu.h"
#include "mcu/objects/dsp_motor.h"
#include "motion/printer_extruder.h"
#include "motion/toolhead.h"
#include "platform/clock.h"
#include "sim/control_channel.h"
#include "tests/support/simulated_printer.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr double STEP_DISTANCE = 32.0 / (200 * 16);

const char* const PRINTER = R"([printer]
kinematics: cartesian
max_velocity: 300
max_accel: 3000

[extruder]
step_pin: PB0
dir_pin: PB1
rotation_distance: 32
microsteps: 16
full_steps_per_rotation: 200
nozzle_diameter: 0.4
filament_diameter: 1.75
heater_pin: PA1
sensor_pin: PA2
sensor_type: EPCOS 100K B57560G104F
control: watermark
max_delta: 2
min_temp: 0
max_temp: 300
min_extrude_temp: 50
)";

// A nozzle that heats slowly enough for the heater check's jump limit.
const char* const MACHINE = R"([extruder]
max_rise: 100
time_constant: 15
)";

class ExtruderSimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim.root.write_file("/user/mcu_sim.cfg", MACHINE);
        sim.start(PRINTER);
        ASSERT_NE(sim.printer->modules.extruder, nullptr);
        extruder = sim.printer->modules.extruder;
        toolhead = dynamic_cast<ToolHead*>(sim.printer->modules.toolhead);
        ASSERT_NE(toolhead, nullptr);
    }

    void run(const std::string& line) { sim.printer->modules.gcode->run_gcode_text(line); }

    // Heats the nozzle past its minimum extrusion temperature.
    void heat()
    {
        run("SET_HEATER_TEMPERATURE HEATER=extruder TARGET=60");
        Heater* heater = extruder->get_heater();
        ASSERT_TRUE(wait_until([heater] { return heater->can_extrude(); }, 30.0, 50)) << "the nozzle did not heat";
    }

    // The simulated machine's step count of the extruder stepper.
    long long machine_steps()
    {
        std::istringstream answer(sim_control_request("steps extruder"));
        long long count = 0;
        answer >> count;
        return count;
    }

    // No step came too late for the machine: the MCU runs on, the host too.
    void expect_machine_running()
    {
        sim.printer->run_host_pass(monotonic_seconds());
        EXPECT_FALSE(sim.printer->is_shutdown()) << sim.printer->shutdown_reason();
        EXPECT_EQ(sim.printer->modules.mcu->state_text(), "ready");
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

} // namespace
