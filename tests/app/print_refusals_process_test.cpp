// What the screen and the print say when a print cannot go as its file asks,
// on the running printer and the firmware simulator: a tap on the move
// page's Motor-Off during a print is refused with a notice and changes
// nothing (the motors stay on, the print completes where its file ends), and
// a file whose moves the machine refuses (no homing) runs to its end and
// ends in error with its first refusal, which the screen shows. Each box is
// kept in print-refusals/ beside the test program.
#include "tests/app/print_machine_fixture.h"
#include "tests/app/touch_screen_driver.h"

#include "tests/support/steps_answer.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace touch_screen;

const char* const NOTICE = "Not available during a print: stop the print first";

struct PrintRefusalsProcessTest : PrintMachineFixture<::testing::Test> {
    PrintRefusalsProcessTest() { lay_out_pictures(root); }

    void screenshot(const std::string& name)
    {
        ASSERT_TRUE(wait_passes(3));
        keep_screenshot("print-refusals", name);
    }
};

TEST_F(PrintRefusalsProcessTest, AMotorsOffTapDuringAPrintIsRefusedAndThePrintCompletes)
{
    start_machine();
    // Homes, then waits long enough for the tap, then moves once more.
    root.write_file("/mnt/UDISK/slow.gcode", "G28\nG1 X50 Y50 Z5 F3000\nG4 P15000\nG1 X60 F3000\nM400\n");
    ASSERT_EQ(ask("files print /mnt/UDISK/slow.gcode"), "ok");
    // The print opens the printing page; the user goes to the move page.
    ASSERT_TRUE(wait_screen("printing"));
    ASSERT_TRUE(ok(ask("ui show move")));
    ASSERT_TRUE(wait_screen("move"));
    // Homed, and the page's homing box closed: the print waits in its file.
    ASSERT_TRUE(wait_until(
        [] { return field("toolhead.homed_axes").find('z') != std::string::npos && !shows("Homing Plese Wait..."); },
        120, 50))
        << ask("status") << "\n" << texts();
    ASSERT_EQ(field("print.state"), "1");

    tap_text_when_shown("Motor-Off");
    ASSERT_TRUE(wait_shows(NOTICE)) << texts();
    EXPECT_EQ(field("print.state"), "1") << "the tap came while the print ran";
    screenshot("motors-off-refused");
    EXPECT_EQ(ask("poke driver-enabled stepper_x"), "1");
    tap_text_when_shown("Confirm");

    ASSERT_TRUE(wait_field("print.state", "3", 120)) << ask("status");
    EXPECT_EQ(field("print.message"), "");
    EXPECT_EQ(run("M400"), std::vector<std::string>{"ok"});
    // The carriage where the file's last move put it: X 60 (its switch sits
    // 0.3 mm off its position in the simulated machine, as after any print).
    const double x = parse_steps_answer(ask("poke steps stepper_x")).second;
    EXPECT_NEAR(x, 60.0, 0.5) << ask("poke steps stepper_x");
}

TEST_F(PrintRefusalsProcessTest, AFileWhoseMovesAreRefusedEndsInErrorWithItsReasonOnTheScreen)
{
    start_machine();
    // Never homed: every move is refused.
    root.write_file("/mnt/UDISK/unhomed.gcode", "G1 X12 Y10 F3000\nG1 X14 Y10 F3000\n");
    ASSERT_EQ(ask("files print /mnt/UDISK/unhomed.gcode"), "ok");
    ASSERT_TRUE(wait_field("print.state", "5", 60)) << ask("status");
    EXPECT_EQ(field("print.message"), "Must_home_axis_first:_12_10_0_0");
    ASSERT_TRUE(wait_shows("Must home axis first: 12 10 0 0")) << texts();
    EXPECT_FALSE(shows("Print Complete"));
    screenshot("refused-file-error");
    tap_text_when_shown("Confirm");
    ASSERT_TRUE(wait_gone("Must home axis first: 12 10 0 0")) << texts();
    EXPECT_TRUE(screen_is("main"));
}

} // namespace
