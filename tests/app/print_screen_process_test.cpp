// The print road of the touch screen on the running printer and the
// firmware simulator, driven by scripted taps through the operator channel
// as a person drives it: the development machine's slicer-shaped file chosen
// in the Local list, previewed with its own thumbnail, printed, paused and
// resumed on the printing page, and run to the complete box; and the same
// file on the USB disk copied into the store, checked and printed from
// there. Each step leaves a screenshot in print-screens/ beside the test
// program.
#include "tests/app/print_machine_fixture.h"
#include "tests/app/touch_screen_driver.h"

#include "tests/support/commanded_motion.h"
#include "tests/support/file_end_steps.h"
#include "tests/support/steps_answer.h"
#include "tests/support/wait_for_text.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string PRINT_SCREEN_FILE_NAME = SIM_PRINT_FILE_NAME;
const std::string PRINT_SCREEN_LOCAL_FILE = "/mnt/UDISK/" + PRINT_SCREEN_FILE_NAME;
const std::string PRINT_SCREEN_USB_FILE = "/mnt/exUDISK/" + PRINT_SCREEN_FILE_NAME;

using namespace touch_screen;

struct PrintScreenProcessTest : PrintMachineFixture<::testing::Test> {
    PrintScreenProcessTest() { lay_out_pictures(root); }

    // A tap at the centre of the last entry whose words end with `what`:
    // popups come after the screen.
    static std::string tap_last(const std::string& what) { return tap(what, Words::ending, true); }

    // Keeps what the panel shows as print-screens/<name>.png, once the UI
    // loop has drawn a few passes after the last change.
    void screenshot(const std::string& name)
    {
        ASSERT_TRUE(wait_passes(3));
        keep_screenshot("print-screens", name);
    }

    // The start panel's Print button, then the browser's list.
    void open_browser()
    {
        ASSERT_TRUE(wait_shows(image("72.png"), 30)) << texts();
        ASSERT_EQ(ask("ui tap 136 380").rfind("ok", 0), 0u);
        ASSERT_TRUE(wait_shows(image("218.png"))) << texts();
    }

    // The chosen row opens the preview with the file's own thumbnail; its
    // Print button starts the print on the printing page.
    void preview_and_print(const std::string& shot)
    {
        ASSERT_TRUE(wait_shows(PRINT_SCREEN_FILE_NAME)) << texts();
        ASSERT_EQ(tap_last(PRINT_SCREEN_FILE_NAME).rfind("ok", 0), 0u) << texts();
        ASSERT_TRUE(wait_until([] { return shows("S:/user/thumbnail.png") && shows("Nozzle Temp"); }, 10, 50))
            << texts();
        EXPECT_FALSE(shows("--°C")) << "the file's temperatures: " << texts();
        screenshot(shot);
        ASSERT_EQ(ask("ui tap 136 380").rfind("ok", 0), 0u);
    }

    void expect_printing()
    {
        ASSERT_TRUE(wait_screen("printing", 60)) << ask("status") << "\n" << texts();
        ASSERT_TRUE(wait_field("print.state", "1")) << ask("status");
    }

    // The complete box, and its button back to the main screen's start panel.
    void expect_complete(const std::string& shot)
    {
        // The box: the file's name, the done picture and the elapsed time.
        ASSERT_TRUE(wait_until([] { return shows(image("84.png")); }, 240, 100)) << ask("status") << "\n" << texts();
        EXPECT_EQ(field("print.state"), "3");
        screenshot(shot);
        ASSERT_EQ(tap_last("Cancel").rfind("ok", 0), 0u) << texts();
        ASSERT_TRUE(wait_until([] { return screen_is("main") && !shows(image("84.png")); }, 10, 50)) << texts();
        EXPECT_TRUE(shows(image("72.png")));
    }

    void expect_machine_at_file_end(const std::string& device_file)
    {
        EXPECT_EQ(run("M400"), std::vector<std::string>{"ok"});
        CommandedMotion motion;
        motion.run(root.read_file(device_file));
        expect_steppers_where_the_file_ends(
            motion, [](const std::string& stepper) { return parse_steps_answer(operator_request("poke steps " + stepper)); });
    }
};

TEST_F(PrintScreenProcessTest, LocalFilePreviewedPrintedPausedResumedAndCompleted)
{
    start_machine();
    open_browser();
    screenshot("local-list");
    preview_and_print("local-preview");
    expect_printing();
    screenshot("printing");
    EXPECT_EQ(operator_request("files history"), PRINT_SCREEN_LOCAL_FILE);

    // Pause through its confirm box, then Resume.
    ASSERT_EQ(tap_last(image("62.png")).rfind("ok", 0), 0u) << texts();
    ASSERT_TRUE(wait_shows("Pause Printing")) << texts();
    screenshot("pause-confirm");
    ASSERT_EQ(tap_last("Pause").rfind("ok", 0), 0u) << texts();
    ASSERT_TRUE(wait_field("print.state", "2")) << ask("status");
    ASSERT_TRUE(wait_shows(image("59.png"))) << texts();
    ASSERT_TRUE(wait_gone("Paused, waiting", 30)) << texts();
    screenshot("paused");
    ASSERT_EQ(tap_last(image("59.png")).rfind("ok", 0), 0u) << texts();
    ASSERT_TRUE(wait_field("print.state", "1")) << ask("status");
    screenshot("resumed");

    expect_complete("complete");
    // As after an unpaused run: every stepper where the file's last
    // commanded position puts it.
    expect_machine_at_file_end(PRINT_SCREEN_LOCAL_FILE);
}

TEST_F(PrintScreenProcessTest, UsbFileIsCopiedCheckedAndPrintedFromTheStore)
{
    start_machine();
    ASSERT_TRUE(device_file_exists(PRINT_SCREEN_USB_FILE));
    // An old, different copy in the store is replaced by the checked copy.
    root.write_file(PRINT_SCREEN_LOCAL_FILE, "G28\n");
    open_browser();
    ASSERT_EQ(tap_last(image("223.png")).rfind("ok", 0), 0u) << texts();
    ASSERT_TRUE(wait_shows(image("224.png"))) << texts();
    screenshot("usb-list");
    preview_and_print("usb-preview");
    expect_printing();
    screenshot("usb-printing");
    EXPECT_EQ(root.read_file(PRINT_SCREEN_LOCAL_FILE), root.read_file(PRINT_SCREEN_USB_FILE));
    EXPECT_EQ(operator_request("files history"), PRINT_SCREEN_LOCAL_FILE);
    EXPECT_TRUE(wait_for_file_text(root, PRINTER_LOG, "utils_explore_routine done"));
    expect_complete("usb-complete");
    expect_machine_at_file_end(PRINT_SCREEN_LOCAL_FILE);
}

// The simulated sensor reports runout during the print, with detection on:
// after its checks the page pauses the print and explains with "Material
// Breakage".
TEST_F(PrintScreenProcessTest, RunoutDuringAPrintPausesItWithMaterialBreakage)
{
    // Detection as a user who switched it on left it in the settings (the
    // factory setting is off).
    start_machine("\n[system]\nmaterial_breakage_detection : 1\n");
    open_browser();
    preview_and_print("runout-preview");
    ASSERT_TRUE(wait_until([] { return screen_is("printing"); }, 60, 20)) << ask("status") << "\n" << texts();
    // At once, while the print heats up: the file's moves take seconds only.
    ASSERT_EQ(ask("filament absent"), "ok");
    ASSERT_TRUE(wait_until([] { return shows("Please replace the material."); }, 60, 20)) << texts() << "\n"
                                                                                              << ask("status");
    // The OK box's request carries the title "Material Breakage"; the shared
    // OK box draws its text and button only.
    EXPECT_TRUE(shows("| text 124 247 24 22 OK")) << texts();
    ASSERT_TRUE(wait_field("print.state", "2")) << ask("status");
    EXPECT_TRUE(shows(image("59.png"))) << "Resume in place of Pause: " << texts();
    screenshot("runout-paused");
}

} // namespace
