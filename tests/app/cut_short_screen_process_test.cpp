// What the screen says when the printer shuts down under a page that runs
// something, on the running printer and the firmware simulator, read
// through "ui texts" and "status" as a person reads them: a run the
// shutdown cut short is never shown as done, a page opened on a shut-down
// printer does not show an earlier run's end, no wait box outlives the
// shutdown, the screen keeps saying that the printer is shut down after its
// box was confirmed. The screens are kept in cut-short-screens/ beside the
// test program.
#include "tests/app/print_machine_fixture.h"
#include "tests/app/touch_screen_driver.h"

#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace touch_screen;

const char* const CUT_SHORT_RESTART = "Confirm and restart";
const char* const SHUT_DOWN = "Printer shut down: restart it";
const char* const PID_WAIT = "Calibrating PID, please wait.";

struct CutShortScreenProcessTest : PrintMachineFixture<::testing::Test> {
    CutShortScreenProcessTest() { lay_out_pictures(root); }

    std::string log() { return root.read_file("/mnt/UDISK/log"); }
    static void screenshot(const std::string& name) { keep_screenshot("cut-short-screens", name); }

    // The printer shut down by the screen's own emergency stop, its box
    // shown and confirmed (the restart is recorded on this machine).
    void shut_down_and_confirm()
    {
        ASSERT_EQ(ask("urgent M112"), "ok");
        ASSERT_TRUE(wait_field("shutdown", "1", 30)) << ask("status");
        tap_text_when_shown(CUT_SHORT_RESTART, 30);
        ASSERT_TRUE(wait_gone(CUT_SHORT_RESTART)) << texts();
    }
};

// A bed sensor shorted while the vibration page measures the X axis: the
// printer shuts down, the shutdown's box replaces the page (its only way
// out was the end of the run), and neither the page nor the progress record
// reports an axis done.
TEST_F(CutShortScreenProcessTest, VibrationMeasurementCutShortIsNotShownDone)
{
    start_machine();
    ASSERT_TRUE(ok(ask("ui show vibration"))) << texts();
    ASSERT_TRUE(wait_field("resonance.progress", "2,3", 120)) << ask("status");
    ASSERT_EQ(ask("poke short-sensor heater_bed"), "ok");
    ASSERT_TRUE(wait_field("shutdown", "1", 60)) << ask("status");
    ASSERT_TRUE(wait_shows(CUT_SHORT_RESTART, 30)) << texts();
    // The script has ended: its X calibration failed with the shutdown.
    ASSERT_TRUE(wait_until([this] { return log().find("failed: resonance_tester error") != std::string::npos; }, 60,
                           100))
        << log();
    ASSERT_TRUE(wait_until([] { return ask("status").find("ui_queue=0") != std::string::npos; }, 30, 50));
    ASSERT_TRUE(wait_passes(5));
    screenshot("vibration-cut-short");
    EXPECT_EQ(field("resonance.progress"), "2,3");
    EXPECT_EQ(field("screen"), "main");
    const std::string all = texts();
    EXPECT_EQ(all.find(image("214.png")), std::string::npos) << all;
    EXPECT_EQ(all.find("click ‘Finish’ to exit"), std::string::npos) << all;
}

// On a shut-down printer whose axes were homed before, the guide's
// self-test page cannot start its homing: it shows no step done, and the
// screen says why in place of a page with no way out.
TEST_F(CutShortScreenProcessTest, GuideSelfTestOnAShutDownPrinterShowsNoEarlierRun)
{
    start_machine();
    ASSERT_EQ(run("G28", 120).back(), "ok");
    ASSERT_EQ(field("toolhead.homed_axes"), "x,y,z,");
    ASSERT_NO_FATAL_FAILURE(shut_down_and_confirm());
    ASSERT_TRUE(ok(ask("ui show guide_selftest"))) << texts();
    ASSERT_TRUE(wait_shows(CUT_SHORT_RESTART, 10)) << texts();
    EXPECT_EQ(occurrences(texts(), image("common_complete.png")), 0) << texts();
    EXPECT_EQ(field("screen"), "main");
    screenshot("guide-selftest-shut-down");
}

// PID calibration confirmed on a shut-down printer: its wait box gives way
// to the shutdown's box, which says why nothing runs.
TEST_F(CutShortScreenProcessTest, PidWaitBoxOnAShutDownPrinterGivesWayToTheShutdownBox)
{
    start_machine();
    ASSERT_NO_FATAL_FAILURE(shut_down_and_confirm());
    ASSERT_TRUE(ok(ask("ui show pid"))) << texts();
    tap_text_when_shown("Calibrate Nozzle PID");
    tap_text_when_shown("Confirm");
    ASSERT_TRUE(wait_shows(CUT_SHORT_RESTART, 10)) << texts();
    EXPECT_TRUE(wait_gone(PID_WAIT, 10)) << texts();
    screenshot("pid-shut-down");
    // Confirmed again, nothing is left waiting.
    tap_text_when_shown(CUT_SHORT_RESTART);
    ASSERT_TRUE(wait_gone(CUT_SHORT_RESTART)) << texts();
    ASSERT_TRUE(wait_passes(5));
    EXPECT_FALSE(shows(PID_WAIT)) << texts();
}

// After "Confirm and restart" (recorded here, the device would reboot) the
// printer is still shut down, and the screen keeps saying so.
TEST_F(CutShortScreenProcessTest, TheScreenKeepsSayingThePrinterIsShutDown)
{
    start_machine();
    EXPECT_FALSE(shows(SHUT_DOWN)) << texts();
    ASSERT_NO_FATAL_FAILURE(shut_down_and_confirm());
    EXPECT_TRUE(wait_shows(SHUT_DOWN)) << texts();
    EXPECT_NE(ask("status").find("shutdown=1"), std::string::npos);
    screenshot("shut-down-after-confirm");
}

} // namespace
