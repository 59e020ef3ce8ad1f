// The first boot of the printer program on a fresh device root, walked
// through by touches through the operator channel with a screenshot of each
// page, then a restart that goes straight to the main screen; and Wi-Fi
// provisioning (M8821) while the main screen and while the printing page is
// shown.
#include "tests/app/print_machine_fixture.h"
#include "tests/app/touch_screen_driver.h"
#include "tests/support/mcu_sim.h"
#include "tests/support/reference_image.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

// Eight digits: the shortest passphrase WPA2 allows, and one that type_digits can enter. Both
// tests also search the log for this text.
constexpr const char* FIRST_BOOT_PASSWORD = "12345678";

// The helpers return bool rather than asserting, so each test step can wrap them in ASSERT_TRUE
// and stop at the first page that fails to appear.
class FirstBootProcessTest : public PrintMachineFixture<::testing::Test> {
protected:
    // Sends the request again on each poll until the reply contains the part, so it suits queries
    // only, not requests that change something.
    static bool wait_for(const std::string& request, const std::string& part, double seconds = 30)
    {
        return wait_until([&] { return operator_request(request, 2000).find(part) != std::string::npos; }, seconds,
                          50);
    }
    static bool on_screen(const std::string& name) { return touch_screen::wait_screen(name, 30); }
    // Each page as the user sees it, kept with the test's files.
    void screenshot(const std::string& page)
    {
        // The walk-through test reads the cloud page's picture back under this same name, so the
        // prefix and its path must change together.
        const std::string path = ::testing::TempDir() + "first_boot_" + page + ".png";
        EXPECT_TRUE(touch_screen::save_screenshot(path)) << path;
    }
    static bool tap_text(const std::string& text) { return touch_screen::ok(touch_screen::tap_text(text)); }
    // Taps the centre of the first shown picture of this file.
    static bool tap_image(const std::string& file)
    {
        return touch_screen::ok(touch_screen::tap(touch_screen::image(file), false));
    }
    // Digits on the keyboard in its digits mode (keys "1".."9", "0").
    static bool type_digits(const std::string& digits)
    {
        for (char c : digits) {
            // The pictures run from 159 for '1' to 167 for '9', and '0' comes last as 168, so
            // "123" taps 159.png, 160.png and 161.png. A character that isn't a digit would give
            // the number of some other picture.
            int picture = c == '0' ? 168 : 158 + (c - '0');
            if (!tap_image(std::to_string(picture) + ".png"))
                return false;
        }
        return true;
    }
    // The print machine as start_machine lays it out, but on its first boot.
    void start_first_boot()
    {
        // All files must be in place before the two processes start. A failed ASSERT here leaves
        // only this helper; the calling test runs on to its own next check.
        ASSERT_TRUE(sim_lay_out_store(PRINTER_RESOURCES));
        ASSERT_TRUE(sim_lay_out_devices());
        ASSERT_TRUE(sim_lay_out_print_machine(SIM_RUN_FOLDER));
        // The cloud stand-in holds a registration in every slot.
        std::string registration(3 * 4 * 128, '\0');
        // The file is 3 * 4 * 128 = 1536 bytes, grouped by field and then by slot, with unused
        // bytes left zero. Field 1 of slot 2 starts at (1 * 4 + 2) * 128 = 768 and holds
        // "b-registered-2".
        for (int slot = 0; slot < 4; ++slot)
            for (int field = 0; field < 3; ++field) {
                std::string text = std::string("abc").substr(field, 1) + "-registered-" + std::to_string(slot);
                registration.replace(static_cast<size_t>((field * 4 + slot) * 128), text.size(), text);
            }
        root.write_file("/user/bx_mqtt_connect_info", registration);
        std::string config = root.read_file("/user/printer_pelk.cfg");
        size_t at = config.find("\nboot: 1\n");
        // Without this check, a config lacking the line would make replace throw, since npos lies
        // past the end of the string.
        ASSERT_NE(at, std::string::npos);
        config.replace(at, 9, "\nboot: 0");
        root.write_file("/user/printer_pelk.cfg", config);
        // The simulator has to be up first, because the printer's start is only accepted once its
        // status reports mcu=ready.
        mcu = std::make_unique<SimProcess>(MCU_SIM_PATH, std::vector<std::string>{"--root", root.host_path(),
                                                                                  "--step-grace", TEST_STEP_GRACE});
        ASSERT_TRUE(mcu->ready()) << mcu->output();
        printer = std::make_unique<SimProcess>(PRINTER_EXECUTABLE, printer_options, "586 fdm start");
        ASSERT_TRUE(wait_for("status", "mcu=ready", 120)) << printer->output();
    }
    // Puts one access point in reach, then the gateway, and adds the wireless interface last. The
    // tests look for the name homenet given here.
    void add_network()
    {
        ASSERT_EQ(operator_request("wifi ap homenet aa:bb:cc:00:00:01 2437 -55 [WPA2-PSK-CCMP][ESS] " +
                                   std::string(FIRST_BOOT_PASSWORD)),
                  "ok");
        ASSERT_EQ(operator_request("wifi gateway 192.168.4.1 on"), "ok");
        ASSERT_EQ(operator_request("wifi interface add"), "ok");
    }
};

TEST_F(FirstBootProcessTest, WalksThroughTheFirstBootOnceAndNotAfterARestart)
{
    start_first_boot();
    ASSERT_TRUE(on_screen("boot_language")) << operator_request("status");
    screenshot("language");
    ASSERT_TRUE(tap_text("English"));
    ASSERT_TRUE(tap_text("Next"));
    ASSERT_TRUE(on_screen("boot_area"));
    screenshot("area");
    ASSERT_TRUE(tap_text("China"));
    ASSERT_TRUE(tap_text("Next"));
    ASSERT_TRUE(on_screen("boot_network"));

    add_network();
    ASSERT_TRUE(touch_screen::wait_shows(" homenet | ", 60)) << touch_screen::texts();
    screenshot("network");
    // A password too short: no connect request.
    ASSERT_TRUE(tap_text("homenet"));
    ASSERT_TRUE(on_screen("keyboard"));
    // The keyboard has to be in digits mode before type_digits can find its pictures.
    ASSERT_TRUE(tap_image("151.png")) << "the digits key";
    // Three characters are below the WPA2 minimum of eight.
    ASSERT_TRUE(type_digits("123"));
    ASSERT_TRUE(tap_image("118.png")) << "ok";
    ASSERT_TRUE(on_screen("boot_network"));
    ASSERT_TRUE(touch_screen::wait_shows("Failed to setup Network", 30)) << touch_screen::texts();
    // Checked after the failure message has shown, when a wrongly sent request would have had time
    // to act.
    EXPECT_EQ(operator_request("wifi status").find("state=2"), std::string::npos);
    ASSERT_TRUE(tap_text("Confirm"));
    // The right one joins the network.
    ASSERT_TRUE(tap_text("homenet"));
    ASSERT_TRUE(on_screen("keyboard"));
    // The digits key isn't tapped this time, so the keyboard must reopen in the mode it was left
    // in.
    ASSERT_TRUE(type_digits(FIRST_BOOT_PASSWORD));
    screenshot("keyboard");
    ASSERT_TRUE(tap_image("118.png"));
    ASSERT_TRUE(wait_for("wifi status", "state=2 ssid=homenet", 60)) << operator_request("wifi status");
    ASSERT_TRUE(touch_screen::wait_shows("WiFi connected", 30)) << touch_screen::texts();
    ASSERT_TRUE(tap_text("Confirm"));
    // Read after the join, when the password has already passed through the program.
    std::string log = root.read_file("/mnt/UDISK/log");
    EXPECT_EQ(log.find(FIRST_BOOT_PASSWORD), std::string::npos) << "no password in the log";

    ASSERT_TRUE(tap_text("Next"));
    ASSERT_TRUE(on_screen("boot_cloud"));
    ASSERT_TRUE(touch_screen::wait_shows(" homenet | ", 30));
    screenshot("cloud");
    // The binding box shows a QR code: light modules inside it.
    std::vector<uint32_t> pixels;
    int width = 0, height = 0;
    // The picture that screenshot("cloud") has just saved.
    const std::string shot = ::testing::TempDir() + "first_boot_cloud.png";
    ASSERT_TRUE(reference_image::read_png(shot, &pixels, &width, &height));
    int light = 0;
    // The box is 72 by 72 pixels, 5184 in all, and over 500 must be pure white. The mask drops the
    // top byte, so only the colour counts.
    for (int y = 333; y < 405; ++y)
        for (int x = 10; x < 82; ++x)
            light += (pixels[static_cast<size_t>(y) * width + x] & 0xFFFFFF) == 0xFFFFFF ? 1 : 0;
    EXPECT_GT(light, 500) << "the binding QR code: " << shot;
    ASSERT_TRUE(tap_text("Next"));
    ASSERT_TRUE(on_screen("boot_welcome"));
    screenshot("welcome");
    ASSERT_TRUE(tap_text("Enjoy Your 3D Printing"));
    ASSERT_TRUE(on_screen("guide_start"));
    // Polled, and finished before the restart, since the restarted printer reads this file. The
    // newlines in the pattern keep a value such as 10 from matching.
    ASSERT_TRUE(wait_until([&] { return std::regex_search(root.read_file("/user/printer_pelk.cfg"), std::regex("\\nboot\\s*[:=]\\s*1\\s*\\n")); },
                           30, 50))
        << "M8808 S1 and M8800 keep the end of the first boot";

    // The restart: the printer comes back to the main screen.
    printer.reset();
    // The old process is released first; assigning alone would start the new one while the old
    // still ran. The simulator and the device root stay as they are.
    printer = std::make_unique<SimProcess>(PRINTER_EXECUTABLE, printer_options, "586 fdm start");
    ASSERT_TRUE(wait_for("status", "mcu=ready", 120)) << printer->output();
    EXPECT_TRUE(on_screen("main")) << operator_request("status");
}

TEST_F(FirstBootProcessTest, AProvisionedNetworkIsJoinedOnTheWifiPageButNotOverThePrintingPage)
{
    // The page put up before the command, and the page expected once the network is joined.
    struct Case {
        const char* shown;
        const char* stays;
    };
    start_machine();
    add_network();
    ASSERT_TRUE(wait_for("wifi list", "count=1", 60));
    for (const Case& c : {Case{"main", "wifi"}, Case{"printing", "printing"}}) {
        SCOPED_TRACE(c.shown);
        // rfind from position 0 matches only at the start, so a reply with more text after "ok"
        // passes too.
        ASSERT_EQ(operator_request(std::string("ui show ") + c.shown).rfind("ok", 0), 0u);
        ASSERT_TRUE(on_screen(c.shown));
        std::vector<std::string> answer = run(std::string("M8821 homenet ") + FIRST_BOOT_PASSWORD);
        ASSERT_FALSE(answer.empty());
        // The join comes before the page check: the printing page is already up, so checking it
        // earlier would pass without proving anything.
        ASSERT_TRUE(wait_for("wifi status", "state=2 ssid=homenet", 60)) << operator_request("wifi status");
        EXPECT_TRUE(on_screen(c.stays));
        screenshot(std::string("provisioned_over_") + c.shown);
        // Leaves the network between rounds; otherwise the first round's state=2 would satisfy the
        // second round's wait at once.
        ASSERT_EQ(operator_request("wifi reset"), "ok");
        ASSERT_TRUE(wait_until([] { return operator_request("wifi status").find("state=2") == std::string::npos; },
                               30, 50));
    }
    EXPECT_EQ(root.read_file("/mnt/UDISK/log").find(FIRST_BOOT_PASSWORD), std::string::npos);
}

} // namespace
