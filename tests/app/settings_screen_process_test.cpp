// The Settings tab and the calibration pages on the running printer and the
// firmware simulator, driven as a person drives them: scripted taps through
// the touch panel and lines through the operator channel. Each case leaves a
// screenshot of what the user saw in settings-screens/ beside the test
// program.
#include "tests/app/print_machine_fixture.h"

#include "platform/device_path.h"
#include "platform/log_export_key.h"
#include "sim/devices/framebuffer_stand_in.h"
#include "sim/operator/operator_channel.h"
#include "sim/pictures/picture_table.h"
#include "tests/support/reference_image.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr const char* IMAGES = "S:/app/resources/images/";

struct SettingsScreenProcessTest : PrintMachineFixture<::testing::Test> {
    // The interface's pictures, as ./run.sh lays them out.
    SettingsScreenProcessTest()
    {
        size_t count = 0;
        const sim_pictures::PictureSpec* table = sim_pictures::picture_table(&count);
        std::filesystem::create_directories(root.path("/app/resources/images"));
        for (size_t i = 0; i < count; ++i)
            EXPECT_TRUE(sim_pictures::write_picture(table[i],
                                                    root.path(std::string("/app/resources/images/") + table[i].name)))
                << table[i].name;
    }

    static std::string ask(const std::string& words, int timeout_ms = 5000)
    {
        return operator_request(words, timeout_ms);
    }
    static bool ok(const std::string& answer) { return answer.rfind("ok", 0) == 0; }
    static std::string texts() { return ask("ui texts"); }
    static bool shows(const std::string& what) { return texts().find(what) != std::string::npos; }
    static std::string status() { return ask("status"); }
    static std::string field(const std::string& key)
    {
        std::istringstream words(status());
        for (std::string word; words >> word;)
            if (word.rfind(key + "=", 0) == 0)
                return word.substr(key.size() + 1);
        return "";
    }
    static int count(const std::string& all, const std::string& what)
    {
        int n = 0;
        for (size_t at = all.find(what); at != std::string::npos; at = all.find(what, at + 1))
            ++n;
        return n;
    }

    // A tap at the centre of the picture the screen shows.
    static std::string tap_image(const std::string& picture)
    {
        const std::string all = texts();
        size_t at = all.find(picture);
        if (at == std::string::npos)
            return "error no picture " + picture;
        size_t entry = all.rfind("image ", at);
        int x = 0, y = 0, w = 0, h = 0;
        if (std::sscanf(all.c_str() + entry, "image %d %d %d %d", &x, &y, &w, &h) != 4)
            return "error unreadable entry";
        return ask("ui tap " + std::to_string(x + w / 2) + " " + std::to_string(y + h / 2));
    }
    static void tap_text_when_shown(const std::string& text, double seconds = 10)
    {
        ASSERT_TRUE(wait_until([&] { return shows(text); }, seconds, 50)) << text << "\n" << texts();
        ASSERT_TRUE(ok(ask("ui tap-text " + text))) << text << "\n" << texts();
    }
    static void wait_screen(const std::string& name, double seconds = 10)
    {
        ASSERT_TRUE(wait_until([&] { return field("screen") == name; }, seconds, 50)) << name << "\n" << status();
    }

    static void show_settings()
    {
        ASSERT_TRUE(ok(tap_image(std::string(IMAGES) + "25.png"))) << texts();
        ASSERT_TRUE(wait_until([] { return shows("Filament Detection"); }, 10, 50)) << texts();
    }
    static void show_control()
    {
        ASSERT_TRUE(ok(tap_image(std::string(IMAGES) + "23.png"))) << texts();
        ASSERT_TRUE(wait_until([] { return shows(std::string(IMAGES) + "tools_expand.png"); }, 10, 50)) << texts();
        ASSERT_TRUE(ok(tap_image(std::string(IMAGES) + "tools_expand.png"))) << texts();
        ASSERT_TRUE(wait_until([] { return shows("Module Calibration"); }, 10, 50)) << texts();
    }

    void screenshot(const std::string& name)
    {
        std::filesystem::create_directories("settings-screens");
        const std::string shot = "settings-screens/" + name + ".png";
        ASSERT_TRUE(sim_framebuffer_save_png(device_path("/dev/fb0"), shot));
        std::vector<uint32_t> pixels;
        int width = 0, height = 0;
        ASSERT_TRUE(reference_image::read_png(shot, &pixels, &width, &height));
        EXPECT_EQ(width, 272);
        EXPECT_EQ(height, 480);
    }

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
    show_settings();
    tap_text_when_shown("Move");
    wait_screen("move");
    tap_text_when_shown("All Home");
    ASSERT_TRUE(wait_until([] { return field("toolhead.homed_axes") == "x,y,z,"; }, 120, 100)) << status();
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
    ASSERT_TRUE(ok(ask("ui tap-text Auto-Level"))) << texts();
    tap_text_when_shown("Confirm");
    wait_screen("autolevel");
    const std::string afoot = std::string(IMAGES) + "common_afoot.png";
    const std::string done = std::string(IMAGES) + "common_complete.png";
    // Each step in progress in its turn, the ones before it done.
    for (int step = 0; step < 3; ++step) {
        ASSERT_TRUE(wait_until(
            [&] {
                const std::string all = texts();
                return count(all, done) == step && count(all, afoot) == 1;
            },
            900, 200))
            << "step " << step + 1 << "\n" << texts() << "\n" << status();
        screenshot("autolevel-step" + std::to_string(step + 1));
    }
    ASSERT_TRUE(wait_until([&] { return count(texts(), done) == 3; }, 900, 200)) << texts();
    screenshot("autolevel-finished");
    ASSERT_TRUE(ok(ask("ui tap-text Finish")));
    wait_screen("main");
}

// The module calibration with a probe that never triggers: the module's
// fault box over the main screen, and soft limits on and absolute
// coordinates again afterwards.
TEST_F(SettingsScreenProcessTest, ProbeThatNeverTriggersShowsTheModuleFaultAndRestoresLimits)
{
    start_machine("", {"--release-switch", "probe"});
    show_control();
    ASSERT_TRUE(ok(ask("ui tap-text Module Calibration"))) << texts();
    wait_screen("calibration");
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
    show_settings();
    tap_text_when_shown("More Settings");
    tap_text_when_shown("PID calibrate");
    wait_screen("pid");
    tap_text_when_shown("Calibrate Nozzle PID");
    tap_text_when_shown("Confirm");
    ASSERT_TRUE(wait_until([] { return shows("Calibrating PID, please wait."); }, 10, 50)) << texts();
    ASSERT_TRUE(wait_until([] { return shows("PID calibration completed"); }, 1200, 500))
        << texts() << "\n" << status();
    screenshot("pid-completed");
}

// The more-settings panel's last lines, below the fold: page down first.
void open_lower_more_settings()
{
    SettingsScreenProcessTest::show_settings();
    SettingsScreenProcessTest::tap_text_when_shown("More Settings");
    ASSERT_TRUE(wait_until([] { return SettingsScreenProcessTest::shows("Key Sound"); }, 10, 50));
    ASSERT_TRUE(SettingsScreenProcessTest::ok(
        SettingsScreenProcessTest::tap_image(std::string(IMAGES) + "36.png")));
    // The list scrolls with an animation: its last line is to be tapped once
    // it has come to rest above the tab bar.
    auto last_line_y = [] {
        const std::string all = SettingsScreenProcessTest::texts();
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
        << SettingsScreenProcessTest::texts();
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
    ASSERT_TRUE(wait_until([] { return shows("Exported logs to U-disk."); }, 30, 50)) << texts();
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
    ASSERT_TRUE(wait_until([] { return shows("System restoring"); }, 10, 50)) << texts();
    screenshot("system-restore");
}

}  // namespace
