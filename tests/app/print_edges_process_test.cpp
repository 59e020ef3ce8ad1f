// The edges of a print on the touch screen, on the running printer and the
// firmware simulator, driven by taps through the operator channel as a
// person drives them: a box opened for a print goes with the print's end (a
// stop confirmed too late cancels nothing), the boxes of an ended print
// never cover the next print's buttons, and a file deleted since its list
// was drawn is refused with a notice. Each case leaves screenshots in
// print-edges-screens/ beside the test program.
#include "tests/app/print_machine_fixture.h"
#include "tests/app/touch_screen_driver.h"

#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using namespace touch_screen;

const std::string EDGES_FILE_NAME = SIM_PRINT_FILE_NAME;
const std::string EDGES_LOCAL_FILE = "/mnt/UDISK/" + EDGES_FILE_NAME;
const char* const STOP_QUESTION = "Are you sure you want to stop printing?";
const char* const PAUSE_QUESTION = "Pause Printing";
const char* const STOPPED = "Stopped printing";

struct PrintEdgesProcessTest : PrintMachineFixture<::testing::Test> {
    PrintEdgesProcessTest() { lay_out_pictures(root); }

    static std::string tap_last(const std::string& what) { return tap(what, Words::ending, true); }

    static void screenshot(const std::string& name)
    {
        ASSERT_TRUE(wait_passes(3));
        keep_screenshot("print-edges-screens", name);
    }

    std::string log() { return root.read_file("/mnt/UDISK/log"); }

    // The start panel's Print button, then the Local list.
    static void open_browser()
    {
        ASSERT_TRUE(wait_shows(image("72.png"), 30)) << texts();
        ASSERT_TRUE(ok(ask("ui tap 136 380")));
        ASSERT_TRUE(wait_shows(EDGES_FILE_NAME)) << texts();
    }

    // The file's row, its preview, its Print: the printing page.
    static void print_from_the_screen()
    {
        open_browser();
        ASSERT_TRUE(ok(tap_last(EDGES_FILE_NAME))) << texts();
        ASSERT_TRUE(wait_shows("Nozzle Temp")) << texts();
        ASSERT_TRUE(ok(ask("ui tap 136 380")));
        ASSERT_TRUE(wait_screen("printing", 60)) << ask("status") << "\n" << texts();
        ASSERT_TRUE(wait_field("print.state", "1")) << ask("status");
    }

    // A button of the printing page opens its confirm, left open.
    static void open_confirm(const char* button, const char* question)
    {
        ASSERT_TRUE(ok(tap_last(image(button)))) << texts();
        ASSERT_TRUE(wait_shows(question)) << texts();
    }

    // A print from the screen whose confirm is left open until the print
    // completes: the confirm goes with the print's end, the complete box
    // comes.
    void confirm_open_at_the_end(const char* button, const char* question)
    {
        start_machine();
        print_from_the_screen();
        open_confirm(button, question);
        ASSERT_TRUE(wait_field("print.state", "3", 240)) << ask("status");
        ASSERT_TRUE(wait_gone(question)) << texts();
        ASSERT_TRUE(wait_shows(image("84.png"))) << texts();
    }
};

// Stop tapped while the print's last layer runs, its confirm left open until
// the print completes: the confirm goes with the print's end, the complete
// box names the file, and nothing is cancelled afterwards (no CANCEL_PRINT
// on the finished print, no "Stopped printing" box locking the screen).
TEST_F(PrintEdgesProcessTest, AStopConfirmOpenWhenThePrintCompletesGoesWithItAndCancelsNothing)
{
    confirm_open_at_the_end("65.png", STOP_QUESTION);
    EXPECT_TRUE(shows(EDGES_FILE_NAME)) << texts();
    screenshot("stop-confirm-gone-at-complete");
    ASSERT_TRUE(ok(tap_last("Cancel"))) << texts();
    ASSERT_TRUE(wait_until([] { return screen_is("main") && !shows(image("84.png")); }, 10, 50)) << texts();
    ASSERT_TRUE(wait_passes(10));
    EXPECT_FALSE(shows(STOPPED)) << texts();
    EXPECT_EQ(field("print.state"), "3");
    EXPECT_EQ(log().find("highest priority cmd : CANCEL_PRINT"), std::string::npos) << log();
    // The screen answers taps: the Tools tab opens.
    ASSERT_TRUE(ok(tap(image("23.png"), false))) << texts();
    EXPECT_TRUE(wait_shows(image("22.png"))) << texts();
}

// A Pause confirm left open when its print completes goes with it; the
// complete box, still up when the next print starts from the terminal,
// goes then: the new print's Stop opens its own confirm and stops it, and
// its wait box closes with the cancel.
TEST_F(PrintEdgesProcessTest, APrintsBoxesGoWithItsEndAndNeverCoverTheNextPrint)
{
    confirm_open_at_the_end("62.png", PAUSE_QUESTION);

    ASSERT_EQ(ask("files print " + EDGES_LOCAL_FILE, 10000), "ok");
    ASSERT_TRUE(wait_field("print.state", "1")) << ask("status");
    ASSERT_TRUE(wait_screen("printing")) << ask("status");
    ASSERT_TRUE(wait_gone(image("84.png"))) << texts();
    screenshot("next-print-uncovered");
    open_confirm("65.png", STOP_QUESTION);
    ASSERT_TRUE(ok(tap_last("Stop"))) << texts();
    ASSERT_TRUE(wait_field("print.state", "4", 120)) << ask("status");
    ASSERT_TRUE(wait_gone(STOPPED, 30)) << texts();
    EXPECT_TRUE(screen_is("main")) << ask("status");
    EXPECT_FALSE(shows(image("84.png"))) << texts();
    screenshot("next-print-stopped");
}

// The file deleted (at a terminal, by the cloud) after the Local list was
// drawn: its row says the file is gone, the list is drawn without it, and
// nothing is printed or added to the history.
TEST_F(PrintEdgesProcessTest, AFileDeletedSinceTheListWasDrawnIsRefusedWithANotice)
{
    start_machine();
    const std::string history = ask("files history");
    open_browser();
    ASSERT_EQ(std::remove(root.path(EDGES_LOCAL_FILE).c_str()), 0);
    ASSERT_TRUE(ok(tap_last(EDGES_FILE_NAME))) << texts();
    ASSERT_TRUE(wait_shows("The file no longer exists")) << texts();
    screenshot("deleted-file-refused");
    EXPECT_FALSE(shows("Nozzle Temp")) << "no preview of a file that is gone: " << texts();
    ASSERT_TRUE(ok(tap_last("Confirm"))) << texts();
    ASSERT_TRUE(wait_gone("The file no longer exists")) << texts();
    EXPECT_FALSE(shows(EDGES_FILE_NAME)) << texts();
    EXPECT_EQ(field("print.state"), "0");
    EXPECT_EQ(ask("files history"), history);
    EXPECT_EQ(log().find("SDCARD_PRINT_FILE"), std::string::npos) << log();
}

} // namespace
