// The Tools tab and the fault feedback of the screen on the running printer
// and the firmware simulator, driven as a person drives them: scripted taps
// through the touch panel and lines through the operator channel. Each case
// leaves a screenshot of what the user saw in tools-screens/ beside the test
// program.
#include "tests/app/print_machine_fixture.h"
#include "tests/app/touch_screen_driver.h"

#include "tests/support/wait_for_text.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using namespace touch_screen;

constexpr const char* PRINT_FILE = "/mnt/UDISK/small_part.gcode";
constexpr const char* HINT = "Warning: Troubleshooting in switch-off state";

struct ToolsScreenProcessTest : PrintMachineFixture<::testing::Test> {
    // The interface's pictures, as ./run.sh lays them out, so the screenshots
    // show what a user sees.
    ToolsScreenProcessTest() { lay_out_pictures(root); }

    // The label whose place starts at (x, y).
    static std::string text_at(int x, int y) { return words_at("text", x, y); }

    // The Tools tab, chosen on the main screen's bar.
    static void show_tools()
    {
        ASSERT_EQ(tap(image("23.png"), false).rfind("ok", 0), 0u) << texts();
        ASSERT_TRUE(wait_shows(image("22.png"))) << texts();
    }

    static void screenshot(const std::string& name) { keep_screenshot("tools-screens", name); }

    std::string log() { return root.read_file("/mnt/UDISK/log"); }
    std::string recorded() { return root.read_file("/var/log/recorded-commands.log"); }

    // The homing failure's feedback, whatever screen was shown: the main
    // screen with the Y axis's explanation and its hint, and nothing left
    // in the UI queue.
    void expect_y_homing_box()
    {
        ASSERT_TRUE(wait_shows("Y-axis zeroing failed,", 90))
            << texts();
        EXPECT_TRUE(shows(HINT));
        std::string status = ask("status");
        EXPECT_NE(status.find("screen=main"), std::string::npos) << status;
        EXPECT_NE(status.find("ui_queue=0"), std::string::npos) << status;
    }
};

// PLA on the preheat page: both simulated heaters reach their targets and
// the status bar shows them.
TEST_F(ToolsScreenProcessTest, PlaPresetHeatsBothHeatersAndTheStatusBarShowsThem)
{
    start_machine();
    show_tools();
    ASSERT_EQ(tap_text("PLA").rfind("ok", 0), 0u) << texts();
    ASSERT_TRUE(wait_until(
        [] { return status_number("extruder.target") == 210 && status_number("heater_bed.target") == 60; }, 10, 20))
        << ask("status");
    ASSERT_TRUE(wait_until(
        [] { return status_number("extruder.temperature") >= 209 && status_number("heater_bed.temperature") >= 59; },
        120, 200))
        << ask("status");
    // The bar tells a change of two degrees: within two of the heaters.
    auto near = [](const std::string& shown, int target, double now) {
        int current = 0, shown_target = 0;
        return std::sscanf(shown.c_str(), "%d/%d", &current, &shown_target) == 2 && shown_target == target &&
               current >= now - 2.5 && current <= now + 2.5;
    };
    ASSERT_TRUE(wait_until(
        [&] {
            return near(text_at(23, 2), 60, status_number("heater_bed.temperature")) &&
                   near(text_at(120, 2), 210, status_number("extruder.temperature"));
        },
        10, 50))
        << text_at(23, 2) << " " << text_at(120, 2) << "\n" << ask("status");
    screenshot("preheat-pla");
}

// On the Filament sub-tab with a hot nozzle, Extrude moves the simulated
// extruder by the chosen length, twice in a row (the sub-tab's M83 makes
// each line relative).
TEST_F(ToolsScreenProcessTest, ExtrudeTwiceMovesTheExtruderTwice)
{
    start_machine();
    show_tools();
    ASSERT_EQ(tap(image("tools_nozzle.png"), false).rfind("ok", 0), 0u) << texts();
    ASSERT_TRUE(wait_shows("Extrusion Temp")) << texts();
    ASSERT_EQ(tap_text("50mm").rfind("ok", 0), 0u);
    ASSERT_EQ(tap_text("PLA").rfind("ok", 0), 0u);
    ASSERT_TRUE(wait_until([] { return status_number("extruder.temperature") >= 208; }, 120, 200)) << ask("status");
    auto steps = [] {
        std::string answer = ask("poke steps extruder");
        long long count = 0;
        return std::sscanf(answer.c_str(), "%lld", &count) == 1 ? count : -1LL;
    };
    long long before = steps();
    ASSERT_GE(before, 0);
    for (int press = 1; press <= 2; ++press) {
        SCOPED_TRACE(press);
        ASSERT_EQ(tap_text("Extrude").rfind("ok", 0), 0u);
        const long long expected = before + static_cast<long long>(press * 50 * EXTRUDER_STEPS_PER_MM);
        ASSERT_TRUE(wait_until([&] { return steps() == expected; }, 60, 100))
            << steps() << " of " << expected << "\n" << ask("status");
    }
    // Both presses' lines, in the file once the log's writer task has run.
    auto second_press_logged = [this] {
        const std::string text = log();
        const size_t first = text.find("manual control cmd : G1 E50 I0 F300.00");
        return first != std::string::npos &&
               text.find("manual control cmd : G1 E50 I0 F300.00", first + 1) != std::string::npos;
    };
    ASSERT_TRUE(wait_until(second_press_logged, 10, 20)) << log();
    std::string log_text = log();
    size_t m83 = log_text.find("manual control cmd : M83");
    size_t first = log_text.find("manual control cmd : G1 E50 I0 F300.00");
    ASSERT_NE(m83, std::string::npos);
    ASSERT_NE(first, std::string::npos);
    EXPECT_LT(m83, first);
    EXPECT_NE(log_text.find("manual control cmd : G1 E50 I0 F300.00", first + 1), std::string::npos);
    screenshot("filament-extrude");
}

// "G28" with a Y endstop that never triggers, while the Tools tab is shown.
TEST_F(ToolsScreenProcessTest, HomingFailureOnTheToolsTabExplainsTheYAxis)
{
    start_machine("", {"--release-switch", "stepper_y"});
    show_tools();
    ASSERT_EQ(ask("gcode G28"), "ok");
    expect_y_homing_box();
    EXPECT_TRUE(wait_until([this] { return log().find("homing of Y failed") != std::string::npos; }, 20, 50));
    // The motion was aborted: the tool head takes a new line at once.
    EXPECT_EQ(run("M114").back(), "ok");
    screenshot("homing-failed-y");
}

// The same during a print started from the screen: the print is stopped on
// the highest-priority queue before the box is posted.
TEST_F(ToolsScreenProcessTest, HomingFailureDuringAPrintStopsThePrintFirst)
{
    start_machine("", {"--release-switch", "stepper_y"});
    ASSERT_EQ(ask("files print " + std::string(PRINT_FILE), 10000), "ok");
    expect_y_homing_box();
    // Queued before the box was posted (the box's log line comes after it),
    // and run by the host: the print ends.
    // The log is written behind the screen: wait for the lines to land.
    ASSERT_TRUE(wait_until(
        [this] {
            std::string text = log();
            return text.find("homing of Y failed") != std::string::npos &&
                   text.find("highest priority cmd : STOP_PRINT") != std::string::npos;
        },
        20, 50))
        << log();
    std::string log_text = log();
    size_t queued = log_text.find("urgent line: STOP_PRINT");
    ASSERT_NE(queued, std::string::npos) << log_text;
    EXPECT_LT(queued, log_text.find("homing of Y failed"));
    ASSERT_TRUE(wait_until([] { return status_number("print.state") != 1; }, 30, 100)) << ask("status");
    // The box stays until the user confirms it, the print's end whatever.
    EXPECT_TRUE(shows("Y-axis zeroing failed,")) << texts() << "\n" << log();
    screenshot("homing-failed-printing");
}

// A nozzle sensor fault during a print: the print and the printer stopped on
// the highest-priority queue, the heater box with the nozzle's sensor text,
// and its button's reboot recorded by the command runner, not run.
TEST_F(ToolsScreenProcessTest, NozzleSensorFaultDuringAPrintStopsAndOffersAReboot)
{
    start_machine();
    ASSERT_EQ(ask("files print " + std::string(PRINT_FILE), 10000), "ok");
    ASSERT_TRUE(wait_until([] { return status_number("print.state") == 1; }, 60, 100)) << ask("status");
    ASSERT_EQ(ask("poke open-sensor extruder"), "ok");
    ASSERT_TRUE(wait_shows("Nozzle NTC abnormal", 30))
        << texts() << "\n" << ask("status");
    EXPECT_TRUE(shows(HINT));
    // Both on the highest-priority queue, the print's stop first, before the
    // box (its log line follows them); the host itself is shut down by then.
    ASSERT_TRUE(wait_until(
        [this] { return log().find("heater fault 3: printer stopped") != std::string::npos; }, 20, 50))
        << log();
    std::string log_text = log();
    size_t stop = log_text.find("urgent line: STOP_PRINT");
    size_t m112 = log_text.find("urgent line: M112");
    ASSERT_NE(stop, std::string::npos) << log_text;
    ASSERT_NE(m112, std::string::npos) << log_text;
    EXPECT_LT(stop, m112);
    EXPECT_LT(m112, log_text.find("heater fault 3: printer stopped"));
    EXPECT_TRUE(wait_until([] { return ask("status").find("shutdown=1") != std::string::npos; }, 20, 100))
        << ask("status") << "\n" << log();
    EXPECT_NE(ask("status").find("screen=main"), std::string::npos);
    screenshot("nozzle-sensor-fault");
    EXPECT_EQ(recorded().find("reboot"), std::string::npos);
    ASSERT_EQ(tap_text("Confirm and restart").rfind("ok", 0), 0u) << texts();
    ASSERT_TRUE(wait_until([this] { return recorded().find("reboot\n") != std::string::npos; }, 10, 50))
        << recorded();
    // Recorded, not run: the printer still answers.
    EXPECT_NE(ask("status").find("shutdown=1"), std::string::npos);
}

} // namespace
