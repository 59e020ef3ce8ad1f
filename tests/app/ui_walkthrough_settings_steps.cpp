// The walk-through's later steps: the Settings tab, Wi-Fi, the language and
// a restart.
#include "tests/app/ui_walkthrough_fixture.h"

#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace touch_screen;

namespace {

// The network the user joins: a secured one, its password typed in every
// mode of the keyboard (lower case, digits, symbols, capitals).
const std::string SSID = "homenet";
const std::string WALKTHROUGH_PASSWORD = "walk2.Pass9";
const std::string ACCESS_POINT = "wifi ap " + SSID + " aa:bb:cc:00:00:01 2437 -55 [WPA2-PSK-CCMP][ESS] " + WALKTHROUGH_PASSWORD;

// The taps that type PASSWORD on the phone-style keyboard, as a user does:
// a letter key shows its group, the letter is one of the group's
// candidates; the keys' pictures change with the mode.
const std::vector<std::string> PASSWORD_TAPS = {
    image("114.png"), "w", image("107.png"), "a", image("110.png"), "l", "k",  // wxyz, abc, jkl
    image("151.png"), image("160.png"),                                          // 123, then 2
    image("152.png"), image("183.png"), ".",                                     // #+=, then _,.~
    image("150.png"), image("106.png"), image("139.png"), "P",                   // EN, caps, PQRS
    image("105.png"), image("107.png"), "a", image("112.png"), "s", "s",         // caps off, abc, pqrs
    image("151.png"), image("167.png"),                                          // 123, then 9
};

// The status bar's Wi-Fi picture: no interface, not connected, strong signal.
const std::string WIFI_NO_INTERFACE = image("243.png");
const std::string WIFI_NOT_CONNECTED = image("234.png");
const std::string WIFI_STRONG = image("231.png");

// The value of `option` in `section` of a configuration text; "" if absent.
std::string config_option(const std::string& config, const std::string& section, const std::string& option)
{
    std::istringstream lines(config);
    bool inside = false;
    const std::regex header("\\s*\\[([^\\]]+)\\]\\s*");
    const std::regex entry("\\s*" + option + "\\s*[:=]\\s*(.*?)\\s*");
    std::smatch match;
    for (std::string line; std::getline(lines, line);) {
        if (std::regex_match(line, match, header))
            inside = match[1] == section;
        else if (inside && std::regex_match(line, match, entry))
            return match[1];
    }
    return "";
}

// The status bar's Wi-Fi picture shows `picture`.
bool wifi_icon_is(const std::string& picture, double seconds = 10)
{
    return wait_until([&] { return texts().find("image 248 2 18 18 " + picture) != std::string::npos; }, seconds,
                      50);
}

// The percent the fan box shows, -1 if none: the number in its value field.
int fan_box_percent()
{
    std::istringstream entries(texts());
    int percent = -1;
    for (std::string entry; std::getline(entries, entry, '|');) {
        std::istringstream fields(entry);
        std::string kind;
        Entry e;
        int value = 0;
        if (fields >> kind >> e.x >> e.y >> e.width >> e.height >> value && kind == "text" && e.y == 216)
            percent = value;
    }
    return percent;
}

// Taps the page's back arrow and waits for the screen it leads to.
void back_to(const std::string& screen)
{
    ASSERT_TRUE(ok(tap(image("setting_back_icon.png")))) << texts();
    ASSERT_TRUE(wait_screen(screen)) << ask("status");
}

void show_settings_tab()
{
    ASSERT_TRUE(wait_screen("main")) << ask("status");
    if (!shows(image("24.png")))
        tap_when_shown(image("25.png"));
    ASSERT_TRUE(wait_shows(image("24.png"))) << texts();
}

} // namespace

void UiWalkthroughTest::change_settings()
{
    show_settings_tab();
    ASSERT_TRUE(wait_shows("Filament Detection")) << texts();

    // Filament detection on: the switch shows it and the printer keeps it.
    ASSERT_EQ(config_option(root.read_file("/user/printer_pelk.cfg"), "system", "material_breakage_detection"), "");
    tap_when_shown(image("common_switch_off.png"));
    ASSERT_TRUE(wait_shows(image("common_switch_on.png"))) << texts();
    EXPECT_TRUE(wait_until(
        [&] {
            return config_option(root.read_file("/user/printer_pelk.cfg"), "system", "material_breakage_detection") ==
                   "1";
        },
        10, 50))
        << root.read_file("/user/printer_pelk.cfg");
    expect_status_bar_reads_heaters();
    check_screen("06-settings-detection-on", status_bar_temperatures());

    // Move, All Home: the wait box while the carriages home, gone once they
    // are at their switches.
    tap_when_shown("Move");
    ASSERT_TRUE(wait_screen("move")) << ask("status");
    tap_when_shown("All Home");
    ASSERT_TRUE(wait_shows("Homing Plese Wait...")) << texts();
    check_screen("06-move-homing", status_bar_temperatures());
    ASSERT_TRUE(wait_field("toolhead.homed_axes", "x,y,z,", 120)) << ask("status");
    EXPECT_TRUE(wait_gone("Homing Plese Wait...", 30)) << texts();
    EXPECT_TRUE(screen_is("move")) << ask("status");
    back_to("main");
    ASSERT_TRUE(wait_shows("Filament Detection")) << texts();

    // The fan box: switched on, then in steps of ten to 50 % (from wherever
    // an earlier print left the fan), which the part fan runs at.
    tap_when_shown("Fan");
    ASSERT_TRUE(wait_shows("Speed")) << texts();
    // Its switch is the one switch shown off (filament detection is on).
    if (shows(image("common_switch_off.png"))) {
        ASSERT_TRUE(ok(tap(image("common_switch_off.png")))) << texts();
    }
    ASSERT_TRUE(wait_gone(image("common_switch_off.png"))) << texts();
    for (int steps = 0; steps < 10 && fan_box_percent() != 50; ++steps) {
        const int before = fan_box_percent();
        ASSERT_TRUE(ok(tap(image(before < 50 ? "common_add.png" : "common_reduce.png")))) << texts();
        ASSERT_TRUE(wait_until([&] { return fan_box_percent() != before; }, 10, 50)) << texts();
    }
    ASSERT_EQ(fan_box_percent(), 50) << texts();
    EXPECT_TRUE(wait_until([] { return slot_value(26) == 50; }, 10, 50)) << ask("ui slot 26");
    EXPECT_TRUE(wait_until([] { return ask("poke status").find(" fan=0.500 ") != std::string::npos; }, 10, 50))
        << ask("poke status");
    check_screen("06-fan-50", status_bar_temperatures());
    tap_when_shown(image("46.png"));
    ASSERT_TRUE(wait_gone("Speed")) << texts();
}

void UiWalkthroughTest::join_wifi()
{
    // The Wi-Fi stick is out and the router is on: the bar shows no
    // interface until the stick is in, then no connection.
    EXPECT_TRUE(wifi_icon_is(WIFI_NO_INTERFACE)) << texts();
    ASSERT_TRUE(ok(ask(ACCESS_POINT)));
    ASSERT_TRUE(ok(ask("wifi gateway 192.168.4.1 on")));
    ASSERT_TRUE(ok(ask("wifi interface add")));
    EXPECT_TRUE(wifi_icon_is(WIFI_NOT_CONNECTED, 30)) << texts();

    show_settings_tab();
    tap_when_shown("Cloud");
    ASSERT_TRUE(wait_screen("network")) << ask("status");
    tap_when_shown("WLAN");
    ASSERT_TRUE(wait_screen("wifi")) << ask("status");

    // A scan lists the network, locked.
    tap_when_shown(image("208.png"));
    ASSERT_TRUE(wait_shows("Scan successful", 30)) << texts();
    tap_when_shown("Confirm");
    ASSERT_TRUE(wait_gone("Scan successful")) << texts();
    ASSERT_TRUE(wait_shows(SSID)) << texts();
    EXPECT_TRUE(shows(image("199.png"))) << "the lock of a secured network\n" << texts();
    expect_status_bar_reads_heaters();
    check_screen("07-wifi-list", status_bar_temperatures());

    // Its password on the keyboard, shown as bullets only.
    tap_when_shown(SSID);
    ASSERT_TRUE(wait_screen("keyboard")) << ask("status");
    for (const std::string& key : PASSWORD_TAPS)
        tap_when_shown(key);
    const std::string bullets = [] {
        std::string b;
        for (size_t i = 0; i < WALKTHROUGH_PASSWORD.size(); ++i)
            b += "\u2022";
        return b;
    }();
    Entry typed;
    ASSERT_TRUE(wait_until([&] { return find_entry(texts(), bullets, false, &typed); }, 10, 50)) << texts();
    check_screen("07-keyboard-typed", status_bar_temperatures());

    // OK: the connecting box while the access point answers (held until
    // its screenshot is taken), its picture turning.
    ASSERT_TRUE(ok(ask("wifi hold on")));
    tap_when_shown(image("118.png"));
    ASSERT_TRUE(wait_shows("Connecting,please wait")) << texts();
    Entry spinner;
    ASSERT_TRUE(find_entry(texts(), image("wait_img.png"), true, &spinner)) << texts();
    // A turned picture reaches out to its diagonal.
    const int reach = (spinner.width * 3 / 2 - spinner.width) / 2 + 2;
    check_screen("07-wifi-connecting",
                 with_status_bar({{spinner.x - reach, spinner.y - reach, spinner.width + 2 * reach,
                                   spinner.height + 2 * reach, "the turning wait picture"}}));
    ASSERT_TRUE(ok(ask("wifi hold off")));

    // Joined: the notice, the manager's connection and the bar's signal.
    ASSERT_TRUE(wait_shows("WiFi connected", 60)) << texts();
    EXPECT_TRUE(wait_gone(image("wait_img.png"))) << texts();
    ASSERT_TRUE(wait_until([] { return ask("wifi status").rfind("state=2 ssid=" + SSID + " ", 0) == 0; }, 30, 50))
        << ask("wifi status");
    EXPECT_TRUE(wifi_icon_is(WIFI_STRONG, 30)) << texts();
    EXPECT_EQ(root.read_file("/mnt/UDISK/log").find(WALKTHROUGH_PASSWORD), std::string::npos) << "no password in the log";
    check_screen("07-wifi-connected", status_bar_temperatures());
    tap_when_shown("Confirm");

    // The joined network's attributes: the gateway's DHCP address and the
    // simulated level.
    tap_when_shown(SSID);
    ASSERT_TRUE(wait_screen("wifi_attr")) << ask("status");
    for (const char* value : {"Connected", "192.168.4.23", "192.168.4.1", "-55dBm"})
        EXPECT_TRUE(wait_shows(value)) << value << "\n" << texts();
    check_screen("07-wifi-attributes", status_bar_temperatures());

    back_to("wifi");
    back_to("network");
    // The Cloud page names the network joined.
    EXPECT_TRUE(wait_shows(SSID)) << texts();
    check_screen("07-cloud-page", status_bar_temperatures());
    back_to("main");
}

void UiWalkthroughTest::chinese_and_back()
{
    // English labels of the Settings tab, its More Settings panel and the
    // tab bar, and their Chinese.
    const std::vector<std::string> english = {"Filament Detection", "Move",       "Fan",       "Cloud",
                                              "Support",            "More Settings", "Key Sound", "Screen Off",
                                              "PID calibrate",      "Guide",      "Language",  "Settings"};
    const std::vector<std::string> chinese = {"断料检测", "移动轴", "风扇", "云平台", "售后支持", "更多设置", "设置"};

    show_settings_tab();
    tap_when_shown("More Settings");
    tap_when_shown("Language");
    ASSERT_TRUE(wait_screen("language")) << ask("status");
    tap_when_shown("简体中文");
    ASSERT_TRUE(wait_shows("语言")) << texts();
    EXPECT_FALSE(shows(" Language ")) << texts();
    EXPECT_TRUE(wait_until(
        [&] { return config_option(root.read_file("/user/printer_pelk.cfg"), "system", "language") == "0"; }, 10,
        50))
        << root.read_file("/user/printer_pelk.cfg");
    expect_status_bar_reads_heaters();
    check_screen("08-language-chinese", status_bar_temperatures());

    // Back on the panel and the tab: nothing English is left.
    back_to("main");
    ASSERT_TRUE(wait_shows("声音")) << texts();
    for (const std::string& label : {std::string("Key Sound"), std::string("More Settings"), std::string("Settings")})
        EXPECT_FALSE(shows(" " + label + " ")) << label << "\n" << texts();
    check_screen("08-more-settings-chinese", status_bar_temperatures());
    back_to("main");
    ASSERT_TRUE(wait_shows("断料检测")) << texts();
    const std::string tab = texts();
    for (const std::string& label : english)
        EXPECT_EQ(tab.find(" " + label + " "), std::string::npos) << label << "\n" << tab;
    for (const std::string& label : chinese)
        EXPECT_NE(tab.find(" " + label + " "), std::string::npos) << label << "\n" << tab;
    tap_when_shown(image("21.png"));
    ASSERT_TRUE(wait_shows(image("20.png"))) << texts();
    Entry button;
    EXPECT_TRUE(find_entry(texts(), "打印", false, &button)) << texts();
    EXPECT_FALSE(shows(" Print ")) << texts();
    check_screen("08-home-chinese", status_bar_temperatures());

    // And back to English.
    tap_when_shown(image("25.png"));
    tap_when_shown("更多设置");
    tap_when_shown("语言");
    ASSERT_TRUE(wait_screen("language")) << ask("status");
    tap_when_shown("English");
    ASSERT_TRUE(wait_shows("Language")) << texts();
    EXPECT_TRUE(wait_until(
        [&] { return config_option(root.read_file("/user/printer_pelk.cfg"), "system", "language") == "1"; }, 10,
        50))
        << root.read_file("/user/printer_pelk.cfg");
    back_to("main");
    back_to("main");
    ASSERT_TRUE(wait_shows("Filament Detection")) << texts();
    const std::string again = texts();
    for (const std::string& label : chinese)
        EXPECT_EQ(again.find(" " + label + " "), std::string::npos) << label << "\n" << again;
    check_screen("08-settings-english", status_bar_temperatures());
}

void UiWalkthroughTest::restart_keeps_settings()
{
    printer.reset();
    start_printer();
    ASSERT_TRUE(wait_screen("main", 60)) << ask("status");
    ASSERT_TRUE(wait_shows(image("72.png"), 30)) << texts();
    // The radio stand-in lives in the printer program: the router, still on,
    // is seen again. The stick stayed in.
    ASSERT_TRUE(ok(ask(ACCESS_POINT)));
    ASSERT_TRUE(ok(ask("wifi gateway 192.168.4.1 on")));

    // The saved network is joined again without a touch.
    EXPECT_TRUE(wait_until([] { return ask("wifi status").rfind("state=2 ssid=" + SSID + " ", 0) == 0; }, 60, 100))
        << ask("wifi status");
    EXPECT_TRUE(wifi_icon_is(WIFI_STRONG, 30)) << texts();
    EXPECT_TRUE(shows(" Print ")) << "English\n" << texts();
    expect_status_bar_reads_heaters();
    check_screen("09-home-after-restart", status_bar_temperatures());

    // Filament detection as it was left, and English throughout.
    show_settings_tab();
    ASSERT_TRUE(wait_shows("Filament Detection")) << texts();
    EXPECT_TRUE(shows(image("common_switch_on.png"))) << texts();
    EXPECT_EQ(config_option(root.read_file("/user/printer_pelk.cfg"), "system", "material_breakage_detection"), "1");
    EXPECT_EQ(config_option(root.read_file("/user/printer_pelk.cfg"), "system", "language"), "1");
    check_screen("09-settings-after-restart", status_bar_temperatures());
}
