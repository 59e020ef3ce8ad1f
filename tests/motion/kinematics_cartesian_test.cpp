// The Cartesian kinematics on an MCU without a link: which "kinematics"
// values and stepper sections a printer starts with, the move checks
// (strict soft limits, clamping, refusal of unhomed axes, z caps, soft
// limits off), the homing of the axes of a G28 and the status texts.
#include "motion/kinematics_cartesian.h"

#include "host/config_error.h"
#include "host/console_reply.h"
#include "host/gcode_command.h"
#include "host/gcode_dispatch.h"
#include "host/gcode_move.h"
#include "host/homing.h"
#include "host/homing_listeners.h"
#include "host/reactor.h"
#include "mcu/objects/dsp_motor.h"
#include "motion/move.h"
#include "steps/trapq.h"
#include "motion/printer_rail.h"
#include "motion/toolhead.h"
#include "tests/support/case_name.h"
#include "tests/support/log_capture.h"
#include "tests/motion/kinematics_bench.h"
#include "tests/support/offline_mcu.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// The z caps of 5 and 100 lie far below the 300 and 3000 of the machine, so a move that z limits
// is easy to tell from one it does not.
const std::string PRINTER = "[printer]\nkinematics: cartesian\nmax_velocity: 300\nmax_accel: 3000\n"
                            "max_z_velocity: 5\nmax_z_accel: 100\n\n";
// y has its endstop at the top of its range and x and z at the bottom, which covers both homing
// directions. Pins 1 to 3 are taken here; further sections in the tests use 4 and 5.
const std::string AXES = axis_section("stepper_x", 1, "position_endstop: 0\nposition_max: 220") +
                         axis_section("stepper_y", 2, "position_endstop: 220\nposition_max: 220") +
                         axis_section("stepper_z", 3, "position_endstop: 0\nposition_max: 250");

// Kept apart from the test class so that a test can build further machines of its own beside the
// fixture's.
struct CartesianBench : KinematicsBench<CartKinematics> {
    std::vector<unsigned> codes;

    CartesianBench() { homing_clear_listeners(); }
    // The listener list is shared by the whole process and the listener of build() holds a pointer
    // to this bench, so the list must be emptied before the bench is gone. A second bench
    // therefore also drops the listeners of the first.
    ~CartesianBench() { homing_clear_listeners(); }

    // Builds the tool head and its kinematics from the sections; the homing
    // codes go to `codes`.
    void build(const std::string& sections)
    {
        KinematicsBench::build(sections);
        homing_register_listener([this](unsigned code) { codes.push_back(code); });
    }
    // Puts the machine at 0 and marks the listed axes homed; axes homed earlier stay so, hence the
    // on_motors_off() before it where a test starts afresh.
    void home(const std::vector<int>& axes) { kin().set_position({0, 0, 0, 0}, axes); }
};

struct KinematicsCartesianTest : ::testing::Test, CartesianBench {};

}  // namespace

TEST_F(KinematicsCartesianTest, AxesFromTheirSectionsOnTheToolHeadsQueue)
{
    // stepper_z1 needs no endstop or range of its own: it joins the rail of z, so there are still
    // three rails and the third has two steppers.
    build(PRINTER + AXES + axis_section("stepper_z1", 4, ""));
    CartKinematics& k = kin();
    ASSERT_EQ(k.rails.size(), 3u);
    std::vector<std::vector<StepperMotor*>> steppers = k.get_steppers();
    ASSERT_EQ(steppers.size(), 3u);
    EXPECT_EQ(steppers[2].size(), 2u);
    EXPECT_EQ(steppers[2][1]->get_name(), "stepper_z1");
    const char letters[3] = {'x', 'y', 'z'};
    for (size_t axis = 0; axis < 3; ++axis)
        for (DSP_motor* stepper : k.rails[axis]->get_steppers())
            EXPECT_TRUE(stepper->moves_axis(letters[axis])) << stepper->get_name();
    EXPECT_EQ(k.max_z_velocity, 5.0);
    EXPECT_EQ(k.max_z_accel, 100.0);
    EXPECT_TRUE(k.soft_endstops_enabled);
    EXPECT_EQ(k.dual_carriage_axis, -1);

    // Positions by stepper name; a rail whose stepper is missing gives nothing.
    k.set_position({10, 20, 30, 0}, {});
    std::map<std::string, double> positions{{"stepper_x", 10}, {"stepper_z", 30}};
    // The result is packed, not indexed by axis: without stepper_y the 30 of z stands at index 1.
    EXPECT_EQ(k.position_from_steppers(positions), (std::vector<double>{10, 30}));
    for (const auto& rail : steppers)
        for (StepperMotor* stepper : rail)
            positions[stepper->get_name()] = stepper->commanded_position();
    EXPECT_EQ(k.position_from_steppers(positions), (std::vector<double>{10, 20, 30}));
}

TEST_F(KinematicsCartesianTest, APrinterStartsOnlyWithKinematicsItCanBuild)
{
    struct Case {
        std::string sections;
        const char* error;
    };
    const std::string limits = "max_velocity: 300\nmax_accel: 3000\n\n";
    const Case cases[] = {
        {"[printer]\nkinematics: hybrid_corexy\n" + limits + AXES, "error on printer: kinematics unknown value: hybrid_corexy"},
        {"[printer]\nkinematics: rotary_delta\n" + limits + AXES, "error on printer: kinematics unknown value: rotary_delta"},
        {"[printer]\nkinematics: winch\n" + limits + AXES, "error on printer: kinematics unknown value: winch"},
        {"[printer]\nkinematics: cartesain\n" + limits + AXES, "error on printer: kinematics unknown value: cartesain"},
        {PRINTER + axis_section("stepper_x", 1, "position_endstop: 0\nposition_max: 220") + axis_section("stepper_z", 3, "position_endstop: 0\nposition_max: 250"),
         "error on stepper_y: section missing: the cartesian kinematics need stepper_x, stepper_y and stepper_z"},
        {PRINTER + axis_section("stepper_x", 1, "position_endstop: 0\nposition_max: 220") + axis_section("stepper_y", 2, "position_endstop: 0\nposition_max: 220"),
         "error on stepper_z: section missing: the cartesian kinematics need stepper_x, stepper_y and stepper_z"},
        {PRINTER + axis_section("stepper_x", 1, "position_endstop: 0\nposition_max: 220") + axis_section("stepper_y", 2, "position_endstop: 0\nposition_max: 220") +
             axis_section("stepper_z", 3, "position_endstop: 0"),
         "error on stepper_z: position_max must be given"},
        {PRINTER + axis_section("stepper_x", 1, "position_endstop: 0\nposition_max: 220") +
             axis_section("stepper_y", 2, "position_max: 220") + axis_section("stepper_z", 3, "position_endstop: 0\nposition_max: 250"),
         "error on stepper_y: position_endstop must be given"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        // A new machine for each case, because a build that throws leaves its printer half made.
        CartesianBench bench;
        try {
            bench.build(c.sections);
            ADD_FAILURE() << "started";
        } catch (const ConfigError& error) {
            EXPECT_STREQ(error.what(), c.error);
        }
    }
    // Without the option the printer has no kinematics and refuses xyz moves.
    CartesianBench none;
    none.build("[printer]\nmax_velocity: 300\nmax_accel: 3000\n");
    EXPECT_EQ(none.toolhead->kinematics(), nullptr);
    EXPECT_FALSE(none.toolhead->move({1, 0, 0, 0}, 10));
}

TEST_F(KinematicsCartesianTest, MoveChecks)
{
    struct Case {
        const char* what;
        std::vector<int> homed;
        bool soft_endstops;
        Move::Coord start;
        Move::Coord end;
        double speed;
        bool accepted;
        Move::Coord checked_end;
        double speed_limit;  // the move's cruise limit after the check
        double accel;
        std::vector<std::string> log;
        std::vector<unsigned> codes;
    };
    // The clamp changes the end position and not the acceptance: x 230 becomes 220. A refusal
    // leaves end and limits as they were, warns and reports code 13. For the diagonal the path is
    // 50 mm and the z part 40, so the z caps scale by 50 / 40: 5 becomes 6.25 and 100 becomes 125.
    // With the soft limits off, homing and range are not looked at, but the z caps still hold.
    const Case cases[] = {
        {"ending on a limit passes unchanged", {0, 1, 2}, true, {10, 10, 0, 0}, {220, 0, 0, 0}, 100, true,
         {220, 0, 0, 0}, 100, 3000, {}, {}},
        {"beyond a limit: clamped and logged", {0, 1, 2}, true, {10, 10, 0, 0}, {230, 10, 0, 0}, 100, true,
         {220, 10, 0, 0}, 100, 3000, {"Warn:Move out of range: 220 10 0 0\n"}, {}},
        {"below a limit: clamped", {0, 1, 2}, true, {10, 10, 0, 0}, {10, -5, 0, 0}, 100, true, {10, 0, 0, 0}, 100,
         3000, {"Warn:Move out of range: 10 0 0 0\n"}, {}},
        {"an unhomed axis that moves is refused", {1, 2}, true, {10, 10, 0, 0}, {20, 10, 0, 0}, 100, false,
         {20, 10, 0, 0}, 100, 3000, {"Warn:Must home axis first: 20 10 0 0\n"}, {13}},
        {"even when it ends at 0", {1, 2}, true, {10, 10, 0, 0}, {0, 10, 0, 0}, 100, false, {0, 10, 0, 0}, 100, 3000,
         {"Warn:Must home axis first: 0 10 0 0\n"}, {13}},
        {"an unhomed axis that does not move does not block", {1}, true, {0, 10, 0, 0}, {0, 20, 0, 0}, 100, true,
         {0, 20, 0, 0}, 100, 3000, {}, {}},
        {"z only: capped at max_z_velocity", {0, 1, 2}, true, {0, 0, 0, 0}, {0, 0, 10, 0}, 100, true, {0, 0, 10, 0},
         5, 100, {}, {}},
        {"diagonal: the z share capped", {0, 1, 2}, true, {0, 0, 0, 0}, {30, 0, 40, 0}, 100, true, {30, 0, 40, 0},
         50.0 / 40 * 5, 50.0 / 40 * 100, {}, {}},
        {"unhomed z refused", {0, 1}, true, {0, 0, 0, 0}, {0, 0, 10, 0}, 100, false, {0, 0, 10, 0}, 100, 3000,
         {"Warn:Must home axis first: 0 0 10 0\n"}, {13}},
        {"soft limits off: far beyond and unhomed, unchanged", {}, false, {0, 0, 0, 0}, {1000, 0, 0, 0}, 100, true,
         {1000, 0, 0, 0}, 100, 3000, {}, {}},
        {"soft limits off: z still capped", {}, false, {0, 0, 0, 0}, {0, 0, 10, 0}, 100, true, {0, 0, 10, 0}, 5,
         100, {}, {}},
    };
    build(PRINTER + AXES);
    LogCapture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases share one machine: this takes back the homing of the case before, which home()
        // alone would leave standing.
        kin().on_motors_off(0.0, 0.0);
        home(c.homed);
        kin().soft_endstops_enabled = c.soft_endstops;
        // Cleared after the set-up, so that just the output of the one check is compared.
        log.clear();
        codes.clear();
        bool accepted = false;
        Move move = check(c.start, c.end, c.speed, &accepted);
        EXPECT_EQ(accepted, c.accepted);
        EXPECT_EQ(move.end_position, c.checked_end);
        EXPECT_NEAR(std::sqrt(move.max_cruise_speed_sq), c.speed_limit, 1e-9);
        EXPECT_NEAR(move.acceleration, c.accel, 1e-9);
        EXPECT_EQ(log.messages("cartesian"), c.log);
        EXPECT_EQ(codes, c.codes);
    }
}

// The probe calibration can put the Z endstop below Z 0 (the switch then
// triggers under the calibrated zero). The moves of Z's own homing reach
// down to the endstop: clamped at Z 0 they warned on every G28 and stopped
// short of the switch. Every other move keeps to the axis' range, so that
// no negative Z of a file or a person drives the nozzle into the bed: once
// homed, and also after a homing that failed part-way.
TEST_F(KinematicsCartesianTest, AZEndstopBelowTheRangeIsReachedOnlyByItsHoming)
{
    struct Case {
        const char* what;
        double target;        // the Z asked for, from Z 5
        // Decides where the check runs: inside the callback, while home() is still under way, or
        // after home() has returned.
        bool in_homing;       // asked by the homing run itself
        double end;           // where the move ends
        std::vector<std::string> log;
    };
    // Within the homing the lower limit is the endstop, so a target of -2 ends at -0.7175 with a
    // warning; after it the limit is 0 again, and the same -0.7175 that was reached before is now
    // clamped to 0.
    const Case cases[] = {
        {"the homing reaches the endstop", -0.7175, true, -0.7175, {}},
        {"the homing stops at the endstop", -2, true, -0.7175, {"Warn:Move out of range: 0 0 -0.7175 0\n"}},
        {"once homed a move below Z 0 ends at Z 0", -0.7, false, 0, {"Warn:Move out of range: 0 0 0 0\n"}},
        {"once homed the endstop itself is out of range", -0.7175, false, 0, {"Warn:Move out of range: 0 0 0 0\n"}},
        {"once homed Z 0 is reached", 0, false, 0, {}},
    };
    build(PRINTER + AXES);
    // Changed on the rail after the build, so the endstop lies below the range while the
    // configured range still begins at 0.
    kin().rails[2]->position_endstop = -0.7175;
    LogCapture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kin().on_motors_off(0.0, 0.0);
        Move::Coord end{};
        bool accepted = false;
        // The callback stands in for the movement of the rails: home() calls it for z, and its
        // result says whether the homing succeeded.
        Homing homing({2}, [&](Homing&, const std::vector<PrinterRail*>&, const std::vector<double>&,
                               const std::vector<double>&) {
            // As the homing of rails does: the forced axis counts as homed at once.
            kin().set_position({0, 0, 5, 0}, {2});
            if (c.in_homing) {
                log.clear();
                end = check({0, 0, 5, 0}, {0, 0, c.target, 0}, 100, &accepted).end_position;
            }
            return true;
        });
        kin().home(homing);
        if (!c.in_homing) {
            log.clear();
            end = check({0, 0, 5, 0}, {0, 0, c.target, 0}, 100, &accepted).end_position;
        }
        EXPECT_TRUE(accepted);
        EXPECT_EQ(end, (Move::Coord{0, 0, c.end, 0}));
        EXPECT_EQ(log.messages("cartesian"), c.log);
    }

    // A homing cut short by an error leaves no reach beyond the range behind.
    Homing failing({2}, [&](Homing&, const std::vector<PrinterRail*>&, const std::vector<double>&,
                            const std::vector<double>&) -> bool {
        kin().set_position({0, 0, 5, 0}, {2});
        throw std::runtime_error("Communication timeout during homing");
    });
    // The error passes through home() to the caller, and the wider lower limit must be withdrawn
    // on that path too; otherwise later moves could still go down to -0.7175.
    EXPECT_THROW(kin().home(failing), std::runtime_error);
    EXPECT_EQ(kin().limits[2], (std::pair<double, double>{0, 250}));
    // So does declaring an axis homed outside a homing (a resume at a saved spot).
    kin().on_motors_off(0.0, 0.0);
    // Homing z by set_position() alone, with no home() running, gives the configured range
    // although the endstop still lies below it.
    kin().set_position({0, 0, 5, 0}, {2});
    EXPECT_EQ(kin().limits[2], (std::pair<double, double>{0, 250}));
}

// G-code lines through the G-code move state onto the homed machine at 0, 0,
// 0: where the tool head and the G-code position end, and how many moves the
// look-ahead holds.
struct GCodeLinesCase {
    const char* name;
    std::vector<std::string> lines;
    std::vector<double> toolhead;
    double gcode_x;
    double gcode_y;
    size_t queued;
};

void PrintTo(const GCodeLinesCase& c, std::ostream* out)
{
    *out << c.name;
}

// First case: 230 is clamped to 220 and the G-code position follows, so -10 ends at 210; counted
// from 230 it would end at 220. Second: from y 0, -3 is clamped to 0, a move of no length, which
// leaves the z and the x move queued. Third: the second X230 starts at 220 and ends there, so two
// moves remain.
const GCodeLinesCase GCODE_LINES_CASES[] = {
    {"a relative move after a clamp goes on from the limit", {"G1 X230", "G91", "G1 X-10"}, {210, 0, 0, 0}, 210, 0,
     2},
    {"a move clamped back onto its start queues nothing", {"G1 Z5", "G1 Y-3", "G1 X60"}, {60, 0, 5, 0}, 60, 0, 2},
    {"a clamped move repeated queues nothing more", {"G1 X215", "G1 X230", "G1 X230"}, {220, 0, 0, 0}, 220, 0, 2},
};

class GCodeLinesCases : public ::testing::TestWithParam<GCodeLinesCase>, public CartesianBench {};

TEST_P(GCodeLinesCases, EndAndQueue)
{
    const GCodeLinesCase& c = GetParam();
    build(PRINTER + AXES);
    // The dispatcher comes before the G-code move state, and the position is set before the start
    // event, so the first line already starts from a homed machine at 0.
    printer.set_gcode(printer.make<GCodeDispatch>(printer));
    GCodeMove* gcode_move = printer.set_gcode_move(printer.make<GCodeMove>(printer, "gcode_move"));
    toolhead->set_position({0, 0, 0, 0}, {0, 1, 2});
    printer.emit_event("start");
    for (const std::string& line : c.lines)
        printer.gcode()->run_gcode_text(line);
    EXPECT_EQ(toolhead->get_position(), c.toolhead);
    EXPECT_DOUBLE_EQ(gcode_move->commanded_position()[0], c.gcode_x);
    EXPECT_DOUBLE_EQ(gcode_move->commanded_position()[1], c.gcode_y);
    EXPECT_EQ(toolhead->plan_queue().size(), c.queued);
}

INSTANTIATE_TEST_SUITE_P(CartesianSoftLimits, GCodeLinesCases, ::testing::ValuesIn(GCODE_LINES_CASES),
                         case_name<GCodeLinesCase>);

TEST_F(KinematicsCartesianTest, AToolHeadMoveOfAnUnhomedAxisIsRefusedAndQueuesNothing)
{
    build(PRINTER + AXES);
    // The fixture homes nothing, so x is unhomed here. A refusal must leave the machine as it was:
    // same position, empty look-ahead, and code 13 reported once.
    EXPECT_FALSE(toolhead->move({10, 0, 0, 0}, 50));
    EXPECT_EQ(toolhead->get_position(), (std::vector<double>{0, 0, 0, 0}));
    EXPECT_EQ(toolhead->plan_queue().size(), 0u);
    EXPECT_EQ(codes, std::vector<unsigned>{13});
    home({0, 1, 2});
    EXPECT_TRUE(toolhead->move({10, 0, 0, 0}, 50));
    // The motors go off: every axis must be homed again.
    printer.emit_event_time("stepper_enable:motor_off", 1.0);
    // The kinematics took the event as its motors going off, so the homing is gone although x was
    // accepted a moment ago.
    EXPECT_FALSE(toolhead->move({20, 0, 0, 0}, 50));
}

TEST_F(KinematicsCartesianTest, ADisabledSoftLimitIsAnnouncedOnEveryCheckOfAHomedMachine)
{
    // The 9999 of x is what the check takes as a disabled limit. The message appears although z
    // alone moves, since the limits of the machine are looked at and not those of the move.
    build(PRINTER + axis_section("stepper_x", 1, "position_endstop: 0\nposition_max: 9999") +
          axis_section("stepper_y", 2, "position_endstop: 0\nposition_max: 220") +
          axis_section("stepper_z", 3, "position_endstop: 0\nposition_max: 250"));
    home({0, 1, 2});
    char path[] = "/tmp/console-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // Replies go to a file so that the text can be compared; the former descriptor is put back
    // before the assertions that follow, which could leave the test early.
    int old_fd = console_fd();
    console_set_fd(fd);
    bool accepted = false;
    check({0, 0, 0, 0}, {0, 0, 5, 0}, 5, &accepted);  // x does not move
    console_set_fd(old_fd);
    EXPECT_TRUE(accepted);
    char text[512] = {};
    ASSERT_GE(pread(fd, text, sizeof(text) - 1, 0), 0);
    close(fd);
    unlink(path);
    EXPECT_STREQ(text, "[Info] The soft endstops for this axis (MAX or MIN) has been disabled\r\n");
}

TEST_F(KinematicsCartesianTest, HomingRunsEachAxisFromBeyondItsTravelTowardItsEndstop)
{
    build(PRINTER + AXES);
    std::vector<std::string> calls;
    // Captured by reference: emptying it later lets the same Homing object run again without a
    // failure.
    std::string fail_on = "stepper_y";
    // The travel of x and y is 220 and the start lies 1.5 travels, 330, from the endstop: x starts
    // at 0 + 330 = 330 and y at 220 - 330 = -110. An axis not being homed carries COORD_NOT_GIVEN,
    // printed as 1e+07.
    Homing homing({0, 1, 2}, [&](Homing&, const std::vector<PrinterRail*>& rails, const std::vector<double>& force,
                                 const std::vector<double>& home_position) {
        char text[160];
        std::snprintf(text, sizeof text, "%s force %g %g %g home %g %g %g", rails[0]->get_steppers()[0]->get_name().c_str(),
                      force[0], force[1], force[2], home_position[0], home_position[1], home_position[2]);
        calls.push_back(text);
        // As the homing of rails does: the forced axis counts as homed at once.
        std::vector<int> axes;
        for (int axis = 0; axis < 3; ++axis)
            if (force[static_cast<size_t>(axis)] != Kinematics::COORD_NOT_GIVEN)
                axes.push_back(axis);
        kin().set_position({0, 0, 0, 0}, axes);
        // A false result makes home() throw, so z is not tried after y has failed.
        return rails[0]->get_steppers()[0]->get_name() != fail_on;
    });
    try {
        kin().home(homing);
        ADD_FAILURE() << "no error";
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "G28 error");
    }
    // x toward 0 from 1.5 travels above it; y (endstop at its maximum) from below.
    EXPECT_EQ(calls, (std::vector<std::string>{"stepper_x force 330 1e+07 1e+07 home 0 1e+07 1e+07",
                                               "stepper_y force 1e+07 -110 1e+07 home 1e+07 220 1e+07"}));
    // 0, 1 and 2 are reported as x, y and z begin, 8, 9 and 10 as they succeed; 6 comes for the
    // failed y.
    EXPECT_EQ(codes, (std::vector<unsigned>{0, 8, 1, 6}));
    // A failed run takes back x as well, though it was homed before y failed.
    EXPECT_EQ(kin().get_status(0.0).at("homed_axes"), "");

    fail_on.clear();
    calls.clear();
    codes.clear();
    kin().home(homing);
    EXPECT_EQ(calls.size(), 3u);
    EXPECT_EQ(codes, (std::vector<unsigned>{0, 8, 1, 9, 2, 10}));
    EXPECT_EQ(kin().get_status(0.0).at("homed_axes"), "x,y,z,");
}

TEST_F(KinematicsCartesianTest, StatusTextsBeforeAndAfterHoming)
{
    build(PRINTER + AXES);
    std::map<std::string, std::string> status = kin().get_status(0.0);
    EXPECT_EQ(status, (std::map<std::string, std::string>{
                          {"homed_axes", ""},
                          {"axis_minimum", "0.000000,0.000000,0.000000,0.000000,"},
                          {"axis_maximum", "220.000000,220.000000,250.000000,0.000000,"}}));
    // Homing adds to the axes already homed, so x and z stay when y follows; clear_z_homed() then
    // takes z away alone.
    home({0, 2});
    EXPECT_EQ(kin().get_status(0.0).at("homed_axes"), "x,z,");
    home({1});
    EXPECT_EQ(kin().get_status(0.0).at("homed_axes"), "x,y,z,");
    kin().clear_z_homed();
    EXPECT_EQ(kin().get_status(0.0).at("homed_axes"), "x,y,");
}

namespace {

// Its range of 30 to 250 differs from the 0 to 220 of stepper_x at both ends, so a change of
// carriage shows in the limits.
const std::string DUAL_X = axis_section("dual_carriage", 5, "axis: x\nposition_endstop: 250\nposition_min: 30\nposition_max: 250");

// One name for each rail, that of its first stepper, in the order of get_steppers(); the active
// carriage comes first there.
std::vector<std::string> rail_names(Kinematics& k)
{
    std::vector<std::string> names;
    for (const auto& rail : k.get_steppers())
        names.push_back(rail.front()->get_name());
    return names;
}

// set_motion_queue() hands back the queue it replaces, so the stepper is given none for a moment
// and then its own again; it is detached between the two calls.
trapezoid_queue* queue_of(DSP_motor& stepper)
{
    trapezoid_queue* queue = stepper.set_motion_queue(nullptr);
    stepper.set_motion_queue(queue);
    return queue;
}

}  // namespace

TEST_F(KinematicsCartesianTest, ADualCarriageFollowsTheToolHeadOnlyWhileSelected)
{
    build(PRINTER + AXES + DUAL_X);
    CartKinematics& k = kin();
    EXPECT_EQ(k.dual_carriage_axis, 0);
    ASSERT_EQ(k.dual_carriage_rails.size(), 2u);
    DSP_motor& first = *k.dual_carriage_rails[0]->get_steppers().front();
    DSP_motor& second = *k.dual_carriage_rails[1]->get_steppers().front();
    EXPECT_TRUE(second.moves_axis('x'));
    // Of the two carriages just the active one is attached to the tool head's queue; otherwise
    // both would step for the same x move.
    EXPECT_EQ(queue_of(first), toolhead->move_queue());
    EXPECT_EQ(queue_of(second), nullptr);
    EXPECT_EQ(rail_names(k), (std::vector<std::string>{"stepper_x", "dual_carriage", "stepper_y", "stepper_z"}));

    // Carriage 0 homed at x 10; carriage 1 takes over where it stands, with its range.
    toolhead->set_position({10, 0, 0, 0}, {0});
    // Set on the rail directly, since the carriage is not attached yet and the tool head's
    // position is that of the other one.
    k.dual_carriage_rails[1]->set_position({240, 0, 0});
    k.select_carriage(1);
    EXPECT_EQ(k.rails[0], k.dual_carriage_rails[1]);
    EXPECT_EQ(toolhead->get_position()[0], 240.0);
    EXPECT_EQ(k.limits[0], std::make_pair(30.0, 250.0));
    EXPECT_EQ(queue_of(first), nullptr);
    EXPECT_EQ(queue_of(second), toolhead->move_queue());
    EXPECT_DOUBLE_EQ(first.commanded_position(), 10.0);  // the detached carriage stays where it is
    EXPECT_EQ(rail_names(k), (std::vector<std::string>{"dual_carriage", "stepper_x", "stepper_y", "stepper_z"}));
    // An unhomed axis stays unhomed across a change.
    k.on_motors_off(0.0, 0.0);
    // Carriage 0 stayed at 10 while detached, so the tool head takes 10 over; the homed state is
    // carried across rather than created.
    k.select_carriage(0);
    EXPECT_FALSE(k.axis_homed(0));
    EXPECT_EQ(toolhead->get_position()[0], 10.0);
}

TEST_F(KinematicsCartesianTest, SetDualCarriageTakesOnlyCarriageZeroOrOne)
{
    build(PRINTER + AXES + DUAL_X);
    struct Case {
        GCodeCommand::Parameters parameters;
        bool fails;
        PrinterRail* active;
    };
    // The cases build on each other: carriage 1, back to 0, then two refused commands, a 2 and a
    // missing parameter, which must leave 0 active.
    const Case cases[] = {
        {{{"CARRIAGE", "1"}}, false, kin().dual_carriage_rails[1]},
        {{{"CARRIAGE", "0"}}, false, kin().dual_carriage_rails[0]},
        {{{"CARRIAGE", "2"}}, true, kin().dual_carriage_rails[0]},
        {{}, true, kin().dual_carriage_rails[0]},
    };
    for (const Case& c : cases) {
        GCodeCommand command(nullptr, "SET_DUAL_CARRIAGE", "SET_DUAL_CARRIAGE", c.parameters, false);
        if (c.fails)
            EXPECT_THROW(kin().cmd_SET_DUAL_CARRIAGE(command), std::runtime_error);
        else
            kin().cmd_SET_DUAL_CARRIAGE(command);
        EXPECT_EQ(kin().rails[0], c.active);
    }
    CartesianBench other_axis;
    EXPECT_THROW(other_axis.build(PRINTER + AXES + axis_section("dual_carriage", 5, "axis: z\nposition_endstop: 250\nposition_max: 250")),
                 ConfigError);
}

TEST_F(KinematicsCartesianTest, G28HomesBothCarriagesOfTheDualAxisAndKeepsTheActiveOne)
{
    build(PRINTER + AXES + DUAL_X);
    kin().select_carriage(1);
    std::vector<std::string> homed;
    Homing homing({0, 1}, [&](Homing&, const std::vector<PrinterRail*>& rails, const std::vector<double>& force,
                              const std::vector<double>&) {
        homed.push_back(rails[0]->get_steppers()[0]->get_name());
        std::vector<int> axes;
        for (int axis = 0; axis < 3; ++axis)
            if (force[static_cast<size_t>(axis)] != Kinematics::COORD_NOT_GIVEN)
                axes.push_back(axis);
        kin().set_position({0, 0, 0, 0}, axes);
        return false;  // the results of the dual axis are not looked at
    });
    // All three calls return false, yet x goes on to its second carriage and then to y, whose
    // result ends the run.
    EXPECT_THROW(kin().home(homing), std::runtime_error);  // y fails
    EXPECT_EQ(homed, (std::vector<std::string>{"stepper_x", "dual_carriage", "stepper_y"}));
    // The dual axis reports one beginning for both carriages and no success; the 6 belongs to y.
    EXPECT_EQ(codes, (std::vector<unsigned>{0, 1, 6}));
    // The selection is put back even though the homing ended with an exception.
    EXPECT_EQ(kin().rails[0], kin().dual_carriage_rails[1]);
}
