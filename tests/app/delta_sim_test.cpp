// A delta machine (the factory steppers as towers) against the firmware
// simulator, which lifts each tower's carriage by its motor and finds the
// effector from the three arms: G28 homes the towers at their switches,
// moves across the bed keep the effector within a step of the commanded
// position, and moves near the edge run slowed.
#include "tests/support/axes_sim_fixture.h"

#include <cmath>

namespace {

// Radius 100, arms 150, endstops 250: the carriages' tops at 250 + 111.8.
std::string delta_config()
{
    return factory_config_with({{"kinematics: cartesian", "kinematics: delta\ndelta_radius: 100"},
                                {"position_endstop: 0\n", "position_endstop: 250\n"},
                                {"position_endstop: 0\n", "position_endstop: 250\n"},
                                {"position_endstop: 0\n", "position_endstop: 250\n"},
                                {"rotation_distance: 8\n", "rotation_distance: 40\n"},
                                {"homing_speed: 10\n", "homing_speed: 50\n"},
                                {"[gcode_arcs]", "[stepper_a]\narm_length: 150\n\n[gcode_arcs]"}});
}

// Each carriage the same few millimetres below its switch: the homing
// stops at the first switch, so all three must close together.
const char* const DELTA_MACHINE = "[stepper_x]\nstart_position: 356\n[stepper_y]\nstart_position: 356\n"
                            "[stepper_z]\nstart_position: 356\n";


struct DeltaSimTest : AxesSimFixture {
    // The simulator's effector.
    std::vector<double> effector()
    {
        std::vector<double> position;
        for (const char* name : AXIS_STEPPERS)
            position.push_back(machine(name).second);
        return position;
    }
    // The print time a move takes once planned.
    double planned_duration(const std::vector<double>& target, double speed)
    {
        toolhead->drain_lookahead();
        double begin = toolhead->queued_end_time();
        EXPECT_TRUE(toolhead->move(target, speed));
        toolhead->drain_lookahead();
        return toolhead->queued_end_time() - begin;
    }
};

}  // namespace

TEST_F(DeltaSimTest, HomesTheTowersAndKeepsTheEffectorOnTheCommandedPath)
{
    start(delta_config(), DELTA_MACHINE);
    EXPECT_EQ(toolhead->kinematics()->get_status(0.0).count("homed_axes"), 0u);
    gcode({"G28"});
    ASSERT_EQ(sim.mcu->output().find("shutdown"), std::string::npos) << sim.mcu->output();
    ASSERT_EQ(toolhead->kinematics()->get_status(0.0).count("homed_axes"), 1u);
    EXPECT_EQ(toolhead->kinematics()->get_status(0.0).at("homed_axes"), "x,y,z,");
    std::vector<double> position = toolhead->get_position();
    std::vector<double> at_switches = effector();
    for (size_t axis = 0; axis < 3; ++axis) {
        SCOPED_TRACE(AXIS_STEPPERS[axis]);
        EXPECT_EQ(motor(static_cast<int>(axis)).step_count(), machine(AXIS_STEPPERS[axis]).first);
        // The switches close with the carriages at their tops: the home point.
        EXPECT_NEAR(position[axis], axis == 2 ? 250.0 : 0.0, 0.05);
        EXPECT_NEAR(at_switches[axis], axis == 2 ? 250.0 : 0.0, 0.05);
    }

    const std::vector<std::vector<double>> targets{{20, -15, 210}, {-30, 25, 205}, {5, 40, 208}, {0, 0, 206}};
    for (const std::vector<double>& target : targets) {
        char line[96];
        std::snprintf(line, sizeof line, "G1 X%g Y%g Z%g F3000", target[0], target[1], target[2]);
        SCOPED_TRACE(line);
        gcode({"G90", line, "M400"});
        ASSERT_EQ(sim.mcu->output().find("shutdown"), std::string::npos) << sim.mcu->output();
        std::vector<double> reached = effector();
        for (size_t axis = 0; axis < 3; ++axis) {
            EXPECT_EQ(motor(static_cast<int>(axis)).step_count(), machine(AXIS_STEPPERS[axis]).first);
            // Within a carriage step of the target, up to the homing's own offset.
            EXPECT_NEAR(reached[axis] - at_switches[axis], target[axis] - (axis == 2 ? 250.0 : 0.0), 0.0125 * 2);
        }
    }

    // Equal moves: the one near the edge is planned slower than at the centre.
    // The first move after the toolhead fell idle starts when it is planned,
    // so its measure would take in the time this test took between two
    // readings (tens of milliseconds on a loaded machine): a move out and back
    // comes first.
    planned_duration({0, 10, 206, 0}, 250);
    planned_duration({0, 0, 206, 0}, 250);
    double centre = planned_duration({10, 0, 206, 0}, 250);
    planned_duration({0, 44, 206, 0}, 250);
    double edge = planned_duration({10, 44, 206, 0}, 250);
    EXPECT_GT(edge, centre * 1.3);
    gcode({"M400"});
    ASSERT_EQ(sim.mcu->output().find("shutdown"), std::string::npos) << sim.mcu->output();
    std::vector<double> reached = effector();
    EXPECT_NEAR(reached[0] - at_switches[0], 10.0, 0.025);
    EXPECT_NEAR(reached[1] - at_switches[1], 44.0, 0.025);
}
