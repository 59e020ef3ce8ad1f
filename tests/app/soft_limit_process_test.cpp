// Print files whose moves run into the soft limits, printed by the printer
// program against the firmware simulator and driven only through the
// operator channel: a move clamped back onto where it starts moves nothing
// and the file goes on, a move after a clamp goes on from the limit, and the
// carriage ends where the clamped file says, step for step. The host thread
// stays responsive throughout: the print completes and M112 is answered. A
// Z endstop below Z 0 is reached by the homing alone.
#include "tests/app/print_machine_fixture.h"

#include "sim/devices/device_layout.h"
#include "sim/operator/operator_channel.h"
#include "sim/operator/operator_line_run.h"
#include "sim/operator/operator_watch.h"
#include "tests/support/case_name.h"
#include "tests/support/sim_process.h"
#include "tests/support/steps_answer.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

struct SoftLimitCase {
    const char* name;
    const char* file;       // printed after its own G28
    double x, y, z;         // where the carriages end, mm
};

void PrintTo(const SoftLimitCase& c, std::ostream* out)
{
    *out << c.name;
}

const SoftLimitCase CASES[] = {
    {"a move clamped back onto its start moves nothing and the file goes on",
     "G28\nG90\nG1 Z5 F600\nG1 Y-3 F3000\nG1 X60\n", 60, 0, 5},
    // Z is set after G28: the machine's safe homing may leave it lifted.
    {"a clamped move repeated at the limit moves nothing", "G28\nG90\nG1 Z5 F600\nG1 X215 F3000\nG1 X230\nG1 X230\n",
     220, 0, 5},
    {"a relative move after a clamp goes on from the limit",
     "G28\nG90\nG1 Z5 F600\nG1 X230 F3000\nG91\nG1 X-10\nG90\n", 210, 0, 5},
};

// One step of each axis of the factory configuration, mm.
const double STEP_DISTANCE[3] = {40.0 / 3200, 40.0 / 3200, 8.0 / 3200};
const char* const SOFT_LIMIT_STEPPERS[3] = {"stepper_x", "stepper_y", "stepper_z"};

// The axis position the simulator gives for a stepper.
double machine(const std::string& name)
{
    return parse_steps_answer(operator_request("poke steps " + name)).second;
}

class SoftLimitProcessTest : public PrintMachineFixture<::testing::TestWithParam<SoftLimitCase>> {
protected:
    void SetUp() override { start_machine(); }
};

TEST_P(SoftLimitProcessTest, ThePrintCompletesWhereTheClampedFileEndsAndM112IsAnswered)
{
    const SoftLimitCase& c = GetParam();
    root.write_file("/mnt/UDISK/limits.gcode", c.file);
    std::vector<std::string> started = run("SDCARD_PRINT_FILE FILENAME=/mnt/UDISK/limits.gcode");
    ASSERT_FALSE(started.empty());
    EXPECT_EQ(started.back(), "ok") << ::testing::PrintToString(started);
    std::string state;
    EXPECT_TRUE(wait_until(
        [&] {
            state = print_fields(operator_request("status", 500))["state"];
            return state == "3";
        },
        60.0, 50))
        << "print state " << state;
    EXPECT_EQ(run("M400"), std::vector<std::string>{"ok"});
    const double expected[3] = {c.x, c.y, c.z};
    for (int axis = 0; axis < 3; ++axis)
        EXPECT_NEAR(machine(SOFT_LIMIT_STEPPERS[axis]), expected[axis], STEP_DISTANCE[axis] * 1.001) << SOFT_LIMIT_STEPPERS[axis];

    // The host thread still runs its commands: the emergency stop is taken.
    operator_request("run M112", 10 * 1000);
    EXPECT_TRUE(wait_until(
        [] {
            std::string status = operator_request("status", 500);
            return status.find("shutdown=1") != std::string::npos && status.find("mcu=shutdown") != std::string::npos;
        },
        10.0, 50));
}

INSTANTIATE_TEST_SUITE_P(PrintFiles, SoftLimitProcessTest, ::testing::ValuesIn(CASES), case_name<SoftLimitCase>);

// A nozzle heating with a dead heater while the file runs its clamped moves:
// the heater checks keep running and stop the printer for the heating fault.
TEST_F(SoftLimitProcessTest, TheHeaterChecksKeepRunningThroughAClampedMove)
{
    ASSERT_NE(operator_request("poke dead-heater extruder").find("ok"), std::string::npos);
    root.write_file("/mnt/UDISK/limits.gcode", "M104 S150\nG28\nG90\nG1 Z5 F600\nG1 Y-3 F3000\nG1 X60\nM109 S150\n");
    std::vector<std::string> started = run("SDCARD_PRINT_FILE FILENAME=/mnt/UDISK/limits.gcode");
    ASSERT_FALSE(started.empty());
    EXPECT_EQ(started.back(), "ok") << ::testing::PrintToString(started);
    EXPECT_TRUE(wait_until(
        [] { return operator_request("status", 500).find("shutdown=1") != std::string::npos; }, 90.0, 100));
    // The log writer flushes its buffer in turns: wait for the line.
    EXPECT_TRUE(wait_until(
        [this] { return root.read_file("/mnt/UDISK/log").find("Heater extruder heating fault") != std::string::npos; },
        30.0, 50));
    EXPECT_NEAR(machine("stepper_x"), 60.0, STEP_DISTANCE[0] * 1.001) << "the file ran past the clamped move";
}

// The Z endstop where the levelling's probe calibration leaves it on this
// machine: 0.7175 mm below Z 0, the axis minimum.
class ZEndstopBelowTheBedProcessTest : public PrintMachineFixture<::testing::Test> {
protected:
    void SetUp() override
    {
        printer_config_replacements = {{"position_endstop: 0\nposition_min: 0\nposition_max: 250",
                                        "position_endstop: -0.7175\nposition_min: 0\nposition_max: 250"}};
        start_machine();
    }
};

// G28 reaches the switch below Z 0 without a warning, but no other move goes
// below Z 0: a negative Z ends at Z 0, said so with where the move ended.
TEST_F(ZEndstopBelowTheBedProcessTest, OnlyTheHomingReachesBelowZ0)
{
    EXPECT_EQ(run("G28", 120), std::vector<std::string>{"ok"});
    EXPECT_EQ(run("G1 X110 Y110 Z5 F3000"), std::vector<std::string>{"ok"});
    EXPECT_EQ(run("M400"), std::vector<std::string>{"ok"});
    const double at_5 = machine("stepper_z");
    for (const char* below : {"G1 Z-0.7 F300", "G1 Z-0.8 F300"}) {
        SCOPED_TRACE(below);
        EXPECT_EQ(run(below), (std::vector<std::string>{"!! Move out of range: 110 110 0 0", "ok"}));
        EXPECT_EQ(run("M400"), std::vector<std::string>{"ok"});
        EXPECT_NEAR(machine("stepper_z"), at_5 - 5.0, STEP_DISTANCE[2] * 1.001);
    }
}

} // namespace
