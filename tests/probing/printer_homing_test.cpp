// G28's choice of axes and the homing of rails: the order of moves, fan
// lines and listener codes, the retract, and the position the run ends at.
#include "probing/printer_homing.h"

#include "host/gcode_command.h"
#include "host/homing.h"
#include "tests/probing/recording_homing_machine.h"

#include <gtest/gtest.h>

namespace {

constexpr double NG = Kinematics::COORD_NOT_GIVEN;

struct PrinterHomingTest : ::testing::Test {
    RecordingHomingMachine machine;
    PrinterHoming homing{machine};

    PrinterHomingTest()
    {
        for (int axis = 0; axis < 3; ++axis)
            machine.rails.push_back({{axis}, RailHomingParams{50, 0, 10, 5, false, 25}});
    }
    // Homes one axis from `from` (on that axis) toward 0.
    bool home_axis(int axis, double from)
    {
        std::vector<double> force(4, NG), home(4, NG);
        force[static_cast<size_t>(axis)] = from;
        home[static_cast<size_t>(axis)] = 0.0;
        Homing run({axis});
        machine.log.clear();
        return homing.home_rails(run, {machine.rail(static_cast<size_t>(axis))}, force, home);
    }
};

TEST_F(PrinterHomingTest, G28HomesTheAxesItNamesOrAllThree)
{
    struct Case {
        GCodeCommand::Parameters parameters;
        std::vector<int> axes;
    };
    const Case cases[] = {
        {{}, {0, 1, 2}},
        {{{"Z", " "}}, {2}},
        {{{"Z", "5"}}, {2}},
        {{{"Y", " "}, {"X", " "}}, {0, 1}},
        {{{"X", "0"}, {"Z", ""}}, {0, 2}},
        {{{"E", "1"}}, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        GCodeCommand command(nullptr, "G28", "G28", c.parameters, false);
        homing.cmd_G28(command);
        EXPECT_EQ(machine.kins.homing_runs.back(), c.axes);
    }
    EXPECT_EQ(machine.kins.homing_runs.size(), std::size(cases));
}

TEST_F(PrinterHomingTest, RailsHomeWithAFastMoveARetractAndASlowMove)
{
    struct Case {
        const char* name;
        int axis;
        std::optional<double> fan;
        double retract;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"z with the fan at 40 %",
         2,
         0.4,
         5,
         {"set_position 0,0,10,0 homed z", "M106 S0", "code 3", "homing move 0,0,0,0 at 50", "set_position 0,0,0,0",
          "move 0,0,5,0 at 10", "M106 S255", "code 4", "set_position 0,0,10,0", "M106 S0", "code 3",
          "homing move 0,0,0,0 at 25", "set_position 0,0,0,0", "M106 S102"}},
        {"z without a part fan",
         2,
         std::nullopt,
         5,
         {"set_position 0,0,10,0 homed z", "code 3", "homing move 0,0,0,0 at 50", "set_position 0,0,0,0",
          "move 0,0,5,0 at 10", "code 4", "set_position 0,0,10,0", "code 3", "homing move 0,0,0,0 at 25",
          "set_position 0,0,0,0"}},
        {"x leaves the fan alone",
         0,
         0.4,
         5,
         {"set_position 10,0,0,0 homed x", "code 3", "homing move 0,0,0,0 at 50", "set_position 0,0,0,0",
          "move 5,0,0,0 at 10", "code 4", "set_position 10,0,0,0", "code 3", "homing move 0,0,0,0 at 25",
          "set_position 0,0,0,0"}},
        {"no retract: one move",
         2,
         0.4,
         0,
         {"set_position 0,0,10,0 homed z", "M106 S0", "code 3", "homing move 0,0,0,0 at 50", "set_position 0,0,0,0",
          "M106 S102"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        machine.place({0, 0, 0, 0});
        machine.fan = c.fan;
        machine.rails[static_cast<size_t>(c.axis)].params.retract_dist = c.retract;
        EXPECT_TRUE(home_axis(c.axis, 10));
        EXPECT_EQ(machine.log, c.log);
    }
}

TEST_F(PrinterHomingTest, TheRetractGoesNoFurtherBackThanWhereHomingStarted)
{
    struct Case {
        const char* name;
        double from;
        std::string retract_move;
        std::string declared;
    };
    const Case cases[] = {
        {"retract longer than the travel", 2, "move 2,0,0,0 at 10", "set_position 4,0,0,0"},
        {"no travel", 0, "move 0,0,0,0 at 10", "set_position 0,0,0,0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        machine.place({0, 0, 0, 0});
        home_axis(0, c.from);
        EXPECT_EQ(machine.log.at(4), c.retract_move);
        EXPECT_EQ(machine.log.at(6), c.declared);
    }
}

TEST_F(PrinterHomingTest, AHandlerThatMovesTheSteppersSetsTheHomedAxesOnly)
{
    machine.place({7, 8, 0, 0});
    machine.on_rails_end = [](Homing* run) {
        run->stepper_positions["stepper_z"] = 0.3;
        run->stepper_positions["stepper_x"] = 99;
    };
    home_axis(2, 10);
    EXPECT_EQ(machine.log.back(), "set_position 7,8,0.3,0");

    machine.on_rails_end = nullptr;
    home_axis(2, 10);
    EXPECT_EQ(machine.log.back(), "set_position 7,8,0,0");
    EXPECT_EQ(std::count(machine.log.begin(), machine.log.end(), "set_position 7,8,0,0"), 2);
}

TEST_F(PrinterHomingTest, TheRunFailsWhenTheFirstMoveFindsNoSwitch)
{
    machine.place({0, 0, 0, 0});
    machine.endstops[1].triggers = false;
    EXPECT_FALSE(home_axis(1, 10));
    EXPECT_EQ(machine.finished, 2);
}

// The slow move after the retract sees no trigger (on a host held up past
// the trigger's deadline the MCU stops the move): the carriage stands short
// of the switch, and the axis must not pass for homed there.
TEST_F(PrinterHomingTest, TheRunFailsWhenTheSecondMoveFindsNoSwitch)
{
    machine.place({0, 0, 0, 0});
    machine.endstops[2].triggering_moves = 1;
    EXPECT_FALSE(home_axis(2, 10));
    EXPECT_EQ(machine.finished, 2) << "both moves ran";
}

} // namespace
