// CoreXY and CoreXZ on an MCU without a link: the motor mapping and its
// solvers, refusal (never clamping) of moves beyond the soft limits, the
// soft-endstop notice that keeps the other axes checked, the z cap both
// ways, homing (a failure unhomes and fails the G28) and the status.
#include "motion/kinematics_corexy.h"

#include "host/homing.h"
#include "host/reactor.h"
#include "mcu/objects/dsp_limit.h"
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

// Each test puts the axis sections straight after this text, so it ends with a blank line. The z
// limits of 5 and 100 lie far below the general 300 and 3000, which lets a test tell from a move's
// final speed whether the z cap was applied.
std::string printer_of(const std::string& kind)
{
    return "[printer]\nkinematics: " + kind +
           "\nmax_velocity: 300\nmax_accel: 3000\nmax_z_velocity: 5\nmax_z_accel: 100\n\n";
}

// Only the x range can be replaced. No position_min is given, and the lower limits then come out
// as 0, as the status test confirms. Z is shorter than the others, 100 against 200.
std::string axes(const std::string& x_range = "position_endstop: 0\nposition_max: 200")
{
    return axis_section("stepper_x", 1, x_range) +
           axis_section("stepper_y", 2, "position_endstop: 0\nposition_max: 200") +
           axis_section("stepper_z", 3, "position_endstop: 0\nposition_max: 100");
}

struct CoreBench : KinematicsBench<Kinematics> {
    // Marks the listed axes as homed by setting a position, without running a Homing. Axes homed
    // earlier stay homed, so a test that needs fewer of them must call on_motors_off first.
    void home(const std::vector<int>& axes) { kin().set_position({0, 0, 0, 0}, axes); }
    using KinematicsBench::check;
    // Fixes the requested speed at 100, which is therefore the expected limit wherever no cap
    // applies. The using declaration above is needed because this overload would otherwise hide
    // the base class's four-argument check.
    Move check(const Move::Coord& start, const Move::Coord& end, bool* accepted)
    {
        return check(start, end, 100.0, accepted);
    }
};

// Inheriting the bench lets a test call build() and kin() directly. Tests that loop over both
// kinds create a CoreBench inside the loop instead, so each kind starts from a fresh printer.
struct KinematicsCoreTest : ::testing::Test, CoreBench {};

}  // namespace

TEST_F(KinematicsCoreTest, MotorsFollowThePairedAxesAndMapBack)
{
    struct Case {
        const char* kind;
        std::vector<double> position;  // x, y, z
        std::vector<double> motors;    // rails 0, 1, 2
    };
    // CoreXY pairs rails 0 and 1 as x+y and x-y, so (-3, 8, 1) gives 5, -11 and 1. CoreXZ pairs
    // rails 0 and 2 as x+z and x-z, so the same point gives -2, 8 and -4. The negative coordinates
    // catch a swapped sign.
    const Case cases[] = {
        {"corexy", {20, 10, 5}, {30, 10, 5}},
        {"corexz", {20, 7, 10}, {30, 7, 10}},
        {"corexy", {-3, 8, 1}, {5, -11, 1}},
        {"corexz", {-3, 8, 1}, {-2, 8, -4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        CoreBench bench;
        bench.build(printer_of(c.kind) + axes());
        Kinematics& k = bench.kin();
        ASSERT_EQ(k.rails.size(), 3u);
        // The empty list sets the position without homing any axis; the motor mapping does not
        // depend on the homed state.
        k.set_position({c.position[0], c.position[1], c.position[2], 0}, {});
        std::map<std::string, double> positions;
        for (size_t i = 0; i < 3; ++i) {
            DSP_motor* motor = k.rails[i]->get_steppers().front();
            // Each motor's own solver: the CoreXZ pair must not step x +- y.
            EXPECT_NEAR(motor->commanded_position(), c.motors[i], 1e-12) << motor->get_name();
            // The expected value is stored, not the one read back, so the inverse below is tested
            // on its own and cannot hide an error of the solver.
            positions[motor->get_name()] = c.motors[i];
        }
        // The inverse takes half the sum and half the difference of the pair: motors 30 and 10
        // give 20 and 10.
        std::vector<double> back = k.position_from_steppers(positions);
        ASSERT_EQ(back.size(), 3u);
        for (size_t i = 0; i < 3; ++i)
            EXPECT_NEAR(back[i], c.position[i], 1e-12);
    }
}

TEST_F(KinematicsCoreTest, AMissingStepperNameCountsAsZeroAndIsEntered)
{
    build(printer_of("corexy") + axes());
    std::map<std::string, double> positions{{"stepper_x", 30}, {"stepper_z", 5}};
    // With stepper_y read as 0, x is (30 + 0) / 2 = 15 and y is (30 - 0) / 2 = 15, while z passes
    // through as 5.
    EXPECT_EQ(kin().position_from_steppers(positions), (std::vector<double>{15, 15, 5}));
    // The count must be checked before the subscript on the next line, because operator[] would
    // itself insert the missing name with 0.
    ASSERT_EQ(positions.count("stepper_y"), 1u);
    EXPECT_EQ(positions["stepper_y"], 0.0);
}

// A move along one axis of the pair turns both motors. If an endstop stopped just its own rail's
// motor, the other would go on turning and drag the head off along a diagonal.
TEST_F(KinematicsCoreTest, EachEndstopOfThePairStopsBothMotors)
{
    for (const char* kind : {"corexy", "corexz"}) {
        SCOPED_TRACE(kind);
        CoreBench bench;
        bench.build(printer_of(kind) + axes());
        Kinematics& k = bench.kin();
        size_t pair = std::string(kind) == "corexy" ? 1 : 2;
        // Looks for the motor by pointer among the steppers of the rail's first endstop.
        auto on = [](PrinterRail* rail, DSP_motor* motor) {
            for (DSP_motor* s : rail->endstops().front()->steppers())
                if (s == motor)
                    return true;
            return false;
        };
        EXPECT_TRUE(on(k.rails[0], k.rails[pair]->get_steppers().front()));
        EXPECT_TRUE(on(k.rails[pair], k.rails[0]->get_steppers().front()));
    }
}

TEST_F(KinematicsCoreTest, MoveChecks)
{
    struct Case {
        const char* what;
        std::vector<int> homed;
        Move::Coord start;
        Move::Coord end;
        bool accepted;
        // Speed and acceleration expected after the check. A refused move keeps the requested 100
        // and 3000, so a refusal must not leave a cap behind.
        double speed_limit;
        double accel;
        std::string console;
    };
    // The diagonal case shows how the z cap scales: the move is 50 long with 40 of it in z, so the
    // whole move may run at 50 / 40 * 5 = 6.25 and accelerate at 125, which keeps the z part at 5
    // and 100.
    const Case cases[] = {
        {"beyond a homed limit: refused, not clamped", {0, 1, 2}, {10, 10, 0, 0}, {201, 10, 0, 0}, false, 100, 3000,
         "[Error] Move out of range: 201 10 0 0\r\n"},
        {"below a homed limit: refused", {0, 1, 2}, {10, 10, 0, 0}, {10, -1, 0, 0}, false, 100, 3000,
         "[Error] Move out of range: 10 -1 0 0\r\n"},
        {"ending on a limit passes", {0, 1, 2}, {10, 10, 0, 0}, {200, 0, 0, 0}, true, 100, 3000, ""},
        {"an unhomed axis that moves", {1, 2}, {10, 10, 0, 0}, {20, 10, 0, 0}, false, 100, 3000,
         "[Error] Must home axis first: 20 10 0 0\r\n"},
        {"an unhomed axis that does not move", {1}, {0, 10, 0, 0}, {0, 20, 0, 0}, true, 100, 3000, ""},
        {"z up: capped", {0, 1, 2}, {0, 0, 0, 0}, {0, 0, 10, 0}, true, 5, 100, ""},
        {"z down: capped the same", {0, 1, 2}, {0, 0, 10, 0}, {0, 0, 0, 0}, true, 5, 100, ""},
        {"diagonal z share capped", {0, 1, 2}, {0, 0, 0, 0}, {30, 0, 40, 0}, true, 50.0 / 40 * 5, 50.0 / 40 * 100,
         ""},
        {"z above its limit: refused", {0, 1, 2}, {0, 0, 90, 0}, {0, 0, 101, 0}, false, 100, 3000,
         "[Error] Move out of range: 0 0 101 0\r\n"},
        {"z below its limit: refused", {0, 1, 2}, {0, 0, 10, 0}, {0, 0, -1, 0}, false, 100, 3000,
         "[Error] Move out of range: 0 0 -1 0\r\n"},
        {"unhomed z: refused", {0, 1}, {0, 0, 0, 0}, {0, 0, 5, 0}, false, 100, 3000,
         "[Error] Must home axis first: 0 0 5 0\r\n"},
    };
    for (const char* kind : {"corexy", "corexz"}) {
        CoreBench bench;
        bench.build(printer_of(kind) + axes());
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(kind) + ": " + c.what);
            // One bench serves all the cases of a kind, so the axes homed by the previous case
            // must be cleared first; otherwise the unhomed cases would be accepted.
            bench.kin().on_motors_off(0.0, 0.0);
            bench.home(c.homed);
            // M211 plays no part in these kinds.
            bench.kin().soft_endstops_enabled = false;
            ConsoleCapture console;
            bool accepted = false;
            Move move = bench.check(c.start, c.end, &accepted);
            EXPECT_EQ(accepted, c.accepted);
            // The end position must stay as requested even for a refused move, which is what tells
            // refusal from clamping.
            EXPECT_EQ(move.end_position, c.end);
            EXPECT_NEAR(std::sqrt(move.max_cruise_speed_sq), c.speed_limit, 1e-9);
            EXPECT_NEAR(move.acceleration, c.accel, 1e-9);
            EXPECT_EQ(console.text(), c.console);
        }
    }
}

TEST_F(KinematicsCoreTest, ADisabledSoftLimitIsAnnouncedAndTheOtherAxesStillChecked)
{
    // The lower x limit is the disabled one here; the upper limit stays at 200.
    build(printer_of("corexy") + axes("position_endstop: 0\nposition_min: -9999\nposition_max: 200"));
    home({0, 2});  // y unhomed
    ConsoleCapture console;
    // Starts as true so that the expected false can only come from the check itself.
    bool accepted = true;
    // X goes below zero, which brings the notice, and y moves while unhomed. A check that stopped
    // at the notice would miss the y error.
    check({0, 0, 0, 0}, {-20, 10, 0, 0}, &accepted);
    EXPECT_FALSE(accepted);
    EXPECT_EQ(console.text(), "[Info] The soft endstops for this axis (MAX or MIN) has been disabled\r\n"
                              "[Error] Must home axis first: -20 10 0 0\r\n");
    home({0, 1, 2});
    console.clear();
    // The same move passes once y is homed, so the refusal above was due to y alone and not to x
    // at -20.
    check({0, 0, 0, 0}, {-20, 10, 0, 0}, &accepted);
    EXPECT_TRUE(accepted);
}

TEST_F(KinematicsCoreTest, HomingEachAxisThroughItsRailAndAFailureUnhomesAndFails)
{
    build(printer_of("corexy") + axes());
    std::vector<std::string> calls;
    // Names the stepper whose homing is to fail. The callback captures it by reference, so setting
    // it later changes the next run without a new Homing.
    std::string failing;
    // Takes the place of the real homing movement: it records the start and target it is given,
    // marks the axis homed and reports success or failure.
    Homing homing({0, 1, 2}, [&](Homing&, const std::vector<PrinterRail*>& rails, const std::vector<double>& force,
                                 const std::vector<double>& home_position) {
        std::string name = rails[0]->get_steppers()[0]->get_name();
        char text[160];
        std::snprintf(text, sizeof text, "%s force %g %g %g home %g %g %g", name.c_str(), force[0], force[1],
                      force[2], home_position[0], home_position[1], home_position[2]);
        calls.push_back(text);
        int axis = name == "stepper_x" ? 0 : name == "stepper_y" ? 1 : 2;
        // The axis is marked homed even when the callback then returns false, so the failure case
        // below proves that home() clears that state itself.
        kin().set_position({0, 0, 0, 0}, {axis});
        return name != failing;
    });
    kin().home(homing);
    // Axes are homed one by one in x, y, z order, and the slots of the axes not being homed hold
    // 1e+07. The start lies one and a half axis lengths from the endstop at 0: 300 for a length of
    // 200, 150 for 100.
    EXPECT_EQ(calls, (std::vector<std::string>{"stepper_x force 300 1e+07 1e+07 home 0 1e+07 1e+07",
                                               "stepper_y force 1e+07 300 1e+07 home 1e+07 0 1e+07",
                                               "stepper_z force 1e+07 1e+07 150 home 1e+07 1e+07 0"}));
    EXPECT_EQ(kin().get_status(0.0).at("homed_axes"), "x,y,z,");

    // Only Y: x and z keep their state.
    kin().on_motors_off(0.0, 0.0);
    calls.clear();
    homing.set_homing_axes({1});
    kin().home(homing);
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(kin().get_status(0.0).at("homed_axes"), "y,");

    // A failed y: every axis unhomed, z not tried, the G28 fails.
    failing = "stepper_y";
    calls.clear();
    homing.set_homing_axes({0, 1, 2});
    // The inner catch checks the message and must rethrow, or the outer EXPECT_THROW would see no
    // exception.
    EXPECT_THROW(
        try { kin().home(homing); } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "G28 error");
            throw;
        },
        std::runtime_error);
    // Two calls mean x and y were tried and z was not.
    EXPECT_EQ(calls.size(), 2u);
    // X had homed successfully in this run, yet it is cleared along with the others.
    EXPECT_EQ(kin().get_status(0.0).count("homed_axes"), 0u);
}

TEST_F(KinematicsCoreTest, StatusListsHomedAxesOnlyOnceOneIsHomed)
{
    build(printer_of("corexz") + axes());
    std::map<std::string, std::string> status = kin().get_status(0.0);
    // Comparing the whole map also proves that homed_axes is absent, not just empty, before the
    // first homing.
    EXPECT_EQ(status, (std::map<std::string, std::string>{
                          {"axis_minimum", "0.000000,0.000000,0.000000,0.000000,"},
                          {"axis_maximum", "200.000000,200.000000,100.000000,0.000000,"}}));
    home({2});
    EXPECT_EQ(kin().get_status(0.0).at("homed_axes"), "z,");
    home({0, 1, 2});
    EXPECT_EQ(kin().get_status(0.0).at("homed_axes"), "x,y,z,");
    // Sends the event instead of calling on_motors_off, so the test also covers the kinematics
    // being subscribed to it.
    printer.emit_event_time("stepper_enable:motor_off", 1.0);
    EXPECT_EQ(kin().get_status(0.0).count("homed_axes"), 0u);
}
