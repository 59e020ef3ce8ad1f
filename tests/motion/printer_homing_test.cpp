// G28 picks the axes it homes from its parameters and hands them to the
// kinematics in the order x, y, z.
#include "motion/printer_homing.h"

#include "host/gcode_command.h"
#include "tests/motion/toolhead_fixture.h"

#include <gtest/gtest.h>

TEST_F(ToolHeadFixture, G28HomesTheAxesItNamesOrAllThree)
{
    build();
    PrinterHoming homing(printer, "homing");
    struct Case {
        GCodeCommand::Parameters parameters;
        std::vector<int> axes;
    };
    const Case cases[] = {
        {{{"G", "28"}}, {0, 1, 2}},
        {{{"G", "28 "}, {"Z", ""}}, {2}},
        {{{"G", "28 "}, {"Z", "5"}}, {2}},
        {{{"G", "28 "}, {"Y", " "}, {"X", " "}}, {0, 1}},
        {{{"G", "28 "}, {"X", "0 "}, {"Z", ""}}, {0, 2}},
    };
    for (const Case& c : cases) {
        GCodeCommand command(nullptr, "G28", "G28", c.parameters, false);
        homing.cmd_G28(command);
        EXPECT_EQ(kinematics.homing_runs.back(), c.axes);
    }
    EXPECT_EQ(kinematics.homing_runs.size(), 5u);
}
