// The print road of the touch screen on the running printer and the
// firmware simulator, driven by scripted taps through the operator channel
// as a person drives it: the development machine's slicer-shaped file chosen
// in the Local list, previewed with its own thumbnail, printed, paused and
// resumed on the printing page, and run to the complete box; and the same
// file on the USB disk copied into the store, checked and printed from
// there. Each step leaves a screenshot in print-screens/ beside the test
// program.
#include "tests/app/print_machine_fixture.h"

#include "platform/device_path.h"
#include "sim/devices/framebuffer_stand_in.h"
#include "sim/operator/operator_channel.h"
#include "sim/pictures/picture_table.h"
#include "tests/support/commanded_motion.h"
#include "tests/support/file_end_steps.h"
#include "tests/support/reference_image.h"
#include "tests/support/steps_answer.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string FILE_NAME = SIM_PRINT_FILE_NAME;
const std::string LOCAL_FILE = "/mnt/UDISK/" + FILE_NAME;
const std::string USB_FILE = "/mnt/exUDISK/" + FILE_NAME;

struct PrintScreenProcessTest : PrintMachineFixture<::testing::Test> {
    PrintScreenProcessTest()
    {
        size_t count = 0;
        const sim_pictures::PictureSpec* table = sim_pictures::picture_table(&count);
        std::filesystem::create_directories(root.path("/app/resources/images"));
        for (size_t i = 0; i < count; ++i)
            EXPECT_TRUE(sim_pictures::write_picture(table[i], root.path(std::string("/app/resources/images/") + table[i].name)))
                << table[i].name;
    }

    static std::string ask(const std::string& words, int timeout_ms = 5000) { return operator_request(words, timeout_ms); }
    static std::string texts() { return ask("ui texts"); }
    static std::string field(const std::string& key)
    {
        std::istringstream words(ask("status"));
        for (std::string word; words >> word;)
            if (word.rfind(key + "=", 0) == 0)
                return word.substr(key.size() + 1);
        return "";
    }
    static bool shows(const std::string& text) { return texts().find(text) != std::string::npos; }
    static bool screen_is(const std::string& name) { return field("screen") == name; }

    // A tap at the centre of the last "ui texts" entry that ends with `what`
    // (a label's text or a picture's path): popups come after the screen.
    static std::string tap_last(const std::string& what)
    {
        const std::string all = texts();
        size_t at = all.rfind(" " + what + " |");
        if (at == std::string::npos && all.size() >= what.size() + 1 &&
            all.compare(all.size() - what.size() - 1, std::string::npos, " " + what) == 0)
            at = all.size() - what.size() - 1;
        if (at == std::string::npos)
            return "error no entry " + what;
        size_t entry = 0;
        size_t text_entry = all.rfind("text ", at);
        size_t image_entry = all.rfind("image ", at);
        if (text_entry != std::string::npos && (image_entry == std::string::npos || text_entry > image_entry))
            entry = text_entry;
        else
            entry = image_entry;
        int x = 0, y = 0, w = 0, h = 0;
        if (std::sscanf(all.c_str() + all.find(' ', entry) + 1, "%d %d %d %d", &x, &y, &w, &h) != 4)
            return "error unreadable entry";
        return ask("ui tap " + std::to_string(x + w / 2) + " " + std::to_string(y + h / 2));
    }
    static std::string image(const char* name) { return std::string("S:/app/resources/images/") + name; }

    // Keeps what the panel shows as print-screens/<name>.png, once the UI
    // loop has drawn a few passes after the last change.
    void screenshot(const std::string& name)
    {
        const long long passes = std::atoll(field("ui.passes").c_str());
        ASSERT_TRUE(wait_until([passes] { return std::atoll(field("ui.passes").c_str()) >= passes + 3; }, 10, 20));
        std::filesystem::create_directories("print-screens");
        const std::string shot = "print-screens/" + name + ".png";
        ASSERT_TRUE(sim_framebuffer_save_png(device_path("/dev/fb0"), shot));
        std::vector<uint32_t> pixels;
        int width = 0, height = 0;
        ASSERT_TRUE(reference_image::read_png(shot, &pixels, &width, &height));
        EXPECT_EQ(width, 272);
        EXPECT_EQ(height, 480);
    }

    // The start panel's Print button, then the browser's list.
    void open_browser()
    {
        ASSERT_TRUE(wait_until([] { return shows(image("72.png")); }, 30, 50)) << texts();
        ASSERT_EQ(ask("ui tap 136 380").rfind("ok", 0), 0u);
        ASSERT_TRUE(wait_until([] { return shows(image("218.png")); }, 10, 50)) << texts();
    }

    // The chosen row opens the preview with the file's own thumbnail; its
    // Print button starts the print on the printing page.
    void preview_and_print(const std::string& shot)
    {
        ASSERT_TRUE(wait_until([] { return shows(FILE_NAME); }, 10, 50)) << texts();
        ASSERT_EQ(tap_last(FILE_NAME).rfind("ok", 0), 0u) << texts();
        ASSERT_TRUE(wait_until([] { return shows("S:/user/thumbnail.png") && shows("Nozzle Temp"); }, 10, 50))
            << texts();
        EXPECT_FALSE(shows("--°C")) << "the file's temperatures: " << texts();
        screenshot(shot);
        ASSERT_EQ(ask("ui tap 136 380").rfind("ok", 0), 0u);
    }

    void expect_printing()
    {
        ASSERT_TRUE(wait_until([] { return screen_is("printing"); }, 60, 50)) << ask("status") << "\n" << texts();
        ASSERT_TRUE(wait_until([] { return field("print.state") == "1"; }, 60, 50)) << ask("status");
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
    EXPECT_EQ(operator_request("files history"), LOCAL_FILE);

    // Pause through its confirm box, then Resume.
    ASSERT_EQ(tap_last(image("62.png")).rfind("ok", 0), 0u) << texts();
    ASSERT_TRUE(wait_until([] { return shows("Pause Printing"); }, 10, 50)) << texts();
    screenshot("pause-confirm");
    ASSERT_EQ(tap_last("Pause").rfind("ok", 0), 0u) << texts();
    ASSERT_TRUE(wait_until([] { return field("print.state") == "2"; }, 60, 50)) << ask("status");
    ASSERT_TRUE(wait_until([] { return shows(image("59.png")); }, 10, 50)) << texts();
    ASSERT_TRUE(wait_until([] { return !shows("Paused, waiting"); }, 30, 50)) << texts();
    screenshot("paused");
    ASSERT_EQ(tap_last(image("59.png")).rfind("ok", 0), 0u) << texts();
    ASSERT_TRUE(wait_until([] { return field("print.state") == "1"; }, 60, 50)) << ask("status");
    screenshot("resumed");

    expect_complete("complete");
    // As after an unpaused run: every stepper where the file's last
    // commanded position puts it.
    expect_machine_at_file_end(LOCAL_FILE);
}

TEST_F(PrintScreenProcessTest, UsbFileIsCopiedCheckedAndPrintedFromTheStore)
{
    start_machine();
    ASSERT_TRUE(device_file_exists(USB_FILE));
    // An old, different copy in the store is replaced by the checked copy.
    root.write_file(LOCAL_FILE, "G28\n");
    open_browser();
    ASSERT_EQ(tap_last(image("223.png")).rfind("ok", 0), 0u) << texts();
    ASSERT_TRUE(wait_until([] { return shows(image("224.png")); }, 10, 50)) << texts();
    screenshot("usb-list");
    preview_and_print("usb-preview");
    expect_printing();
    screenshot("usb-printing");
    EXPECT_EQ(root.read_file(LOCAL_FILE), root.read_file(USB_FILE));
    EXPECT_EQ(operator_request("files history"), LOCAL_FILE);
    EXPECT_NE(root.read_file("/mnt/UDISK/log").find("utils_explore_routine done"), std::string::npos);
    expect_complete("usb-complete");
    expect_machine_at_file_end(LOCAL_FILE);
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
    ASSERT_TRUE(wait_until([] { return field("print.state") == "2"; }, 60, 50)) << ask("status");
    EXPECT_TRUE(shows(image("59.png"))) << "Resume in place of Pause: " << texts();
    screenshot("runout-paused");
}

} // namespace
