// The Cartesian axes of the factory configuration against the firmware
// simulator, the whole host built in this process and driven through the
// operator channel: moves reach the simulated steppers to the step, the
// enable outputs follow the steppers' first moves and M84, G28 homes at the
// switches or fails with its homing codes, and two steppers on one enable
// pin never lose a step.
#include "host/command_queues.h"
#include "host/homing_listeners.h"
#include "host/printer.h"
#include "mcu/mcu.h"
#include "mcu/modules.h"
#include "mcu/objects/dsp_motor.h"
#include "motion/kinematics.h"
#include "motion/modules.h"
#include "motion/printer_rail.h"
#include "motion/stepper_enable.h"
#include "motion/toolhead.h"
#include "platform/clock.h"
#include "sim/operator/operator_channel.h"
#include "ui/ui_printer_api.h"
#include "tests/support/axes_sim_fixture.h"
#include "tests/support/factory_config.h"
#include "tests/support/log_capture.h"
#include "tests/support/simulated_printer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

namespace {

// The factory configuration, its MCU on the simulator's serial port.
std::string factory_config()
{
    return factory_config_with({});
}

// Where the carriages start, each a little away from its switch.
const char* const CARTESIAN_AXES_MACHINE = "[stepper_x]\nstart_position: 20\nswitch_offset: 0.3\n"
                            "[stepper_y]\nstart_position: 15\n"
                            "[stepper_z]\nstart_position: 4\nswitch_offset: 0.1\n";
const double START[3] = {20.0, 15.0, 4.0};

struct CartesianAxesSimTest : AxesSimFixture {
    std::string outputs_path = sim.root.path("/outputs.txt");
    std::vector<unsigned> codes;

    ~CartesianAxesSimTest() override { homing_clear_listeners(); }

    void start(const std::string& config, const std::vector<std::string>& sim_args = {})
    {
        std::vector<std::string> args{"--outputs", outputs_path};
        args.insert(args.end(), sim_args.begin(), sim_args.end());
        AxesSimFixture::start(config, CARTESIAN_AXES_MACHINE, args);
        if (HasFatalFailure())
            return;
        homing_clear_listeners();
        homing_register_listener([this](unsigned code) { codes.push_back(code); });
    }

    void run_for(double seconds)
    {
        run_until([] { return false; }, seconds);
    }

    // The host declares where the machine stands, as homing does.
    void set_position_as_homing(const std::vector<double>& position)
    {
        toolhead->set_position(position, {0, 1, 2});
    }

    DSP_motor& stepper(int axis) { return motor(axis); }
    long long driver_off_steps(const std::string& name)
    {
        return std::stoll(operator_request("poke driver-off-steps " + name));
    }

    // The changes of level the simulator made on a pin, as (clock, value)
    // (a command that sets the level the pin has is no change).
    std::vector<std::pair<uint64_t, double>> outputs_of(const std::string& pin)
    {
        std::vector<std::pair<uint64_t, double>> levels;
        std::ifstream file(outputs_path);
        for (std::string line; std::getline(file, line);) {
            std::istringstream in(line);
            std::string link, oid, pin_field, value_field;
            uint64_t clock = 0;
            in >> link >> clock >> oid >> pin_field >> value_field;
            if (pin_field != "pin=" + pin)
                continue;
            double value = std::stod(value_field.substr(6));
            if (levels.empty() || levels.back().second != value)
                levels.emplace_back(clock, value);
        }
        return levels;
    }

    std::string homed_axes() { return toolhead->kinematics()->get_status(0.0).at("homed_axes"); }
};

const char* const ENABLE_PINS[3] = {"PD2", "PD5", "PD8"};

}  // namespace

TEST_F(CartesianAxesSimTest, MovesReachTheSteppersToTheStepAndTheDriversFollowThem)
{
    start(factory_config());
    std::map<std::string, double> first_move;
    for (const char* name : AXIS_STEPPERS)
        find_stepper_enable(*printer)->tracking_for(name)->on_change([&first_move, name](double t, bool on) {
            if (on && first_move.count(name) == 0)
                first_move[name] = t;
        });
    set_position_as_homing({START[0], START[1], START[2], 0});
    gcode({"G90", "G1 X30 F6000", "G0 Y40.5 F3000", "G1 X12.25 Y60 Z6 F4000", "G1 Z5.5", "G1 X100.0125 Y0.5 F12000"});
    ASSERT_EQ(sim.mcu->output().find("shutdown"), std::string::npos) << sim.mcu->output();

    const double target[3] = {100.0125, 0.5, 5.5};
    std::vector<double> position = toolhead->get_position();
    for (int axis = 0; axis < 3; ++axis) {
        SCOPED_TRACE(AXIS_STEPPERS[axis]);
        DSP_motor& motor = stepper(axis);
        std::pair<long long, double> steps = machine(AXIS_STEPPERS[axis]);
        EXPECT_NEAR(position[static_cast<size_t>(axis)], target[axis], 1e-9);
        EXPECT_NEAR(motor.commanded_position(), target[axis], 1e-9);
        EXPECT_EQ(motor.step_count(), steps.first);
        EXPECT_EQ(std::llround((motor.commanded_position() - START[axis]) / motor.step_distance()), steps.first);
        EXPECT_NEAR(steps.second, target[axis], motor.step_distance());
        EXPECT_EQ(driver_off_steps(AXIS_STEPPERS[axis]), 0);

        // The enable output (low-active) went on once, at the print time of
        // the stepper's first move.
        ASSERT_EQ(first_move.count(AXIS_STEPPERS[axis]), 1u);
        std::vector<std::pair<uint64_t, double>> levels = outputs_of(ENABLE_PINS[axis]);
        ASSERT_EQ(levels.size(), 2u);  // off at configuration, then on
        EXPECT_EQ(levels[0].second, 1.0);
        EXPECT_EQ(levels[1].second, 0.0);
        EXPECT_EQ(levels[1].first, find_mcu(*printer)->clock_at_print_time(first_move[AXIS_STEPPERS[axis]]));
        EXPECT_TRUE(find_stepper_enable(*printer)->is_stepper_enabled(AXIS_STEPPERS[axis]));
    }

    // M84 switches every driver off and the axes must be homed again.
    gcode({"M84"});
    for (int axis = 0; axis < 3; ++axis) {
        std::vector<std::pair<uint64_t, double>> levels = outputs_of(ENABLE_PINS[axis]);
        ASSERT_EQ(levels.size(), 3u) << AXIS_STEPPERS[axis];
        EXPECT_EQ(levels[2].second, 1.0) << AXIS_STEPPERS[axis];
    }
    EXPECT_EQ(homed_axes(), "");
    codes.clear();
    std::pair<long long, double> before = machine("stepper_x");
    gcode({"G1 X50 Y50"});
    EXPECT_EQ(codes, std::vector<unsigned>{13});
    EXPECT_EQ(machine("stepper_x").first, before.first);
    EXPECT_DOUBLE_EQ(toolhead->get_position()[0], target[0]);
}

TEST_F(CartesianAxesSimTest, G28HomesEachAxisAtItsSwitch)
{
    start(factory_config());
    EXPECT_EQ(homed_axes(), "");
    gcode({"G28"});
    ASSERT_EQ(sim.mcu->output().find("shutdown"), std::string::npos) << sim.mcu->output();
    EXPECT_EQ(homed_axes(), "x,y,z,");
    // Each axis: a fast move (3), the retract (4) and a slow move (3).
    EXPECT_EQ(codes, (std::vector<unsigned>{0, 3, 4, 3, 8, 1, 3, 4, 3, 9, 2, 3, 4, 3, 10}));
    const double switches[3] = {0.3, 0.0, 0.1};
    for (int axis = 0; axis < 3; ++axis) {
        SCOPED_TRACE(AXIS_STEPPERS[axis]);
        DSP_motor& motor = stepper(axis);
        std::pair<long long, double> steps = machine(AXIS_STEPPERS[axis]);
        // Stopped within a few samples of the switch; the host reads the count back.
        EXPECT_NEAR(steps.second, switches[axis], 0.05);
        EXPECT_EQ(motor.step_count(), steps.first);
        // At the switch, or the steps the MCU made while confirming it beyond.
        const double homed = toolhead->get_position()[static_cast<size_t>(axis)];
        EXPECT_LE(homed, 0.0);
        EXPECT_GT(homed, -2 * motor.step_distance());
        EXPECT_NEAR(homed + switches[axis], steps.second, 1e-6);
        EXPECT_EQ(driver_off_steps(AXIS_STEPPERS[axis]), 0);
    }
    // Homed axes move, and the counts still match.
    gcode({"G1 X10 Y20 Z3 F6000"});
    ASSERT_EQ(sim.mcu->output().find("shutdown"), std::string::npos) << sim.mcu->output();
    for (int axis = 0; axis < 3; ++axis)
        EXPECT_EQ(stepper(axis).step_count(), machine(AXIS_STEPPERS[axis]).first) << AXIS_STEPPERS[axis];
    EXPECT_NEAR(machine("stepper_y").second, 20.0, stepper(1).step_distance());
}

TEST_F(CartesianAxesSimTest, EveryG28LeavesTheCarriagesExactlyWhereTheHostSaysTheyStand)
{
    // The switches confirm a contact over a few samples while the carriage
    // steps on: however far from the switch a homing starts (so at whatever
    // phase of the samples it reaches it), the carriage must stand where the
    // host then says, to the step, and a move after it must end at its target.
    start(factory_config());
    const double switches[2] = {0.3, 0.0};
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("homing " + std::to_string(round + 1));
        gcode({"G28 X Y"});
        ASSERT_EQ(sim.mcu->output().find("shutdown"), std::string::npos) << sim.mcu->output();
        std::vector<double> homed = toolhead->get_position();
        for (int axis = 0; axis < 2; ++axis) {
            SCOPED_TRACE(AXIS_STEPPERS[axis]);
            EXPECT_EQ(stepper(axis).step_count(), machine(AXIS_STEPPERS[axis]).first);
            EXPECT_NEAR(machine(AXIS_STEPPERS[axis]).second, homed[static_cast<size_t>(axis)] + switches[axis], 1e-6);
        }
        // Away by a distance that is no whole number of steps' worth of
        // sample periods, so that the next homing meets its switch at
        // another phase.
        const double target[2] = {10.0 + 1.7375 * round, 20.0 + 0.9125 * round};
        char move[64];
        std::snprintf(move, sizeof move, "G1 X%.4f Y%.4f F6000", target[0], target[1]);
        gcode({move});
        for (int axis = 0; axis < 2; ++axis)
            EXPECT_NEAR(machine(AXIS_STEPPERS[axis]).second, target[axis] + switches[axis], 1e-6) << AXIS_STEPPERS[axis];
    }
}

TEST_F(CartesianAxesSimTest, AG28WhoseYSwitchNeverTriggersFailsAndLeavesEveryAxisUnhomed)
{
    // y searches its whole travel and 1.5 times more for the switch: faster
    // than the factory speed, so that the search is short.
    std::string config = factory_config();
    size_t y_section = config.find("[stepper_y]");
    ASSERT_NE(y_section, std::string::npos);
    size_t y_speed = config.find("homing_speed: 50", y_section);
    ASSERT_NE(y_speed, std::string::npos);
    config.replace(y_speed, 16, "homing_speed: 200");
    start(config, {"--release-switch", "stepper_y"});
    gcode({"G28"}, 60.0);
    EXPECT_EQ(codes, (std::vector<unsigned>{0, 3, 4, 3, 8, 1, 3, 4, 3, 6}));
    EXPECT_EQ(homed_axes(), "");
    EXPECT_EQ(sim.mcu->output().find("shutdown"), std::string::npos) << sim.mcu->output();
    EXPECT_EQ(stepper(1).step_count(), machine("stepper_y").first);
}

TEST_F(CartesianAxesSimTest, AG28WhoseXSwitchIsDeadFailsBeforeAnyOtherAxisMoves)
{
    std::string config = factory_config();
    size_t x_speed = config.find("homing_speed: 50", config.find("[stepper_x]"));
    ASSERT_NE(x_speed, std::string::npos);
    config.replace(x_speed, 16, "homing_speed: 200");
    start(config, {"--release-switch", "stepper_x"});
    std::pair<long long, double> y_before = machine("stepper_y");
    LogCapture log;
    gcode({"G28"}, 60.0);
    EXPECT_EQ(codes, (std::vector<unsigned>{0, 3, 4, 3, 5}));
    EXPECT_EQ(homed_axes(), "");
    std::vector<std::string> homing_lines = log.messages("homing");
    EXPECT_NE(std::find(homing_lines.begin(), homing_lines.end(),
                        "Error:Failed to home did_trigger:0  check_triggered:1 is_succ:0\n"),
              homing_lines.end());
    std::vector<std::string> gcode_lines = log.messages("gcode");
    EXPECT_NE(std::find(gcode_lines.begin(), gcode_lines.end(), "Error:error\n"), gcode_lines.end());
    EXPECT_EQ(machine("stepper_y").first, y_before.first);
}

TEST_F(CartesianAxesSimTest, TwoSteppersOnOneEnablePinNeverStepWhileTheirDriverIsOff)
{
    std::string config = factory_config();
    size_t y_enable = config.find("enable_pin: !PD5");
    ASSERT_NE(y_enable, std::string::npos);
    config.replace(y_enable, 16, "enable_pin: !PD2");
    start(config);
    set_position_as_homing({START[0], START[1], START[2], 0});
    gcode({"G1 X30 Y30 F6000"});
    // Switching x off leaves the shared pin on while y is still enabled and moving.
    ASSERT_EQ(operator_request("gcode SET_STEPPER_ENABLE STEPPER=stepper_x ENABLE=0"), "ok");
    gcode({"G1 Y60 F3000", "G1 X40 Y20"});
    ASSERT_EQ(sim.mcu->output().find("shutdown"), std::string::npos) << sim.mcu->output();
    for (int axis = 0; axis < 2; ++axis) {
        EXPECT_EQ(driver_off_steps(AXIS_STEPPERS[axis]), 0) << AXIS_STEPPERS[axis];
        EXPECT_EQ(stepper(axis).step_count(), machine(AXIS_STEPPERS[axis]).first) << AXIS_STEPPERS[axis];
    }
    // One output for both: configured off, on at the first move, and never off since.
    std::vector<std::pair<uint64_t, double>> levels = outputs_of("PD2");
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_EQ(levels[1].second, 0.0);
    EXPECT_TRUE(outputs_of("PD5").empty());

    // Both off: the pin goes off once.
    gcode({"M84"});
    levels = outputs_of("PD2");
    ASSERT_EQ(levels.size(), 3u);
    EXPECT_EQ(levels[2].second, 1.0);
}
