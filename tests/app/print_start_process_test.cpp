// A print's file and its start, on the running printer and the firmware
// simulator, as the operator channel and the touch screen meet around it:
// the operator's listings leave the Print tab's rows what a tap opens; a
// print started at the terminal takes the screen to its printing page; the
// complete box names the file that was printed, whatever the list selected
// since; and a second start while a print runs is refused to whoever asked,
// with nothing of the running print's records changed.
#include "tests/app/print_machine_fixture.h"
#include "tests/app/touch_screen_driver.h"

#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace touch_screen;

const char* const FIXTURE = "small_part.gcode";

// A file that homes, then moves the X carriage 20 mm out and back `times`
// times at 10 mm/s, waiting for each (about 4 s a time): no heating, and a
// stop ends it at the next line.
std::string back_and_forth(int times)
{
    std::string file = "G28\n";
    for (int i = 0; i < times; ++i)
        file += "G1 X20 F600\nG1 X0 F600\nM400\n";
    return file;
}

struct PrintStartProcessTest : PrintMachineFixture<::testing::Test> {
    PrintStartProcessTest() { lay_out_pictures(root); }

    std::string log() const { return root.read_file("/mnt/UDISK/log"); }

    // The start panel's Print, then the browser's Local list.
    static void open_browser()
    {
        ASSERT_TRUE(ok(ask("ui show main")));
        ASSERT_TRUE(wait_shows(image("72.png"), 30)) << texts();
        ASSERT_TRUE(ok(ask("ui tap 136 380")));
        ASSERT_TRUE(wait_shows(image("218.png"))) << texts();
    }

    // The fixture's row opens its preview: its name, thumbnail and values.
    void open_fixture_preview()
    {
        tap_text_when_shown(FIXTURE);
        ASSERT_TRUE(wait_until([] { return shows("S:/user/thumbnail.png") && shows("Nozzle Temp"); }, 10, 50))
            << texts();
        EXPECT_TRUE(shows(std::string(" ") + FIXTURE + " |")) << texts();
        ASSERT_TRUE(wait_until([this] { return log().find("set fileName small_part.gcode") != std::string::npos; },
                               10, 50));
    }

    // The file's homing done and its box gone: the screen is the user's again.
    static void wait_homed()
    {
        ASSERT_TRUE(wait_until(
            [] { return field("toolhead.homed_axes").find('z') != std::string::npos && !shows("Homing Plese Wait..."); },
            120, 50))
            << ask("status") << "\n" << texts();
        ASSERT_EQ(field("print.state"), "1") << ask("status");
    }

    // The printing page of `name`, with Pause and Stop.
    static void expect_printing_page(const std::string& name)
    {
        ASSERT_TRUE(wait_screen("printing", 30)) << ask("status") << "\n" << texts();
        ASSERT_TRUE(wait_shows(" " + name + " |")) << texts();
        EXPECT_TRUE(shows(image("62.png"))) << "Pause: " << texts();
        EXPECT_TRUE(shows(image("65.png"))) << "Stop: " << texts();
    }

    // The complete box, naming `name` on its name line.
    static void expect_complete_box(const std::string& name)
    {
        ASSERT_TRUE(wait_until([] { return shows(image("84.png")); }, 60, 100)) << ask("status") << "\n" << texts();
        EXPECT_TRUE(shows(" Print Complete |")) << texts();
        EXPECT_TRUE(shows("text 28 174 216 22 " + name + " |")) << texts();
    }
};

// The README's walk-through order: the operator lists both stores and
// previews a file before the screen is touched, and lists again while the
// screen's list is open; the screen's tap still opens the row it showed.
TEST_F(PrintStartProcessTest, TheOperatorsListingsLeaveTheScreensRowsToTheirFiles)
{
    start_machine();
    EXPECT_EQ(ask("files list local"), "dirs=1 total=2 entries=test model/|small_part.gcode");
    EXPECT_EQ(ask("files list usb"), "dirs=0 total=1 entries=small_part.gcode");
    EXPECT_EQ(ask("files preview /mnt/exUDISK/small_part.gcode").rfind("result=1 ", 0), 0u);
    ASSERT_TRUE(wait_shows(image("72.png"), 30)) << texts();
    ASSERT_TRUE(ok(ask("ui tap 136 380")));
    ASSERT_TRUE(wait_shows(FIXTURE)) << texts();
    // A file the operator's listing finds but the shown list does not hold.
    root.write_file("/mnt/UDISK/unhomed.gcode", "G1 X12 Y10 F3000\n");
    EXPECT_EQ(ask("files list local"), "dirs=1 total=3 entries=test model/|small_part.gcode|unhomed.gcode");
    open_fixture_preview();
    EXPECT_EQ(log().find("set fileName unhomed.gcode"), std::string::npos);
    EXPECT_EQ(ask("status").rfind("host=ready", 0), 0u) << "the printer still runs";
}

// `files print` takes the screen to the printing page, as a print started
// on the screen or by the cloud does: Pause and Stop are at hand there.
TEST_F(PrintStartProcessTest, AFilesPrintOpensThePrintingPageWhoseStopEndsIt)
{
    start_machine();
    root.write_file("/mnt/UDISK/long.gcode", back_and_forth(8));
    ASSERT_TRUE(ok(ask("ui show move")));
    ASSERT_TRUE(wait_screen("move"));
    ASSERT_EQ(ask("files print /mnt/UDISK/long.gcode"), "ok");
    expect_printing_page("long.gcode");
    wait_homed();
    tap_when_shown(image("65.png"));
    tap_text_when_shown("Stop");
    ASSERT_TRUE(wait_field("print.state", "4", 60)) << ask("status");
    EXPECT_FALSE(shows(image("84.png"))) << texts();
}

// The file list's selection moves to another file while the print runs (its
// preview opened); the complete box names the file that was printed.
TEST_F(PrintStartProcessTest, TheCompleteBoxNamesThePrintedFileNotTheOneSelectedSince)
{
    start_machine();
    // Long enough for the screen's steps below while it runs.
    root.write_file("/mnt/UDISK/long.gcode", back_and_forth(4));
    ASSERT_EQ(ask("files print /mnt/UDISK/long.gcode"), "ok");
    wait_homed();
    open_browser();
    open_fixture_preview();
    ASSERT_EQ(field("print.state"), "1") << "the preview came while the print ran";
    ASSERT_TRUE(wait_field("print.state", "3", 60)) << ask("status");
    expect_complete_box("long.gcode");
}

// A second start while a print runs: refused to the operator with its
// reason and to the screen's Print with the notice; the running print's
// history, printing page and file stay its own (its complete box names the
// printed file whatever was selected, as above).
TEST_F(PrintStartProcessTest, ASecondStartIsRefusedAndChangesNothingOfTheRunningPrint)
{
    start_machine();
    root.write_file("/mnt/UDISK/long.gcode", back_and_forth(8));
    root.write_file("/mnt/UDISK/victim.gcode", "G28\n");
    ASSERT_EQ(ask("files print /mnt/UDISK/long.gcode"), "ok");
    expect_printing_page("long.gcode");
    wait_homed();

    EXPECT_EQ(ask("files print /mnt/UDISK/victim.gcode"), "error print refused: a print runs");
    EXPECT_EQ(ask("files history"), "/mnt/UDISK/long.gcode");
    EXPECT_EQ(field("print.file"), "long.gcode");
    EXPECT_TRUE(screen_is("printing"));
    EXPECT_TRUE(shows(" long.gcode |")) << texts();
    EXPECT_FALSE(shows("victim.gcode")) << texts();

    // The screen's own Print on another file's preview.
    open_browser();
    open_fixture_preview();
    ASSERT_TRUE(ok(ask("ui tap 136 380")));
    ASSERT_TRUE(wait_shows("Not available during a print: stop the print first")) << texts();
    EXPECT_FALSE(screen_is("printing"));
    EXPECT_EQ(ask("files history"), "/mnt/UDISK/long.gcode");
    EXPECT_EQ(field("print.state"), "1") << "the tap came while the print ran";
    tap_text_when_shown("Confirm");
    EXPECT_EQ(log().find("SD busy"), std::string::npos) << "the host was never asked";
}

} // namespace
