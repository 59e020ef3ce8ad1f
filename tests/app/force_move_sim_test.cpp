// Forced moves against the firmware simulator: FORCE_MOVE moves one stepper
// by its distance and leaves the tool head's position alone, STEPPER_BUZZ
// brings the stepper back to its count and its enable state, commands that
// name no stepper or give no usable move change nothing, and the factory
// configuration has no FORCE_MOVE.
#include "motion/modules.h"
#include "motion/stepper_enable.h"
#include "tests/support/axes_sim_fixture.h"

namespace {

const char* const FORCE_MOVE_MACHINE = "[stepper_x]\nstart_position: 20\n[stepper_y]\nstart_position: 15\n"
                            "[stepper_z]\nstart_position: 4\n";

std::string force_move_config()
{
    return factory_config_with({{"[gcode_arcs]", "[force_move]\nenable_force_move: True\n\n[gcode_arcs]"}});
}

struct ForceMoveSimTest : AxesSimFixture {
    bool enabled(const std::string& name) { return find_stepper_enable(*printer)->is_stepper_enabled(name); }
};

}  // namespace

TEST_F(ForceMoveSimTest, ForceMoveMovesOneStepperAndNotTheToolHead)
{
    start(force_move_config(), FORCE_MOVE_MACHINE);
    std::vector<double> position = toolhead->get_position();
    std::pair<long long, double> x = machine("stepper_x");
    std::pair<long long, double> y = machine("stepper_y");
    EXPECT_FALSE(enabled("stepper_x"));
    gcode({"FORCE_MOVE STEPPER=stepper_x DISTANCE=-4 VELOCITY=20 ACCEL=200"});
    ASSERT_EQ(sim.mcu->output().find("shutdown"), std::string::npos) << sim.mcu->output();
    std::pair<long long, double> moved = machine("stepper_x");
    EXPECT_EQ(moved.first - x.first, -320);  // 4 mm of 0.0125 mm steps
    EXPECT_NEAR(moved.second, x.second - 4.0, 1e-9);
    EXPECT_EQ(motor(0).step_count(), moved.first);
    EXPECT_EQ(machine("stepper_y").first, y.first);
    EXPECT_EQ(toolhead->get_position(), position);
    EXPECT_TRUE(enabled("stepper_x"));  // stays on after the move

    // Refused before anything moves.
    for (const char* line : {"FORCE_MOVE STEPPER=stepper_q DISTANCE=1 VELOCITY=5",
                             "FORCE_MOVE STEPPER=stepper_y VELOCITY=5", "FORCE_MOVE STEPPER=stepper_y DISTANCE=1",
                             "FORCE_MOVE STEPPER=stepper_y DISTANCE=1 VELOCITY=0", "STEPPER_BUZZ STEPPER=extruder",
                             "STEPPER_BUZZ"}) {
        SCOPED_TRACE(line);
        gcode({line});
        EXPECT_EQ(machine("stepper_y").first, y.first);
        EXPECT_EQ(machine("stepper_x").first, moved.first);
        EXPECT_FALSE(enabled("stepper_y"));
    }

    // The tool head is told where it stands; every axis counts as homed.
    gcode({"SET_KINEMATIC_POSITION Z=5"});
    EXPECT_EQ(toolhead->get_position(), (std::vector<double>{position[0], position[1], 5.0, position[3]}));
    EXPECT_EQ(toolhead->kinematics()->get_status(0.0).at("homed_axes"), "x,y,z,");
}

TEST_F(ForceMoveSimTest, StepperBuzzReturnsToItsCountAndItsEnableState)
{
    start(force_move_config(), FORCE_MOVE_MACHINE);
    std::pair<long long, double> y = machine("stepper_y");
    double begin = toolhead->queued_end_time();
    gcode({"STEPPER_BUZZ STEPPER=stepper_y"}, 40.0);
    ASSERT_EQ(sim.mcu->output().find("shutdown"), std::string::npos) << sim.mcu->output();
    // Ten rounds of one second, and the enable and disable pauses (the
    // print time may also jump ahead to the MCU's clock at the start).
    EXPECT_GE(toolhead->queued_end_time() - begin, 10.4 - 1e-6);
    EXPECT_EQ(machine("stepper_y").first, y.first);
    EXPECT_EQ(motor(1).step_count(), y.first);
    EXPECT_FALSE(enabled("stepper_y"));
    EXPECT_EQ(std::stoll(operator_request("poke driver-off-steps stepper_y")), 0);
}

TEST_F(ForceMoveSimTest, TheFactoryConfigurationHasNoForceMove)
{
    start(factory_config_with({}), FORCE_MOVE_MACHINE);
    std::pair<long long, double> x = machine("stepper_x");
    gcode({"FORCE_MOVE STEPPER=stepper_x DISTANCE=2 VELOCITY=20", "SET_KINEMATIC_POSITION X=5"});
    EXPECT_EQ(machine("stepper_x").first, x.first);
    EXPECT_EQ(toolhead->kinematics()->get_status(0.0).at("homed_axes"), "");
}
