// The delta kinematics on an MCU without a link: the tower geometry and the
// home point, which homing-axes lists end the need for homing, the move
// check's fast path, slow-downs and refusals, homing, the status and the
// configurations refused at start-up.
#include "motion/kinematics_delta.h"

#include "host/config_error.h"
#include "host/homing.h"
#include "host/reactor.h"
#include "mcu/objects/dsp_motor.h"
#include "motion/move.h"
#include "motion/printer_rail.h"
#include "motion/toolhead.h"
#include "tests/support/console_capture.h"
#include "tests/motion/kinematics_bench.h"
#include "tests/support/offline_mcu.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr double DELTA_PI = 3.141592653589793;

// Radius 100, arms 150, endstops 250.
std::string delta_config(const std::string& arm = "150", const std::string& extra_printer = "")
{
    // Only stepper_x has an endstop position and only stepper_a an arm length; the other towers
    // take these over. The text ends inside [stepper_c], so a line appended by a test belongs to
    // that section.
    return "[printer]\nkinematics: delta\nmax_velocity: 300\nmax_accel: 3000\nmax_z_velocity: 20\n"
           "delta_radius: 100\n" + extra_printer + "\n" +
           axis_section("stepper_x", 1, "position_endstop: 250") + axis_section("stepper_y", 2, "") +
           axis_section("stepper_z", 3, "") +
           "[stepper_a]\narm_length: " + arm + "\n[stepper_b]\n[stepper_c]\n";
}

struct DeltaBench : KinematicsBench<DeltaKinematics> {
    // The list must be exactly 0, 1, 2 in this order; any other tested list leaves the machine
    // unhomed.
    void home() { kin().set_position({0, 0, 0, 0}, {0, 1, 2}); }
    using KinematicsBench::check;
    // Requests 200, which is above the 150 and 75 of the outer zones and the 20 of z moves, so
    // each of those caps shows in the result.
    Move check(const Move::Coord& start, const Move::Coord& end, bool* accepted)
    {
        return check(start, end, 200.0, accepted);
    }
};

struct KinematicsDeltaTest : ::testing::Test, DeltaBench {};

}  // namespace

TEST_F(KinematicsDeltaTest, TowersHomePointAndReachableRegion)
{
    build(delta_config());
    DeltaKinematics& k = kin();
    // Tower angles in degrees, in rail order. The third tower stands on the positive y axis at (0,
    // 100), which the move cases below rely on when they go along y.
    const double angles[3] = {210, 330, 90};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(k.tower_xy[i][0], 100 * std::cos(angles[i] * DELTA_PI / 180), 1e-12);
        EXPECT_NEAR(k.tower_xy[i][1], 100 * std::sin(angles[i] * DELTA_PI / 180), 1e-12);
        // With the head at the centre an arm spans 100 sideways and 150 along its length, so its
        // carriage sits sqrt(150² - 100²) = 111.8 above the head. At the endstop height of 250
        // that makes 361.8.
        EXPECT_NEAR(k.carriage_top[i], 250 + std::sqrt(150.0 * 150 - 100 * 100), 1e-9);
    }
    EXPECT_NEAR(k.tower_xy[2][0], 0.0, 1e-12);
    EXPECT_NEAR(k.home_point[0], 0.0, 1e-9);
    EXPECT_NEAR(k.home_point[1], 0.0, 1e-9);
    EXPECT_NEAR(k.home_point[2], 250.0, 1e-9);
    EXPECT_EQ(k.z_ceiling, 250.0);
    const double half_step = 0.0125 / 2;
    // Finds the distance from the centre at which an arm's sideways span is r times its height.
    // For r = 3 the height is about 47.4 and the span 142.3, and taking off the tower radius of
    // 100 leaves about 42.3. Ratios 6 and 12 give about 48.0 and 49.5, so the three zones lie
    // close together near the edge.
    auto reach = [&](double r) { return r * std::sqrt(150.0 * 150 / (r * r + 1) - half_step * half_step) + half_step - 100; };
    EXPECT_NEAR(k.slow_radius_sq, reach(3) * reach(3), 1e-9);
    EXPECT_NEAR(k.slower_radius_sq, reach(6) * reach(6), 1e-9);
    EXPECT_NEAR(k.reach_radius_sq, reach(12) * reach(12), 1e-9);  // below print_radius and arm - radius
    std::map<std::string, std::string> status = k.get_status(0.0);
    EXPECT_EQ(status.count("homed_axes"), 0u);
    // The last 18 characters are two entries of nine, the z minimum and the fourth value. The x
    // and y minimums are not compared here.
    EXPECT_EQ(status.at("axis_minimum").substr(status.at("axis_minimum").size() - 18), "0.000000,0.000000,");

    // The carriages at their tops give the home point back; a tower missing
    // from the map stands at 0 and is entered.
    std::map<std::string, double> positions{{"stepper_x", k.carriage_top[0]}, {"stepper_y", k.carriage_top[1]},
                                            {"stepper_z", k.carriage_top[2]}};
    std::vector<double> back = k.position_from_steppers(positions);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_NEAR(back[i], k.home_point[i], 1e-9);
    positions.erase("stepper_z");
    // The result is ignored; the call is made for its side effect on the map.
    k.position_from_steppers(positions);
    EXPECT_EQ(positions.at("stepper_z"), 0.0);
}

TEST_F(KinematicsDeltaTest, OnlyTheFullHomingListEndsTheNeedForHoming)
{
    struct Case {
        std::vector<int> axes;
        bool homed;
    };
    // {2, 1, 0} names all three axes and still does not count, so the order matters as well as the
    // contents.
    const Case cases[] = {{{0, 1, 2}, true}, {{0, 1}, false}, {{2, 1, 0}, false}, {{}, false}};
    for (const Case& c : cases) {
        // A fresh bench for each case, so a homed state cannot carry over from the one before.
        DeltaBench bench;
        bench.build(delta_config());
        bench.kin().set_position({0, 0, 0, 0}, c.axes);
        bool accepted = false;
        // This short move near the centre is well within reach, so being unhomed is the only
        // reason to refuse it.
        bench.check({0, 0, 0, 0}, {1, 0, 0, 0}, &accepted);
        EXPECT_EQ(accepted, c.homed) << c.axes.size();
        EXPECT_EQ(bench.kin().get_status(0.0).count("homed_axes"), c.homed ? 1u : 0u);
        if (c.homed) {
            EXPECT_EQ(bench.kin().get_status(0.0).at("homed_axes"), "x,y,z,");
            bench.printer.emit_event_time("stepper_enable:motor_off", 1.0);
            // The fast path accepts moves even when unhomed, so this refusal also requires that no
            // fast-path radius from the accepted move stays in force after the motors go off.
            bench.check({0, 0, 0, 0}, {1, 0, 0, 0}, &accepted);
            EXPECT_FALSE(accepted);
        }
    }
}

TEST_F(KinematicsDeltaTest, MoveChecks)
{
    build(delta_config());
    home();
    // The kinematics keeps squared radii. The roots let the cases aim at the middle of a zone, so
    // they follow the geometry instead of fixed coordinates.
    const double slow = std::sqrt(kin().slow_radius_sq);
    const double slower = std::sqrt(kin().slower_radius_sq);
    const double reach = std::sqrt(kin().reach_radius_sq);
    struct Case {
        const char* what;
        Move::Coord start, end;
        bool accepted;
        double speed_limit, accel;
        bool fast_path;  // left set for the next move
        bool refused_out_of_range;
    };
    // The outer zones scale the configured maximums, not the requested speed: half of 300 and 3000
    // is 150 and 1500, a quarter is 75 and 750. The farther of start and end picks the zone, so a
    // move back to the centre is slowed too. A z move is capped at 20 as a whole, whatever its z
    // share, and the edge zone halves that to 10. The two refusals are geometric: (0, -150) is 250
    // from the third tower with arms of 150, and z 251 needs a carriage at 362.8, above its top of
    // 361.8.
    const Case cases[] = {
        {"plain xy move inside", {0, 0, 10, 0}, {10, 0, 10, 0}, true, 200, 3000, true, false},
        {"z move: capped at max_z_velocity, accel kept", {0, 0, 10, 0}, {0, 0, 20, 0}, true, 20, 3000, false, false},
        {"edge zone: half", {0, 0, 10, 0}, {(slow + slower) / 2, 0, 10, 0}, true, 150, 1500, false, false},
        {"beyond slower: a quarter", {0, 0, 10, 0}, {0, -(slower + reach) / 2, 10, 0}, true, 75, 750, false, false},
        {"back to the centre from beyond slower: a quarter", {0, (slower + reach) / 2, 10, 0}, {0, 0, 10, 0}, true,
         75, 750, false, false},
        {"z move in the edge zone", {0, 0, 10, 0}, {(slow + slower) / 2, 0, 20, 0}, true, 10, 1500, false, false},
        {"beyond the region but within the arms: accepted", {0, 0, 10, 0}, {0, reach + 1, 10, 0}, true, 75, 750,
         false, false},
        {"below the floor: accepted", {0, 0, 10, 0}, {0, 0, -1, 0}, true, 20, 3000, false, false},
        {"beyond an arm's reach", {0, 0, 10, 0}, {0, -150, 10, 0}, false, 200, 3000, false, true},
        {"a carriage above its top", {0, 0, 10, 0}, {0, 0, 251, 0}, false, 200, 3000, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        home();
        ConsoleCapture console;
        bool accepted = false;
        Move move = check(c.start, c.end, &accepted);
        EXPECT_EQ(accepted, c.accepted);
        EXPECT_NEAR(std::sqrt(move.max_cruise_speed_sq), c.speed_limit, 1e-9);
        EXPECT_NEAR(move.acceleration, c.accel, 1e-9);
        // A negative radius means the fast path is off, since no squared distance can be below
        // zero. Only the plain xy move inside the slow radius leaves it on; z moves, slowed moves
        // and refused moves do not.
        EXPECT_EQ(kin().fast_path_radius_sq >= 0, c.fast_path);
        EXPECT_EQ(console.text().find("Move out of range") != std::string::npos, c.refused_out_of_range)
            << console.text();
    }

    // The fast path: a move ending exactly on its radius is accepted
    // unchecked, even unhomed; one beyond it is checked.
    home();
    bool accepted = false;
    check({0, 0, 10, 0}, {10, 0, 10, 0}, &accepted);
    ASSERT_TRUE(accepted);
    // Sets the radius to 20, squared, so the boundary is a round number: (0, 20) gives exactly 400
    // and passes, while 20.001 gives about 400.04 and goes to the full check.
    kin().fast_path_radius_sq = 400.0;
    // With homing needed, the full check refuses the move, so an accepted move can only have taken
    // the fast path.
    kin().needs_homing = true;
    check({10, 0, 10, 0}, {0, 20, 10, 0}, &accepted);
    EXPECT_TRUE(accepted);
    check({10, 0, 10, 0}, {0, 20.001, 10, 0}, &accepted);
    EXPECT_FALSE(accepted);
}

TEST_F(KinematicsDeltaTest, HomingDrivesAllTowersToTheHomePointAndAFailureUnhomes)
{
    build(delta_config());
    std::vector<double> start, target;
    bool succeed = true;
    // Created for axis 2 alone on purpose: a delta cannot home a single axis, and the callback
    // checks that home() has widened the list to all three before it runs.
    Homing homing({2}, [&](Homing& run, const std::vector<PrinterRail*>& rails, const std::vector<double>& force,
                           const std::vector<double>& home_position) {
        EXPECT_EQ(rails.size(), 3u);
        EXPECT_EQ(run.homing_axes(), (std::vector<int>{0, 1, 2}));
        start = force;
        target = home_position;
        // Puts the head at the assumed start and marks the towers homed; without that the
        // validation of the homing move below would fail for want of homing.
        kin().set_position(force, {0, 1, 2});
        // The homing move ends exactly at the home point: not out of range.
        Move move({300.0, 3000.0, 1500.0}, {force[0], force[1], force[2], 0},
                  {home_position[0], home_position[1], home_position[2], 0}, 50.0);
        EXPECT_TRUE(kin().validate_move(move));
        return succeed;
    });
    kin().home(homing);
    // The start lies far below the bed so that the upward move covers the whole travel. The reach
    // is about 49.5, so the root is about 141.6 and the start about -212.4, from where the head
    // rises to 250.
    EXPECT_NEAR(start[2], -1.5 * std::sqrt(150.0 * 150 - kin().reach_radius_sq), 1e-9);
    EXPECT_NEAR(target[2], 250.0, 1e-9);
    EXPECT_EQ(kin().get_status(0.0).at("homed_axes"), "x,y,z,");

    // The callback reads this by reference, so the same Homing now reports a failure.
    succeed = false;
    EXPECT_THROW(kin().home(homing), std::runtime_error);
    // The callback marked the towers homed before it returned false, so needs_homing can be true
    // here only because home() set it again.
    EXPECT_TRUE(kin().needs_homing);
    EXPECT_EQ(kin().get_status(0.0).count("homed_axes"), 0u);
}

TEST_F(KinematicsDeltaTest, GeometriesThatAreNoNumberAreRefusedAtStart)
{
    struct Case {
        std::string config;
        const char* error;
    };
    // An arm of exactly the radius is refused as well as a shorter one. With 90 the carriage
    // height would be the root of 90² - 100² = -1900, which is no number. The third case overrides
    // the arm of stepper_c alone, and the error must name that section, not stepper_a.
    const Case cases[] = {
        {delta_config("100"), "error on stepper_a: arm_length must be above delta_radius"},
        {delta_config("90"), "error on stepper_a: arm_length must be above delta_radius"},
        {delta_config("150") + "arm_length: 80\n", "error on stepper_c: arm_length must be above delta_radius"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        DeltaBench bench;
        try {
            bench.build(c.config);
            // Without this a configuration that starts without an error would pass the test
            // unnoticed.
            ADD_FAILURE() << "started";
        } catch (const ConfigError& error) {
            EXPECT_STREQ(error.what(), c.error);
        }
    }
}
