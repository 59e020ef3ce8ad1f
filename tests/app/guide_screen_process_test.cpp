// The operation guide and the factory self-test wizard on the running
// printer and the firmware simulator, driven through the operator channel as
// a person at the touch screen would. Each case leaves a screenshot of the
// pages it went through in guide-screens/ beside the test program.
#include "tests/app/print_machine_fixture.h"
#include "tests/app/touch_screen_driver.h"

#include "tests/support/wait_for_text.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

using namespace touch_screen;

constexpr const char* PASS = "S:/app/resources/images/241.png";
constexpr const char* FAIL = "S:/app/resources/images/242.png";

struct GuideScreenProcessTest : PrintMachineFixture<::testing::Test> {
    GuideScreenProcessTest() { lay_out_pictures(root); }

    static std::string screen() { return field("screen"); }
    // The picture drawn at (x, y), or "" for none.
    static std::string image_at(int x, int y) { return words_at("image", x, y); }
    static long long extruder_steps()
    {
        long long count = 0;
        return std::sscanf(ask("poke steps extruder").c_str(), "%lld", &count) == 1 ? count : -1LL;
    }
    static void screenshot(const std::string& name) { keep_screenshot("guide-screens", name); }
    std::string log() { return root.read_file("/mnt/UDISK/log"); }
};

// How many times "ui texts" reports a picture.
int pictures(const std::string& name) { return occurrences(texts(), name); }

// The guide from its start page as a new user walks it: the simulator homes
// for the self-test, levels the bed, heats the nozzle for loading, and the
// vibration page starts its measurement after its notice.
TEST_F(GuideScreenProcessTest, WholeGuideFromItsStartPage)
{
    start_machine();
    ASSERT_EQ(ask("ui show guide_start").rfind("ok", 0), 0u);
    ASSERT_TRUE(wait_until([] { return ask("status").find("screen=guide_start") != std::string::npos; }, 10, 50));
    screenshot("1-start");
    ASSERT_EQ(tap_text("YES").rfind("ok", 0), 0u);
    ASSERT_TRUE(wait_screen("guide_udisk")) << ask("status");
    screenshot("2-insert-udisk");
    ASSERT_EQ(tap_text("Next").rfind("ok", 0), 0u);
    ASSERT_TRUE(wait_screen("guide_selftest")) << ask("status");
    ASSERT_TRUE(wait_until([] { return pictures("common_complete.png") == 3; }, 120, 100)) << texts();
    EXPECT_EQ(field("toolhead.homed_axes"), "x,y,z,");
    screenshot("3-self-test");
    ASSERT_EQ(tap_text("Finish").rfind("ok", 0), 0u);
    ASSERT_TRUE(wait_screen("guide_level")) << ask("status");
    ASSERT_TRUE(wait_until([] { return pictures("common_afoot.png") == 1; }, 60, 100)) << texts();
    screenshot("4-auto-level");
    ASSERT_TRUE(wait_until([] { return pictures("common_complete.png") == 3; }, 400, 500)) << texts() << log();
    ASSERT_EQ(tap_text("Finish").rfind("ok", 0), 0u);
    ASSERT_TRUE(wait_screen("guide_filament")) << ask("status");
    ASSERT_TRUE(wait_until([] { return status_number("extruder.target") == 215; }, 20, 50)) << ask("status");
    ASSERT_TRUE(wait_until([] { return status_number("extruder.temperature") >= 213; }, 180, 200)) << ask("status");
    screenshot("5-load-filament");
    ASSERT_EQ(tap_text("Skip").rfind("ok", 0), 0u);
    ASSERT_TRUE(wait_screen("guide_shaper")) << ask("status");
    ASSERT_TRUE(wait_until([] { return texts().find("Confirm") != std::string::npos; }, 10, 50)) << texts();
    screenshot("6-vibration-notice");
    ASSERT_EQ(tap_text("Confirm").rfind("ok", 0), 0u);
    ASSERT_TRUE(wait_until([this] { return log().find("SHAPER_CALIBRATE_SCRIPT") != std::string::npos; }, 20, 100))
        << log();
    screenshot("7-vibration");
}

// Each Extrude tap on the guide's load-filament page pushes 40 mm, even when
// an earlier print left the host in absolute extrusion.
TEST_F(GuideScreenProcessTest, ExtrudePushesFortyMillimetresAfterAbsoluteMode)
{
    start_machine();
    ASSERT_EQ(ask("gcode M82"), "ok");  // as a print's end leaves it
    ASSERT_EQ(ask("ui show guide_filament").rfind("ok", 0), 0u);
    ASSERT_TRUE(wait_until([] { return status_number("extruder.target") == 215; }, 20, 50)) << ask("status");
    screenshot("load-filament-heating");
    ASSERT_TRUE(wait_until([] { return status_number("extruder.temperature") >= 213; }, 180, 200)) << ask("status");
    long long before = extruder_steps();
    ASSERT_GE(before, 0);
    for (int tap = 1; tap <= 2; ++tap) {
        SCOPED_TRACE(tap);
        ASSERT_TRUE(wait_until([] { return tap_text("Extrude").rfind("ok", 0) == 0; }, 20, 100));
        const long long expected = before + static_cast<long long>(tap * 40 * EXTRUDER_STEPS_PER_MM);
        ASSERT_TRUE(wait_until([&] { return extruder_steps() == expected; }, 60, 100))
            << extruder_steps() << " of " << expected << "\n" << ask("status");
    }
    screenshot("load-filament-extruded");
    ASSERT_EQ(tap_text("Next").rfind("ok", 0), 0u);
    ASSERT_TRUE(wait_screen("guide_shaper")) << ask("status");
    ASSERT_TRUE(wait_until([] { return status_number("extruder.target") == 0; }, 10, 50)) << ask("status");
    screenshot("guide-vibration-notice");
}

// YES on the test-print page prints the test model of the internal store.
TEST_F(GuideScreenProcessTest, TestPrintPrintsTheTestModel)
{
    start_machine();
    ASSERT_TRUE(std::filesystem::exists(root.path("/mnt/UDISK/test model/Shark Beer Bottle Opener-12m.gcode")));
    ASSERT_EQ(ask("ui show guide_test_print").rfind("ok", 0), 0u);
    ASSERT_TRUE(wait_screen("guide_test_print"));
    screenshot("test-print");
    ASSERT_EQ(ask("filament present"), "ok");
    const std::string tapped = tap_text("YES");
    ASSERT_EQ(tapped.rfind("ok", 0), 0u) << tapped;
    ASSERT_TRUE(wait_screen("printing", 30)) << ask("status") << texts();
    ASSERT_TRUE(wait_until([] { return status_number("print.state") == 1; }, 60, 100)) << ask("status");
    // The log's writer task puts the line in the file after the state changed.
    EXPECT_TRUE(wait_for_file_text(
        root, PRINTER_LOG,
        "SDCARD_PRINT_FILE FILENAME=\"/mnt/UDISK/test model/Shark Beer Bottle Opener-12m.gcode\""))
        << log();
}

// "M8822" opens the wizard: step 1 heats and homes, step 2 runs the fan and
// its sensor mark follows the simulated sensor, and a nozzle sensor fault in
// step 3 marks row 1 with the heaters switched off.
TEST_F(GuideScreenProcessTest, SelfTestWizardFromM8822)
{
    start_machine();
    ASSERT_EQ(ask("gcode M8822"), "ok");
    ASSERT_TRUE(wait_until([] { return screen() == "selftest_step1" || screen() == "selftest_step2"; }, 10, 20))
        << ask("status");
    ASSERT_TRUE(wait_until([] { return screen() == "selftest_step2"; }, 120, 100)) << ask("status");
    EXPECT_EQ(field("toolhead.homed_axes"), "x,y,z,");
    EXPECT_EQ(status_number("extruder.target"), 175);
    EXPECT_EQ(status_number("heater_bed.target"), 40);
    ASSERT_TRUE(wait_until([] { return status_number("fan.speed") == 1; }, 10, 50)) << ask("status");
    for (const char* sensor : {"absent", "present", "absent"}) {
        SCOPED_TRACE(sensor);
        ASSERT_EQ(ask(std::string("filament ") + sensor), "ok");
        const std::string mark = std::string(sensor) == "absent" ? FAIL : PASS;
        ASSERT_TRUE(wait_until([&] { return image_at(228, 164) == mark; }, 10, 50)) << texts();
    }
    screenshot("selftest-step2");
    ASSERT_EQ(tap_text("是").rfind("ok", 0), 0u);
    ASSERT_TRUE(wait_screen("selftest_step3")) << ask("status");
    ASSERT_EQ(ask("poke open-sensor extruder"), "ok");
    ASSERT_TRUE(wait_until([] { return image_at(244, 89) == FAIL; }, 30, 50)) << texts();
    ASSERT_TRUE(wait_until(
        [] { return status_number("extruder.target") == 0 && status_number("heater_bed.target") == 0; }, 10, 50))
        << ask("status");
    // Switched off by the wizard itself, on the highest-priority queue.
    EXPECT_TRUE(wait_until([this] { return log().find("heater fault 3: heaters switched off") != std::string::npos; },
                           10, 50));
    screenshot("selftest-step3-nozzle-fault");
}

} // namespace

namespace {

// Step 3 on a good machine: both heaters arrive, the resonance script runs
// for both axes, and the extruder turns after the Y axis.
TEST_F(GuideScreenProcessTest, SelfTestStepThreePassesHeatingAndResonance)
{
    start_machine();
    ASSERT_EQ(ask("gcode M8822"), "ok");
    ASSERT_TRUE(wait_until([] { return screen() == "selftest_step2"; }, 120, 100)) << ask("status");
    ASSERT_EQ(tap_text("是").rfind("ok", 0), 0u);
    ASSERT_TRUE(wait_screen("selftest_step3")) << ask("status");
    ASSERT_TRUE(wait_until([] { return image_at(244, 89) == PASS && image_at(244, 132) == PASS; }, 180, 200))
        << texts() << "\n" << ask("status");
    const long long before = extruder_steps();
    ASSERT_TRUE(wait_until([this] { return log().find("SHAPER_CALIBRATE_SCRIPT_ENGINEERING") != std::string::npos; },
                           10, 100));
    ASSERT_TRUE(wait_until([] { return image_at(244, 175) == PASS && image_at(244, 218) == PASS; }, 400, 500))
        << texts() << "\n" << log();
    ASSERT_TRUE(wait_until([&] { return extruder_steps() > before + 10 * EXTRUDER_STEPS_PER_MM; }, 60, 200))
        << extruder_steps() << " from " << before;
    screenshot("selftest-step3-passed");
    ASSERT_EQ(tap_text("是").rfind("ok", 0), 0u);
    ASSERT_TRUE(wait_screen("main")) << ask("status");
    ASSERT_TRUE(wait_until(
        [] { return status_number("extruder.target") == 0 && status_number("heater_bed.target") == 0; }, 20, 50))
        << ask("status");
}

} // namespace
