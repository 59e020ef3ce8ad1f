// The Settings tab and the calibration pages on the running printer and the
// firmware simulator, driven as a person drives them: scripted taps through
// the touch panel and lines through the operator channel. Each case leaves a
// screenshot of what the user saw in settings-screens/ beside the test
// program.
#include "tests/app/print_machine_fixture.h"
#include "tests/app/touch_screen_driver.h"

#include "platform/log_export_key.h"
#include "tests/support/wait_for_text.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace touch_screen;

struct SettingsScreenProcessTest : PrintMachineFixture<::testing::Test> {
    SettingsScreenProcessTest() { lay_out_pictures(root); }

    static std::string status() { return ask("status"); }
    // A tap at the centre of the first picture of this file the screen shows.
    static std::string tap_image(const std::string& file) { return tap(image(file), false); }
    static void await_screen(const std::string& name, double seconds = 10)
    {
        ASSERT_TRUE(wait_screen(name, seconds)) << name << "\n" << status();
    }

    static void show_settings()
    {
        ASSERT_TRUE(ok(tap_image("25.png"))) << texts();
        ASSERT_TRUE(wait_shows("Filament Detection")) << texts();
    }
    static void show_control()
    {
        ASSERT_TRUE(ok(tap_image("23.png"))) << texts();
        ASSERT_TRUE(wait_shows(image("tools_expand.png"))) << texts();
        ASSERT_TRUE(ok(tap_image("tools_expand.png"))) << texts();
        ASSERT_TRUE(wait_shows("Module Calibration")) << texts();
    }

    static void screenshot(const std::string& name) { keep_screenshot("settings-screens", name); }

    std::string log() { return root.read_file("/mnt/UDISK/log"); }
    // Where the host logged running a UI line, from `from` on; npos if not.
    size_t ran(const std::string& line, size_t from = 0)
    {
        return log().find("manual control cmd : " + line + "\n", from);
    }
};

// Settings, Move, "All Home": the host runs the Settings tab's M82, the
// move page's G91 and G29.1 P0, then G28, in that order, and the simulator
// homes.
TEST_F(SettingsScreenProcessTest, MoveAllHomeRunsItsLinesInOrderAndHomes)
{
    start_machine();
    SettingsScreenProcessTest::show_settings();
    tap_text_when_shown("Move");
    await_screen("move");
    tap_text_when_shown("All Home");
    ASSERT_TRUE(wait_until([] { return field("toolhead.homed_axes") == "x,y,z,"; }, 120, 100)) << status();
    // The host logged G28 before it homed; the file has it once the log's
    // writer task has run, and the lines before it then too.
    ASSERT_TRUE(wait_for_file_text(root, PRINTER_LOG, "manual control cmd : G28\n")) << log();
    size_t m82 = ran("M82");
    ASSERT_NE(m82, std::string::npos) << log();
    size_t g91 = ran("G91", m82);
    ASSERT_NE(g91, std::string::npos) << log();
    size_t offset = ran("G29.1 P0", g91);
    ASSERT_NE(offset, std::string::npos) << log();
    EXPECT_NE(ran("G28", offset), std::string::npos) << log();
    screenshot("move-all-home");
}

// Auto-Level confirmed on the Control sub-tab: the markers follow the
// simulator's levelling, step by step, until Finish takes the user back.
TEST_F(SettingsScreenProcessTest, AutoLevelMarkersFollowTheLevellingToFinish)
{
    start_machine();
    show_control();
    ASSERT_TRUE(ok(tap_text("Auto-Level"))) << texts();
    tap_text_when_shown("Confirm");
    await_screen("autolevel");
    const std::string afoot = image("common_afoot.png");
    const std::string done = image("common_complete.png");
    // Each step in progress in its turn, the ones before it done.
    for (int step = 0; step < 3; ++step) {
        ASSERT_TRUE(wait_until(
            [&] {
                const std::string all = texts();
                return occurrences(all, done) == step && occurrences(all, afoot) == 1;
            },
            900, 200))
            << "step " << step + 1 << "\n" << texts() << "\n" << status();
        screenshot("autolevel-step" + std::to_string(step + 1));
    }
    ASSERT_TRUE(wait_until([&] { return occurrences(texts(), done) == 3; }, 900, 200)) << texts();
    screenshot("autolevel-finished");
    ASSERT_TRUE(ok(tap_text("Finish")));
    await_screen("main");
}

// The module calibration with a probe that never triggers: the module's
// fault box over the main screen, and soft limits on and absolute
// coordinates again afterwards.
TEST_F(SettingsScreenProcessTest, ProbeThatNeverTriggersShowsTheModuleFaultAndRestoresLimits)
{
    start_machine("", {"--release-switch", "probe"});
    show_control();
    ASSERT_TRUE(ok(tap_text("Module Calibration"))) << texts();
    await_screen("calibration");
    tap_text_when_shown("Position Calibration");
    ASSERT_TRUE(wait_until(
        [] { return shows("The module is abnormal. Please calibrate the position of the nozzle and module"); }, 300,
        100))
        << texts() << "\n" << status();
    EXPECT_EQ(field("screen"), "main");
    screenshot("module-probe-fault");
    // The page's lines ran after the probe sequence's own.
    ASSERT_TRUE(wait_until([this] { return ran("G90", ran("M211 S1", ran("M211 S0"))) != std::string::npos; }, 60,
                           100))
        << log();
    // Absolute coordinates: the head goes to X 10 Y 20 whatever it stood at.
    ASSERT_EQ(run("G0 X10 Y20 F6000").back(), "ok");
    auto position = [] {
        double x = 0, y = 0, z = 0, e = 0;
        std::sscanf(field("toolhead.position").c_str(), "%lf,%lf,%lf,%lf", &x, &y, &z, &e);
        return std::vector<double>{x, y, z};
    };
    ASSERT_TRUE(wait_until([&] { return position()[0] == 10 && position()[1] == 20; }, 30, 100)) << status();
    // Soft limits on: a move past X 0 stops at the limit.
    ASSERT_EQ(run("G0 X-50 F6000").back(), "ok");
    ASSERT_EQ(run("M400").back(), "ok");
    ASSERT_TRUE(wait_until([&] { return position()[0] == 0; }, 30, 100)) << status();
    screenshot("module-probe-fault-after");
}

// PID calibration of the simulated nozzle from the more-settings panel ends
// with its notice.
TEST_F(SettingsScreenProcessTest, PidCalibrationOfTheSimulatedNozzleCompletes)
{
    start_machine();
    SettingsScreenProcessTest::show_settings();
    tap_text_when_shown("More Settings");
    tap_text_when_shown("PID calibrate");
    await_screen("pid");
    tap_text_when_shown("Calibrate Nozzle PID");
    tap_text_when_shown("Confirm");
    ASSERT_TRUE(wait_shows("Calibrating PID, please wait.")) << texts();
    ASSERT_TRUE(wait_until([] { return shows("PID calibration completed"); }, 1200, 500))
        << texts() << "\n" << status();
    screenshot("pid-completed");
}

// The more-settings panel's last lines, below the fold: page down first.
void open_lower_more_settings()
{
    SettingsScreenProcessTest::show_settings();
    tap_text_when_shown("More Settings");
    ASSERT_TRUE(wait_shows("Key Sound"));
    ASSERT_TRUE(ok(SettingsScreenProcessTest::tap_image("36.png")));
    // The list scrolls with an animation: its last line is to be tapped once
    // it has come to rest above the tab bar.
    auto last_line_y = [] {
        const std::string all = texts();
        size_t at = all.find(" System Restore");
        if (at == std::string::npos)
            return -1;
        size_t entry = all.rfind("text ", at);
        int x = 0, y = 0;
        return std::sscanf(all.c_str() + entry, "text %d %d", &x, &y) == 2 ? y : -1;
    };
    int previous = -2;
    ASSERT_TRUE(wait_until(
        [&] {
            int now = last_line_y();
            bool resting = now > 0 && now < 400 && now == previous;
            previous = now;
            return resting;
        },
        10, 100))
        << texts();
}

// Log export to the simulated USB stick mounted at power-on: both logs
// decrypt with the OpenSSL command line, and the first holds the lines the
// screen sent.
TEST_F(SettingsScreenProcessTest, LogExportWritesLogsThatDecrypt)
{
    start_machine();
    open_lower_more_settings();
    tap_text_when_shown("Export logs to U-disk");
    tap_text_when_shown("Confirm");
    ASSERT_TRUE(wait_shows("Exported logs to U-disk.", 30)) << texts();
    screenshot("log-exported");
    std::string plain;
    for (const char* name : {"log_1", "log_2"}) {
        const std::string command = std::string("openssl enc -d -aes-256-cbc -K ") + LOG_EXPORT_DEFAULT_KEY +
                                    " -iv " + LOG_EXPORT_DEFAULT_IV + " -in '" +
                                    root.path(std::string("/mnt/exUDISK/") + name) + "' -out '" +
                                    root.path("/decrypted") + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        plain += root.read_file("/decrypted");
    }
    EXPECT_NE(plain.find("manual control cmd : M82"), std::string::npos);
}

// System restore confirmed: the user files gone, the protected
// configuration kept, fw_setenv and the reboot recorded by the command
// runner (not run).
TEST_F(SettingsScreenProcessTest, SystemRestoreRemovesUserFilesAndRecordsTheReboot)
{
    start_machine();
    root.write_file("/user/history.txt", "/mnt/UDISK/small_part.gcode\n");
    root.write_file("/user/wlan_entry", "saved networks\n");
    const std::string protected_config = root.read_file("/user/unmodifiable_pelk.cfg");
    open_lower_more_settings();
    tap_text_when_shown("System Restore");
    // The confirm's question first: "Restore" alone stands in "System
    // Restore" before the box is up.
    ASSERT_TRUE(wait_shows("Are you sure you want to continue?")) << texts();
    tap_text_when_shown("Restore");
    ASSERT_TRUE(wait_until(
        [this] {
            const std::string recorded = root.read_file("/var/log/recorded-commands.log");
            return recorded.find("fw_setenv parts_clean UDISK\n") != std::string::npos &&
                   recorded.find("reboot\n") != std::string::npos;
        },
        30, 50))
        << root.read_file("/var/log/recorded-commands.log");
    const std::string recorded = root.read_file("/var/log/recorded-commands.log");
    EXPECT_LT(recorded.find("fw_setenv parts_clean UDISK\n"), recorded.find("reboot\n"));
    for (const char* file : {"/user/printer_pelk.cfg", "/user/history.txt", "/user/wlan_entry"})
        EXPECT_FALSE(std::filesystem::exists(root.path(file))) << file;
    EXPECT_EQ(root.read_file("/user/unmodifiable_pelk.cfg"), protected_config);
    EXPECT_FALSE(protected_config.empty());
    ASSERT_TRUE(wait_shows("System restoring")) << texts();
    screenshot("system-restore");
}

}  // namespace
