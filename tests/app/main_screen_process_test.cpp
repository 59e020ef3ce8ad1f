// The main screen of the running printer against the simulated machine, as a
// person meets it through the operator channel: taps on the bar's icons show
// each tab (screenshots of the bar in each state), a line handed to the call
// table's G-code slot homes the machine, and the nozzle slot reads what the
// simulated nozzle reports.
#include "sim/pictures/picture_table.h"
#include "tests/app/print_machine_fixture.h"
#include "tests/app/screen_shot.h"
#include "tests/app/touch_screen_driver.h"
#include "tests/support/reference_image.h"
#include "tests/support/steps_answer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

using MainScreenProcessTest = PrintMachineFixture<::testing::Test>;

// The bar's pictures, each one plain colour so the screenshot tells them apart.
struct TabPictures {
    const char* name;
    const char* active;
    const char* inactive;
    uint32_t active_colour;
    uint32_t inactive_colour;
};
const TabPictures TABS[3] = {
    {"Print", "20.png", "21.png", 0xFF2060E0, 0xFF303030},
    {"Tools", "22.png", "23.png", 0xFF20C060, 0xFF404040},
    {"Settings", "24.png", "25.png", 0xFFE06020, 0xFF505050},
};
constexpr int BAR_TOP = 480 - 68;

void lay_out_tab_pictures(TempDeviceRoot& root)
{
    for (const TabPictures& tab : TABS) {
        for (auto [name, colour] : {std::pair{tab.active, tab.active_colour}, std::pair{tab.inactive, tab.inactive_colour}}) {
            const sim_pictures::PictureSpec* spec = sim_pictures::find_picture(name);
            ASSERT_NE(spec, nullptr) << name;
            ASSERT_EQ(spec->width, 90);
            ASSERT_EQ(spec->height, 68);
            const std::string device = std::string("/app/resources/images/") + name;
            root.write_file(device, "");
            ASSERT_TRUE(reference_image::write_png(root.path(device),
                                                   std::vector<uint32_t>(90 * 68, colour), 90, 68));
        }
    }
}

// The screen as the user sees it, saved as a portrait picture.
bool screenshot(const std::string& path, Shot* shot)
{
    return touch_screen::save_screenshot(path) &&
           reference_image::read_png(path, &shot->pixels, &shot->width, &shot->height) && shot->width == 272 &&
           shot->height == 480;
}

// Whether each icon shows the picture of its state (probed in its upper
// part, above its name).
bool bar_shows(const Shot& shot, int active)
{
    for (int tab = 0; tab < 3; ++tab) {
        uint32_t expected = tab == active ? TABS[tab].active_colour : TABS[tab].inactive_colour;
        for (auto [dx, dy] : {std::pair{5, 5}, std::pair{84, 5}, std::pair{45, 30}})
            if (shot.at(tab * 91 + dx, BAR_TOP + dy) != expected)
                return false;
    }
    return true;
}

// Whether `ui texts` holds an entry of this text, or ending with it as its
// last word.
bool shows_name(const std::string& texts, const std::string& name)
{
    touch_screen::Entry entry;
    return touch_screen::find_entry(texts, name, touch_screen::Words::ending, false, &entry);
}

double nozzle_slot()
{
    std::istringstream answer(operator_request("ui slot 15", 5000));
    int slot = 0;
    double value = -1.0;
    answer >> slot >> value;
    return slot == 15 ? value : -1.0;
}

} // namespace

TEST_F(MainScreenProcessTest, TapsOnTheIconsShowEachTab)
{
    ASSERT_TRUE(sim_lay_out_store(PRINTER_RESOURCES));
    lay_out_tab_pictures(root);
    start_machine();
    ASSERT_NE(operator_request("status").find("screen=main"), std::string::npos);
    Shot shot;
    const std::string first = ::testing::TempDir() + "main_screen_bar_start.png";
    ASSERT_TRUE(wait_until([&] { return screenshot(first, &shot) && bar_shows(shot, 0); }, 30, 20))
        << "the Print tab active at the start: " << first;

    struct Step {
        int tab;
        const char* file;
    } steps[] = {{2, "settings"}, {1, "tools"}, {0, "print"}};
    for (const Step& s : steps) {
        SCOPED_TRACE(TABS[s.tab].name);
        char tap[32];
        std::snprintf(tap, sizeof tap, "ui tap %d %d", s.tab * 91 + 45, BAR_TOP + 20);
        ASSERT_EQ(operator_request(tap).rfind("ok panel", 0), 0u);
        const std::string path = ::testing::TempDir() + "main_screen_bar_" + s.file + ".png";
        EXPECT_TRUE(wait_until([&] { return screenshot(path, &shot) && bar_shows(shot, s.tab); }, 30, 20))
            << "the bar after the tap: " << path;
        // Only the active tab shows its name.
        std::string texts = operator_request("ui texts");
        for (int tab = 0; tab < 3; ++tab)
            EXPECT_EQ(shows_name(texts, TABS[tab].name), tab == s.tab) << TABS[tab].name << " in " << texts;
        EXPECT_NE(operator_request("status").find("screen=main"), std::string::npos);
    }
}

TEST_F(MainScreenProcessTest, GcodeThroughTheScreensSlotHomesTheMachine)
{
    start_machine();
    ASSERT_EQ(operator_request("status").find("toolhead.homed_axes=x,y,z"), std::string::npos);
    // The operator's "gcode" hands the line to slot 2, as a tap on the screen does.
    std::vector<std::string> answer = run("G28", 120);
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer.back(), "ok");
    EXPECT_TRUE(wait_until(
        [] { return operator_request("status", 500).find("toolhead.homed_axes=x,y,z") != std::string::npos; }, 30, 50))
        << operator_request("status");
    // The carriages stand at their switches in the simulator.
    for (const char* stepper : {"stepper_x", "stepper_y"}) {
        auto [steps, position] = parse_steps_answer(operator_request(std::string("poke steps ") + stepper));
        EXPECT_NEAR(position, 0.0, 0.05) << stepper << " steps " << steps;
    }

    // The Z offset the user sees: slot 58 hands the G-code offset that
    // produces it to the host, slot 57 reads it back once it applies.
    struct Case {
        const char* set;
        const char* seen;
    } cases[] = {{"1.00", "57 1.00"}, {"-0.25", "57 -0.25"}, {"0", "57 0.00"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        ASSERT_EQ(operator_request(std::string("ui slot 58 ") + c.set), "ok");
        EXPECT_TRUE(wait_until([&] { return operator_request("ui slot 57", 500) == c.seen; }, 30, 50))
            << operator_request("ui slot 57");
    }
}

TEST_F(MainScreenProcessTest, NozzleSlotReadsTheSimulatedNozzle)
{
    start_machine();
    auto simulated = [] { return std::atof(operator_request("poke temperature extruder").c_str()); };
    // At rest: the room's temperature on both sides.
    EXPECT_TRUE(wait_until([&] { return std::fabs(nozzle_slot() - simulated()) < 1.0; }, 30, 50))
        << nozzle_slot() << " against " << simulated();
    // Heating: the slot follows the nozzle up.
    ASSERT_EQ(operator_request("gcode M104 S60"), "ok");
    EXPECT_TRUE(wait_until([&] { return nozzle_slot() > 45.0; }, 60, 50)) << nozzle_slot();
    double slot = nozzle_slot();
    double nozzle = simulated();
    // The host smooths its readings and reads them a moment after the
    // simulator: a few degrees behind a nozzle that heats fast.
    EXPECT_NEAR(slot, nozzle, 5.0);
    ASSERT_EQ(operator_request("gcode M104 S0"), "ok");
}
