// CoreXY and CoreXZ machines (the factory axes with another "kinematics")
// against the firmware simulator, which moves the carriages from the two
// paired motors: G28 homes each axis at its switch with both motors, and a
// diagonal move gives the motor counts of the mapping and carriage positions
// that match the commanded ones.
#include "host/command_queues.h"
#include "host/printer.h"
#include "mcu/mcu.h"
#include "mcu/objects/dsp_motor.h"
#include "motion/kinematics.h"
#include "motion/printer_rail.h"
#include "motion/toolhead.h"
#include "platform/clock.h"
#include "sim/operator/operator_channel.h"
#include "ui/ui_printer_api.h"
#include "tests/support/simulated_printer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace {

std::string core_config(const std::string& kind)
{
    std::ifstream file(std::string(PRINTER_RESOURCES) + "/configs/printer_pelk.cfg");
    std::stringstream text;
    text << file.rdbuf();
    std::string config = text.str();
    auto replace = [&config](const std::string& from, const std::string& to) {
        size_t at = config.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos)
            config.replace(at, from.size(), to);
    };
    replace("[mcu]\nmem_interface: /dev/dsp_debug\n", "[mcu]\nserial: /dev/ttyACM0\nbaud: 250000\n");
    replace("kinematics: cartesian", "kinematics: " + kind);
    return config;
}

// Carriage start positions (x, y, z), a little away from the switches.
const char* const MACHINE = "[stepper_x]\nstart_position: 6\nswitch_offset: 0.3\n"
                            "[stepper_y]\nstart_position: 5\n"
                            "[stepper_z]\nstart_position: 3\nswitch_offset: 0.1\n";

struct CoreAxesSimTest : ::testing::Test {
    SimulatedPrinter sim;
    Printer* printer = nullptr;
    ToolHead* toolhead = nullptr;

    ~CoreAxesSimTest() override
    {
        operator_channel_stop();
        ui_command_queue.clear();
        ui_command_queue.clear_flag();
    }

    void start(const std::string& config)
    {
        sim.root.write_file("/user/mcu_sim.cfg", MACHINE);
        sim.configure(config, "", {});
        sim.setup();
        printer = sim.printer.get();
        toolhead = static_cast<ToolHead*>(printer->modules.toolhead);
        ASSERT_NE(toolhead->kinematics(), nullptr);
        ASSERT_EQ(printer->modules.mcu->state_text(), "ready");
        register_ui_callbacks();
        ASSERT_TRUE(operator_channel_start());
    }
    bool run_until(const std::function<bool()>& done, double timeout)
    {
        double end = monotonic_seconds() + timeout;
        while (monotonic_seconds() < end) {
            printer->run_host_pass(monotonic_seconds());
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    void gcode(const std::vector<std::string>& lines, double timeout = 30.0)
    {
        for (const std::string& line : lines)
            ASSERT_EQ(operator_request("gcode " + line), "ok") << line;
        ASSERT_TRUE(run_until([] { return ui_command_queue.size() == 0 && !ui_command_queue.flagged(); }, timeout));
        double end = toolhead->queued_end_time();
        MCU* mcu = printer->modules.mcu;
        ASSERT_TRUE(run_until([&] { return mcu->print_time_at_host_time(monotonic_seconds()) > end + 0.3; }, timeout));
    }
    DSP_motor& motor(int rail)
    {
        return *toolhead->kinematics()->rails[static_cast<size_t>(rail)]->get_steppers().front();
    }
    // The simulator's step count of a motor and the carriage position of its axis.
    std::pair<long long, double> machine(const std::string& name)
    {
        std::istringstream answer(operator_request("poke steps " + name));
        long long count = 0;
        double position = 0;
        answer >> count >> position;
        return {count, position};
    }
    void home_and_move(const std::string& kind, const double target[3], const double motors[3]);
};

const char* const NAMES[3] = {"stepper_x", "stepper_y", "stepper_z"};

}  // namespace

// G28, then a diagonal move; `motors` are the positions the rails' motors
// must reach for the target.
void CoreAxesSimTest::home_and_move(const std::string& kind, const double target[3], const double motors[3])
{
    start(core_config(kind));
    gcode({"G28"});
    ASSERT_EQ(sim.mcu->output().find("shutdown"), std::string::npos) << sim.mcu->output();
    EXPECT_EQ(toolhead->kinematics()->get_status(0.0).at("homed_axes"), "x,y,z,");
    const double switches[3] = {0.3, 0.0, 0.1};
    std::vector<long long> homed_counts;
    for (int axis = 0; axis < 3; ++axis) {
        SCOPED_TRACE(NAMES[axis]);
        std::pair<long long, double> steps = machine(NAMES[axis]);
        // Stopped within a few samples of the switch, both motors of the pair.
        EXPECT_NEAR(steps.second, switches[axis], 0.05);
        EXPECT_EQ(motor(axis).step_count(), steps.first);
        EXPECT_DOUBLE_EQ(toolhead->get_position()[static_cast<size_t>(axis)], 0.0);
        homed_counts.push_back(steps.first);
    }

    char move[96];
    std::snprintf(move, sizeof move, "G1 X%g Y%g Z%g F3000", target[0], target[1], target[2]);
    gcode({"G90", move});
    ASSERT_EQ(sim.mcu->output().find("shutdown"), std::string::npos) << sim.mcu->output();
    for (int axis = 0; axis < 3; ++axis) {
        SCOPED_TRACE(NAMES[axis]);
        DSP_motor& m = motor(axis);
        std::pair<long long, double> steps = machine(NAMES[axis]);
        EXPECT_NEAR(m.commanded_position(), motors[axis], 1e-9);
        EXPECT_EQ(m.step_count(), steps.first);
        // Each motor moved by its share of the move from the homed point.
        EXPECT_NEAR(static_cast<double>(steps.first - homed_counts[static_cast<size_t>(axis)]),
                    motors[axis] / m.step_distance(), 1.0);
        // The carriages stand where the tool head was sent (the switches
        // close a little past the homed position).
        EXPECT_NEAR(steps.second, target[axis] + switches[axis], 0.05);
    }
}

TEST_F(CoreAxesSimTest, CoreXYHomesAndMovesByTheSumAndDifferenceOfXAndY)
{
    const double target[3] = {12, 4, 2};
    const double motors[3] = {16, 8, 2};
    home_and_move("corexy", target, motors);
}

TEST_F(CoreAxesSimTest, CoreXZHomesAndMovesByTheSumAndDifferenceOfXAndZ)
{
    // Its own pair: the CoreXY pair would step x +- y and leave z behind.
    const double target[3] = {12, 4, 2};
    const double motors[3] = {14, 4, 10};
    home_and_move("corexz", target, motors);
}
