// The Settings tab and the calibration pages on the running printer and the
// firmware simulator, driven as a person drives them: scripted taps through
// the touch panel and lines through the operator channel. Each case leaves a
// screenshot of what the user saw in settings-screens/ beside the test
// program.
#include "tests/app/print_machine_fixture.h"

#include "platform/device_path.h"
#include "sim/devices/framebuffer_stand_in.h"
#include "sim/operator/operator_channel.h"
#include "sim/pictures/picture_table.h"
#include "tests/support/reference_image.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <cstdio>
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

}  // namespace
