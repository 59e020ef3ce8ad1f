// Details an owner meets page by page, on the running printer and the
// firmware simulator, read through "ui texts" as a person reads the screen:
// the pictures of the Tools pages where their layout places them, the
// keyboard's letter group gone with the letters, the more-info page's
// values, a faulty sensor's reading on the Tools pages, and a language
// chosen on a shut-down printer. The pages are kept in page-details-screens/
// beside the test program.
#include "tests/app/print_machine_fixture.h"
#include "tests/app/touch_screen_driver.h"

#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

using namespace touch_screen;

struct PageDetailsProcessTest : PrintMachineFixture<::testing::Test> {
    PageDetailsProcessTest() { lay_out_pictures(root); }

    // What the panel shows once the UI loop has drawn the last change.
    static void screenshot(const std::string& name)
    {
        ASSERT_TRUE(wait_passes(3));
        keep_screenshot("page-details-screens", name);
    }

    // The place of the first entry whose words are `what`.
    static Entry place_of(const std::string& what)
    {
        Entry e;
        EXPECT_TRUE(find_entry(texts(), what, false, &e)) << what << "\n" << texts();
        return e;
    }

    static void show_tools()
    {
        ASSERT_TRUE(ok(tap(image("23.png"), false))) << texts();
        ASSERT_TRUE(wait_shows(image("22.png"))) << texts();
    }

    // The words of the first text inside the box (x, y, width, height).
    static std::string text_within(int x, int y, int width, int height)
    {
        for (const Shown& s : shown_entries(texts()))
            if (s.kind == "text" && s.place.x >= x && s.place.x + s.place.width <= x + width && s.place.y >= y &&
                s.place.y + s.place.height <= y + height && s.words != "/" && s.words != "°C")
                return s.words;
        return "";
    }
};

// Each picture of a Tools page against what its layout fixes relative to
// another part of the same page: the button's own padding must not move it.
TEST_F(PageDetailsProcessTest, ToolsPicturesStandWhereTheLayoutPlacesThem)
{
    start_machine();
    show_tools();
    // Preheat: the nozzle picture at (18, 123) and the ABS and PLA pictures
    // 20 pixels into their buttons at x 20; the Cooling button, 114 high,
    // with its picture 23 below its top and its caption 22 above its bottom.
    ASSERT_TRUE(wait_shows(image("87.png"))) << texts();
    const Entry nozzle = place_of(image("85.png"));
    EXPECT_EQ(place_of(image("87.png")).x - nozzle.x, 20 + 20 - 18);
    EXPECT_EQ(place_of(image("88.png")).x - nozzle.x, 20 + 20 - 18);
    const Entry cool = place_of(image("89.png"));
    const Entry cooling = place_of("Cooling");
    EXPECT_EQ(cooling.y + cooling.height - cool.y, 114 - 23 - 22);
    screenshot("preheat");

    // Filament: "Extrusion Temp" at (16, 118) and the ABS and PLA pictures
    // 17 pixels into their buttons at x 153; Extrude and Retract, 66 high,
    // with the picture 6 below the top and the caption 6 above the bottom.
    ASSERT_TRUE(ok(tap(image("tools_nozzle.png"), false))) << texts();
    ASSERT_TRUE(wait_shows("Extrusion Temp")) << texts();
    const Entry title = place_of("Extrusion Temp");
    EXPECT_EQ(place_of(image("87.png")).x - title.x, 153 + 17 - 16);
    EXPECT_EQ(place_of(image("88.png")).x - title.x, 153 + 17 - 16);
    for (const char* which : {"92.png", "93.png"}) {
        SCOPED_TRACE(which);
        const Entry picture = place_of(image(which));
        const Entry caption = place_of(std::string(which) == "92.png" ? "Extrude" : "Retract");
        EXPECT_EQ(caption.y + caption.height - picture.y, 66 - 6 - 6);
    }
    screenshot("filament");

    // Move: the Motor-Off and All Home buttons, 96 x 100, hold their
    // 32-pixel picture at (32, 16) and their caption centred 17 below the
    // middle.
    ASSERT_TRUE(ok(ask("ui show move"))) << texts();
    ASSERT_TRUE(wait_shows("Motor-Off")) << texts();
    for (const char* which : {"move_disable_motor.png", "move_all_homing.png"}) {
        SCOPED_TRACE(which);
        const Entry picture = place_of(image(which));
        const Entry caption = place_of(std::string(which) == "move_disable_motor.png" ? "Motor-Off" : "All Home");
        EXPECT_EQ(caption.centre_x() - picture.x, 48 - 32);
        EXPECT_EQ(caption.centre_y() - picture.y, 50 + 17 - 16);
    }
    screenshot("move");
}

// Switching the keyboard to digits takes the letter group's candidates
// away: they would type letters on the digits' keys.
TEST_F(PageDetailsProcessTest, TheDigitsKeyTakesTheLetterGroupAway)
{
    start_machine();
    ASSERT_TRUE(ok(ask("ui show keyboard"))) << texts();
    // The keys stand 67 apart from x 6 and 46 apart from y 294, 60 x 36.
    auto key = [](int index) {
        return ask("ui tap " + std::to_string(index % 4 * 67 + 6 + 30) + " " +
                   std::to_string(index / 4 * 46 + 294 + 18));
    };
    ASSERT_TRUE(ok(key(9))) << texts();  // "pqrs"
    auto shown = [](const char* letter) {
        Entry e;
        return find_entry(texts(), letter, false, &e);
    };
    ASSERT_TRUE(wait_until([&] { return shown("p") && shown("q") && shown("r") && shown("s"); }, 10, 50))
        << texts();
    ASSERT_TRUE(ok(key(4))) << texts();  // "numkb"
    ASSERT_TRUE(wait_passes(3));
    for (const char* letter : {"p", "q", "r", "s"})
        EXPECT_FALSE(shown(letter)) << letter << "\n" << texts();
    screenshot("keyboard-digits");
}

// The more-info page shows the simulated interface's MAC address, and "--"
// for the machine code of a printer not registered with the cloud.
TEST_F(PageDetailsProcessTest, MoreInfoShowsTheMacAndNoBlankValues)
{
    start_machine();
    ASSERT_TRUE(ok(ask("ui show network_info"))) << texts();
    ASSERT_TRUE(wait_shows("MAC")) << texts();
    ASSERT_TRUE(wait_passes(3));
    EXPECT_TRUE(shows("02:5a:11:00:49:01")) << texts();
    const Entry cn = place_of("CN");
    const Entry mac = place_of("MAC");
    std::string code, address;
    for (const Shown& s : shown_entries(texts())) {
        // A value stands right of its caption, in the caption's row.
        auto beside = [&s](const Entry& caption) {
            return s.kind == "text" && s.place.x > caption.x + caption.width &&
                   std::abs(s.place.centre_y() - caption.centre_y()) < 15;
        };
        if (beside(cn))
            code = s.words;
        if (beside(mac))
            address = s.words;
    }
    EXPECT_EQ(code, "--") << texts();
    EXPECT_EQ(address, "02:5a:11:00:49:01") << texts();
    screenshot("more-info");
}

// The nozzle's sensor opens: the printer shuts down and its box is
// confirmed. The Tools pages then show the reading as the status bar did,
// "--", and not the number the open sensor gives.
TEST_F(PageDetailsProcessTest, AFaultySensorsReadingShowsAsDashesOnTheToolsPages)
{
    start_machine();
    ASSERT_EQ(ask("poke open-sensor extruder"), "ok");
    ASSERT_TRUE(wait_shows("Confirm and restart", 60)) << texts();
    ASSERT_TRUE(ok(tap_text("Confirm and restart"))) << texts();
    ASSERT_TRUE(wait_gone("Confirm and restart")) << texts();
    show_tools();
    // Preheat: the nozzle field at (142, 114), 120 x 46; its reading left of
    // the "/". The bed's sensor is sound: a number.
    ASSERT_TRUE(wait_until([] { return text_within(142, 114, 120, 46) == "--"; }, 10, 50)) << texts();
    const std::string bed = text_within(142, 187, 120, 46);
    EXPECT_TRUE(!bed.empty() && bed != "--") << texts();
    screenshot("preheat-open-sensor");
    // Filament: the nozzle field at (10, 147), 120 x 46.
    ASSERT_TRUE(ok(tap(image("tools_nozzle.png"), false))) << texts();
    ASSERT_TRUE(wait_shows("Extrusion Temp")) << texts();
    ASSERT_TRUE(wait_until([] { return text_within(10, 147, 120, 46) == "--"; }, 10, 50)) << texts();
    screenshot("filament-open-sensor");
}

// A language chosen on a shut-down printer takes effect at once, the status
// bar's shutdown line included, and is kept: the printer started again
// (the restart the shutdown's box asks for) shows it.
TEST_F(PageDetailsProcessTest, ALanguageChosenOnAShutDownPrinterTakesEffectAndIsKept)
{
    const char* const SHUT_DOWN_CHINESE = "打印机已停机，请重启打印机";
    start_machine();
    ASSERT_EQ(ask("urgent M112"), "ok");
    ASSERT_TRUE(wait_field("shutdown", "1", 30)) << ask("status");
    ASSERT_TRUE(wait_shows("Confirm and restart", 30)) << texts();
    ASSERT_TRUE(ok(tap_text("Confirm and restart"))) << texts();
    ASSERT_TRUE(wait_shows("Printer shut down: restart it")) << texts();
    ASSERT_TRUE(ok(ask("ui show language"))) << texts();
    ASSERT_TRUE(wait_shows("简体中文")) << texts();
    ASSERT_TRUE(ok(tap_text("简体中文"))) << texts();
    ASSERT_TRUE(wait_shows(SHUT_DOWN_CHINESE)) << texts();
    EXPECT_FALSE(shows("Printer shut down: restart it")) << texts();
    screenshot("language-while-shut-down");
    ASSERT_TRUE(wait_until(
        [this] { return root.read_file("/user/printer_pelk.cfg").find("language : 0") != std::string::npos; }, 10,
        50))
        << root.read_file("/user/printer_pelk.cfg");

    ASSERT_TRUE(printer->send_signal(SIGKILL));
    ASSERT_TRUE(printer->wait_exit(30));
    printer = std::make_unique<SimProcess>(PRINTER_EXECUTABLE, printer_options, "586 fdm start");
    ASSERT_TRUE(wait_until([] { return operator_request("status", 500).find("host=ready") == 0; }, 120, 50))
        << printer->output();
    // The start panel's Print button, in Chinese.
    Entry print_button;
    EXPECT_TRUE(wait_until([&] { return find_entry(texts(), "打印", false, &print_button); }, 30, 50)) << texts();
    Entry english;
    EXPECT_FALSE(find_entry(texts(), "Print", false, &english)) << texts();
    screenshot("language-kept-after-restart");
}

} // namespace
