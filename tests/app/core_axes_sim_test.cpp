// CoreXY and CoreXZ machines (the factory axes with another "kinematics")
// against the firmware simulator, which moves the carriages from the two
// paired motors: G28 homes each axis at its switch with both motors, and a
// diagonal move gives the motor counts of the mapping and carriage positions
// that match the commanded ones.
#include "tests/support/axes_sim_fixture.h"

#include "probing/homing_move.h"

#include <cmath>
#include <cstdio>

namespace {

// Carriage start positions (x, y, z), a little away from the switches.
const char* const CORE_AXES_MACHINE = "[stepper_x]\nstart_position: 6\nswitch_offset: 0.3\n"
                            "[stepper_y]\nstart_position: 5\n"
                            "[stepper_z]\nstart_position: 3\nswitch_offset: 0.1\n";

struct CoreAxesSimTest : AxesSimFixture {
    // `changes`: further changes to the factory configuration.
    void home_and_move(const std::string& kind, const double target[3], const double motors[3],
                       const std::vector<std::pair<std::string, std::string>>& changes = {});
    int steps_homing_may_leave(int rail, const std::vector<int>& homed_axes);
};


}  // namespace

// How far from its zero homing may leave a rail's motor, in its steps. The
// host places each switch where the MCU's first agreeing sample saw it; the
// steps the motor made while the further samples confirmed the contact lie
// beyond it. Those samples span (count - 1) x sample time (45 us); at the
// second homing speed, a motor of 0.0125 mm steps at 25 mm/s makes one step
// in 500 us, so at most one step of each homing move that turns it: a CoreXY
// motor, turned by the X and by the Y homing, may stand two steps off.
int CoreAxesSimTest::steps_homing_may_leave(int rail, const std::vector<int>& homed_axes)
{
    const double confirming = (HomingMove::ENDSTOP_SAMPLE_COUNT - 1) * HomingMove::ENDSTOP_SAMPLE_TIME;
    int steps = 0;
    for (int axis : homed_axes) {
        const double speed =
            toolhead->kinematics()->rails[static_cast<size_t>(axis)]->homing_params().second_homing_speed;
        steps += static_cast<int>(std::floor(confirming * speed / motor(rail).step_distance())) + 1;
    }
    return steps;
}

// G28, then a diagonal move; `motors` are the positions the rails' motors
// must reach for the target.
void CoreAxesSimTest::home_and_move(const std::string& kind, const double target[3], const double motors[3],
                                    const std::vector<std::pair<std::string, std::string>>& changes)
{
    std::vector<std::pair<std::string, std::string>> config{{"kinematics: cartesian", "kinematics: " + kind}};
    config.insert(config.end(), changes.begin(), changes.end());
    start(factory_config_with(config), CORE_AXES_MACHINE);
    gcode({"G28"});
    ASSERT_EQ(sim.mcu->output().find("shutdown"), std::string::npos) << sim.mcu->output();
    EXPECT_EQ(toolhead->kinematics()->get_status(0.0).at("homed_axes"), "x,y,z,");
    const double switches[3] = {0.3, 0.0, 0.1};
    // Where each rail's motor stands for a tool-head position: the paired
    // motors take the sum and the difference of their two axes.
    const std::vector<double> at = toolhead->get_position();
    const double x = at[0], y = at[1], z = at[2];
    const double motor_at[3] = {kind == "corexy" ? x + y : x + z, kind == "corexy" ? x - y : y,
                                kind == "corexy" ? z : x - z};
    // The axes whose homing turns each rail's motor (the sum and the
    // difference of their positions).
    const std::vector<int> turned_by[3] = {kind == "corexy" ? std::vector<int>{0, 1} : std::vector<int>{0, 2},
                                           kind == "corexy" ? std::vector<int>{0, 1} : std::vector<int>{1},
                                           kind == "corexy" ? std::vector<int>{2} : std::vector<int>{0, 2}};
    std::vector<long long> homed_counts;
    for (int axis = 0; axis < 3; ++axis) {
        SCOPED_TRACE(AXIS_STEPPERS[axis]);
        std::pair<long long, double> steps = machine(AXIS_STEPPERS[axis]);
        // Stopped within a few samples of the switch, both motors of the pair.
        EXPECT_NEAR(steps.second, switches[axis], 0.05);
        EXPECT_EQ(motor(axis).step_count(), steps.first);
        // The steps the MCU made while it confirmed the switch are counted:
        // the tool head stands where the machine's motors do, however many
        // steps that took (see steps_homing_may_leave).
        EXPECT_NEAR(motor(axis).steps_to_position(steps.first), motor_at[axis],
                    motor(axis).step_distance() / 2 + 1e-9);
        // The homed point: the motor's zero, but for the steps made while
        // each switch was confirmed.
        EXPECT_LE(std::fabs(motor_at[axis]),
                  steps_homing_may_leave(axis, turned_by[axis]) * motor(axis).step_distance() + 1e-9);
        homed_counts.push_back(steps.first);
    }

    char move[96];
    std::snprintf(move, sizeof move, "G1 X%g Y%g Z%g F3000", target[0], target[1], target[2]);
    gcode({"G90", move});
    ASSERT_EQ(sim.mcu->output().find("shutdown"), std::string::npos) << sim.mcu->output();
    for (int axis = 0; axis < 3; ++axis) {
        SCOPED_TRACE(AXIS_STEPPERS[axis]);
        DSP_motor& m = motor(axis);
        std::pair<long long, double> steps = machine(AXIS_STEPPERS[axis]);
        // The homed point is read back from both motors of the pair, so it
        // carries half a step of each (the CoreXZ pair's motors have steps of
        // 0.0125 and 0.0025 mm); a motor can only stand on its own steps from
        // there, so it reaches the nearest one to its share of the target.
        // Which half-steps the homing leaves depends on how many steps the
        // MCU made while it confirmed each switch.
        EXPECT_NEAR(m.commanded_position(), motors[axis], m.step_distance() / 2 + 1e-9);
        EXPECT_EQ(m.step_count(), steps.first);
        // Each motor moved by its share of the move from the homed point,
        // which is not its zero (the steps of the switches' confirmation);
        // both ends lie within half a step of their counts.
        EXPECT_NEAR(static_cast<double>(steps.first - homed_counts[static_cast<size_t>(axis)]),
                    (motors[axis] - motor_at[axis]) / m.step_distance(), 1.0);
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

// A second homing at 300 mm/s (after a retract of 30 mm, long enough to
// reach that speed before the switch): a step of 0.0125 mm every 42 us, so
// every confirmation of a switch (45 us) takes a step or two. The X and the
// Y homing both move the x + y motor toward its zero, which leaves it two to
// four steps past it; its move to the target is as many steps longer than
// its share of the target (1282 steps for 1280, say).
TEST_F(CoreAxesSimTest, CoreXYMovesFromWhereTheSwitchesConfirmationLeftItsMotors)
{
    const double target[3] = {12, 4, 2};
    const double motors[3] = {16, 8, 2};
    const char* const fast = "homing_speed: 50\nsecond_homing_speed: 300\nhoming_retract_dist: 30\n\n";
    home_and_move("corexy", target, motors,
                  {{"homing_speed: 50\n\n[stepper_y]", std::string(fast) + "[stepper_y]"},
                   {"homing_speed: 50\n\n[stepper_z]", std::string(fast) + "[stepper_z]"}});
}

TEST_F(CoreAxesSimTest, CoreXZHomesAndMovesByTheSumAndDifferenceOfXAndZ)
{
    // Its own pair: the CoreXY pair would step x +- y and leave z behind.
    const double target[3] = {12, 4, 2};
    const double motors[3] = {14, 4, 10};
    home_and_move("corexz", target, motors);
}
