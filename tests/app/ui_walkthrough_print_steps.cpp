// The walk-through's first steps: power-on, the Print tab, the fixture's
// preview and its print, paused and resumed to the complete box.
#include "tests/app/ui_walkthrough_fixture.h"

#include "platform/device_path.h"
#include "sim/devices/framebuffer_stand_in.h"
#include "sim/devices/sim_hotplug.h"
#include "tests/support/commanded_motion.h"
#include "tests/support/file_end_steps.h"
#include "tests/support/mcu_sim.h"
#include "tests/support/steps_answer.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <regex>
#include <sstream>
#include <set>
#include <thread>

using namespace touch_screen;

namespace {

const std::string WALKTHROUGH_FILE_NAME = SIM_PRINT_FILE_NAME;
const std::string WALKTHROUGH_LOCAL_FILE = "/mnt/UDISK/" + WALKTHROUGH_FILE_NAME;
// Files printed before, newest first.
const char* const OLDER_FILES[] = {"bracket_left.gcode", "bracket_right.gcode", "cable_clip.gcode",
                                   "calibration_cube.gcode", "spool_holder.gcode", "fan_duct.gcode"};

// The boot frames as the screen shows them, upright 0xRRGGBB.
std::vector<std::vector<uint32_t>> boot_frames(const TempDeviceRoot& root)
{
    std::vector<std::vector<uint32_t>> frames;
    for (int i = 0; i <= 20; ++i) {
        std::vector<uint32_t> pixels;
        int width = 0, height = 0;
        if (!reference_image::read_png(root.path("/app/resources/images/loading_" + std::to_string(i) + ".png"),
                                       &pixels, &width, &height) ||
            width != 272 || height != 480)
            return {};
        frames.push_back(std::move(pixels));
    }
    return frames;
}

// The list's rows, top to bottom, as the screen shows them.
void expect_rows(const std::vector<std::string>& names)
{
    std::vector<std::string> rows;
    for (const Shown& s : shown_entries(texts()))
        if (s.kind == "text" && s.place.x == 44)
            rows.push_back(s.words);
    EXPECT_EQ(rows, names);
}

// The store's bar and figure: the space of the machine the test runs on.
const reference_image::LiveArea STORAGE{10, 104, 222, 30, "storage space"};
const std::string DISK_ICON = image("235.png");
// The printing page's values that follow the print.
const std::vector<reference_image::LiveArea> PRINTING_LIVE{
    {20, 198, 232, 14, "progress bar"}, {43, 214, 99, 26, "progress"},   {142, 214, 130, 26, "print time"},
    {50, 250, 80, 40, "bed temperatures"}, {176, 250, 80, 40, "nozzle temperatures"}, {50, 354, 80, 40, "fan"}};

// The simulated steppers' step counts, together.
std::string all_steps()
{
    std::string all;
    for (const char* stepper : {"stepper_x", "stepper_y", "stepper_z", "extruder"})
        all += ask(std::string("poke steps ") + stepper) + "\n";
    return all;
}

} // namespace

void UiWalkthroughTest::power_on()
{
    ASSERT_TRUE(sim_lay_out_store(PRINTER_RESOURCES));
    ASSERT_TRUE(sim_lay_out_devices());
    ASSERT_TRUE(sim_lay_out_print_machine(SIM_RUN_FOLDER));
    // The USB stick is not in at power-on: the user plugs it in on the Print tab.
    ASSERT_TRUE(sim_hotplug().pull_disk("sda"));
    // More files than a page of the list holds, older than the fixture (the
    // list shows the newest first), each a minute apart so the order is one.
    const auto fixture_time = std::filesystem::last_write_time(root.path(WALKTHROUGH_LOCAL_FILE));
    for (size_t i = 0; i < std::size(OLDER_FILES); ++i) {
        const std::string file = std::string("/mnt/UDISK/") + OLDER_FILES[i];
        root.write_file(file, "G28\nG1 X10 Y10 F3000\n");
        std::filesystem::last_write_time(root.path(file), fixture_time - std::chrono::minutes(i + 1));
    }
    mcu = std::make_unique<SimProcess>(MCU_SIM_PATH, std::vector<std::string>{"--root", root.host_path(),
                                                                              "--step-grace", TEST_STEP_GRACE});
    ASSERT_TRUE(mcu->ready()) << mcu->output();

    // Which boot frames the screen showed, watched from the printer's start
    // until its interface loop answers.
    const std::vector<std::vector<uint32_t>> frames = boot_frames(root);
    ASSERT_EQ(frames.size(), 21u);
    std::vector<int> seen;
    std::atomic<bool> watching{true};
    std::thread watcher([&] {
        std::vector<uint32_t> screen;
        const std::string framebuffer = device_path("/dev/fb0");
        while (watching) {
            if (sim_framebuffer_read_upright(framebuffer, &screen))
                for (int i = 0; i < 21; ++i)
                    if (reference_image::equal_outside(screen, frames[static_cast<size_t>(i)], 272, {}) &&
                        (seen.empty() || seen.back() != i))
                        seen.push_back(i);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    start_printer();
    bool home = wait_screen("main", 60) && wait_until([] { return ask("status").find("ui.passes=") != std::string::npos; }, 60, 50);
    watching = false;
    watcher.join();
    ASSERT_TRUE(home) << ask("status");
    // Frames after frames, in their order: a loaded machine may keep the
    // watcher from seeing every one of the 100 ms each shows.
    EXPECT_GE(seen.size(), 3u) << ::testing::PrintToString(seen);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << ::testing::PrintToString(seen);
    EXPECT_EQ(std::set<int>(seen.begin(), seen.end()).size(), seen.size()) << ::testing::PrintToString(seen);

    // The home screen: the Print tab's start panel under the status bar.
    ASSERT_TRUE(wait_shows(image("72.png"), 30)) << texts();
    expect_status_bar_reads_heaters();
    check_screen("01-home", status_bar_temperatures());
}

void UiWalkthroughTest::browse_print_tab()
{
    // The start panel's Print button opens the browser on the Local list:
    // the fixture, newest, first; the store's space is the machine's own.
    ASSERT_TRUE(ok(ask("ui tap 136 380")));
    ASSERT_TRUE(wait_shows(image("218.png"))) << texts();
    ASSERT_TRUE(wait_shows(WALKTHROUGH_FILE_NAME)) << texts();
    expect_rows({"test model", WALKTHROUGH_FILE_NAME, OLDER_FILES[0], OLDER_FILES[1], OLDER_FILES[2]});
    EXPECT_TRUE(std::regex_search(texts(), std::regex(R"(text \d+ \d+ \d+ \d+ \d+\.\d\dGB/\d+\.\d\dGB \|)")))
        << texts();
    check_screen("02-local-list", with_status_bar({STORAGE}));

    // The second page, and back.
    ASSERT_TRUE(ok(tap(image("36.png")))) << texts();
    ASSERT_TRUE(wait_shows(OLDER_FILES[5])) << texts();
    expect_rows({OLDER_FILES[3], OLDER_FILES[4], OLDER_FILES[5]});
    check_screen("02-local-page-2", with_status_bar({STORAGE}));
    ASSERT_TRUE(ok(tap(image("35.png")))) << texts();
    ASSERT_TRUE(wait_shows(WALKTHROUGH_FILE_NAME)) << texts();

    // The USB stick plugged in: its icon in the status bar, its list on the
    // U-disk tab.
    EXPECT_FALSE(shows(DISK_ICON));
    ASSERT_EQ(ask("plug disk sda"), "ok");
    ASSERT_TRUE(wait_shows(DISK_ICON, 30)) << texts();
    ASSERT_TRUE(ok(tap(image("223.png")))) << texts();
    ASSERT_TRUE(wait_shows(image("224.png"))) << texts();
    ASSERT_TRUE(wait_shows(WALKTHROUGH_FILE_NAME, 30)) << texts();
    expect_rows({WALKTHROUGH_FILE_NAME});
    check_screen("02-usb-list", status_bar_temperatures());
    ASSERT_TRUE(ok(tap(image("217.png")))) << texts();
    ASSERT_TRUE(wait_shows(image("218.png"))) << texts();
}

void UiWalkthroughTest::open_fixture_preview()
{
    ASSERT_TRUE(ok(tap(WALKTHROUGH_FILE_NAME))) << texts();
    // The file's own thumbnail, its temperatures, time and filament.
    ASSERT_TRUE(wait_until([] { return shows("S:/user/thumbnail.png") && shows("Nozzle Temp"); }, 10, 50)) << texts();
    for (const char* value : {" 50°C |", " 35°C |", " 1m 4s |", " PLA |"})
        EXPECT_TRUE(shows(value)) << value << "\n" << texts();
    check_screen("03-preview", status_bar_temperatures());
}

void UiWalkthroughTest::print_fixture()
{
    ASSERT_TRUE(ok(ask("ui tap 136 380")));
    ASSERT_TRUE(wait_screen("printing", 60)) << ask("status") << "\n" << texts();
    ASSERT_TRUE(wait_field("print.state", "1")) << ask("status");
    EXPECT_EQ(ask("files history"), WALKTHROUGH_LOCAL_FILE);
    check_screen("04-printing", with_status_bar(PRINTING_LIVE));

    // The simulated heaters reach the file's targets (bed 35, nozzle 50),
    // and the page's pairs say so.
    ASSERT_TRUE(wait_until([] { return slot_value(17) >= 34.0 && slot_value(15) >= 49.0; }, 120, 100))
        << ask("ui slot 17") << " " << ask("ui slot 15");
    EXPECT_TRUE(wait_until(
        [] {
            const std::string bed = text_in(50, 130, 261), nozzle = text_in(176, 256, 261);
            return std::regex_match(bed, std::regex(R"(3[4-9]/35)")) &&
                   std::regex_match(nozzle, std::regex(R"((49|5\d)/50)"));
        },
        30, 50))
        << texts();
    // The progress rises and the time counts while the file's moves run.
    const double progress = std::atof(text_in(63, 64, 215).c_str());
    const std::string time = text_in(162, 163, 215);
    EXPECT_TRUE(wait_until([&] { return std::atof(text_in(63, 64, 215).c_str()) > progress; }, 60, 50)) << texts();
    EXPECT_TRUE(wait_until([&] { return text_in(162, 163, 215) != time; }, 60, 50)) << texts();
    EXPECT_TRUE(std::regex_match(text_in(63, 64, 215), std::regex(R"(\d+\.\d\d%)"))) << texts();
    EXPECT_TRUE(std::regex_match(text_in(162, 163, 215), std::regex(R"(\d+h\d+m\d+s)"))) << texts();
}

void UiWalkthroughTest::pause_resume_to_complete()
{
    // Pause through its confirm box.
    ASSERT_TRUE(ok(tap(image("62.png")))) << texts();
    ASSERT_TRUE(wait_shows("Pause Printing")) << texts();
    check_screen("05-pause-confirm", with_status_bar(PRINTING_LIVE));
    ASSERT_TRUE(ok(tap("Pause"))) << texts();
    // The wait box goes when the host reports the pause done.
    ASSERT_TRUE(wait_field("print.state", "2")) << ask("status");
    ASSERT_TRUE(wait_shows(image("59.png"))) << texts();
    ASSERT_TRUE(wait_gone("Paused, waiting", 30)) << texts();
    // No file line runs while paused: the file position and the steppers
    // stand still over a good number of the interface's passes.
    const std::string position = ask("ui slot 8");
    const std::string steps = all_steps();
    const long long passes = std::atoll(field("ui.passes").c_str());
    ASSERT_TRUE(wait_until([&] { return std::atoll(field("ui.passes").c_str()) >= passes + 20; }, 30, 20));
    EXPECT_EQ(ask("ui slot 8"), position);
    EXPECT_EQ(all_steps(), steps);
    EXPECT_EQ(field("print.state"), "2");
    check_screen("05-paused", with_status_bar(PRINTING_LIVE));

    // Resume: the print goes on to its end.
    ASSERT_TRUE(ok(tap(image("59.png")))) << texts();
    ASSERT_TRUE(wait_field("print.state", "1")) << ask("status");
    // The complete box: its title, the file's name, the done picture and the time.
    ASSERT_TRUE(wait_until([] { return shows(image("84.png")); }, 240, 100)) << ask("status") << "\n" << texts();
    EXPECT_EQ(field("print.state"), "3");
    EXPECT_TRUE(shows(" Print Complete |")) << texts();
    EXPECT_TRUE(shows("text 28 174 216 22 " + WALKTHROUGH_FILE_NAME + " |")) << texts();
    EXPECT_TRUE(std::regex_match(text_in(0, 272, 228), std::regex(R"(\d+h\d+m\d+s)"))) << texts();
    std::vector<reference_image::LiveArea> live = with_status_bar(PRINTING_LIVE);
    live.push_back({28, 226, 216, 26, "print time in the box"});
    check_screen("05-complete", live);
    ASSERT_TRUE(ok(tap("Cancel"))) << texts();
    ASSERT_TRUE(wait_until([] { return screen_is("main") && !shows(image("84.png")); }, 10, 50)) << texts();
    ASSERT_TRUE(wait_shows(image("72.png"))) << texts();
    check_screen("05-home", status_bar_temperatures());

    // As after the same file printed without a pause: every stepper where
    // the file's last commanded position puts it.
    EXPECT_EQ(run("M400"), std::vector<std::string>{"ok"});
    CommandedMotion motion;
    motion.run(root.read_file(WALKTHROUGH_LOCAL_FILE));
    expect_steppers_where_the_file_ends(
        motion, [](const std::string& stepper) { return parse_steps_answer(ask("poke steps " + stepper)); });
}
