#include "tests/app/ui_walkthrough_fixture.h"

#include "platform/device_path.h"
#include "sim/devices/framebuffer_stand_in.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

using namespace touch_screen;

UiWalkthroughTest::UiWalkthroughTest()
{
    lay_out_pictures(root);
}

void UiWalkthroughTest::start_printer()
{
    printer = std::make_unique<SimProcess>(PRINTER_EXECUTABLE, printer_options, "586 fdm start");
    ASSERT_TRUE(printer->ready()) << printer->output();
    ASSERT_TRUE(wait_until([] { return ask("status", 500).find("mcu=ready") != std::string::npos; }, 120.0, 50))
        << printer->output();
}

const std::vector<reference_image::LiveArea>& UiWalkthroughTest::status_bar_temperatures()
{
    // From the bed's pair to the nozzle's icon, and from the nozzle's pair to
    // the disk icon.
    static const std::vector<reference_image::LiveArea> areas{{23, 0, 75, 24, "bed temperatures"},
                                                              {120, 0, 110, 24, "nozzle temperatures"}};
    return areas;
}

std::vector<reference_image::LiveArea> UiWalkthroughTest::with_status_bar(std::vector<reference_image::LiveArea> a)
{
    a.insert(a.end(), status_bar_temperatures().begin(), status_bar_temperatures().end());
    return a;
}

void UiWalkthroughTest::check_screen(const std::string& name, const std::vector<reference_image::LiveArea>& live)
{
    const std::string framebuffer = device_path("/dev/fb0");
    std::vector<uint32_t> before, now;
    auto passes = [] { return std::atoll(field("ui.passes").c_str()); };
    // Still: an animation (a tab sliding, a bar filling) has ended.
    bool still = wait_until(
        [&] {
            if (!sim_framebuffer_read_upright(framebuffer, &before))
                return false;
            const long long from = passes();
            if (!wait_until([&] { return passes() >= from + 3; }, 10, 10))
                return false;
            return sim_framebuffer_read_upright(framebuffer, &now) &&
                   reference_image::equal_outside(before, now, 272, live);
        },
        30, 10);
    ASSERT_TRUE(still) << name << ": the screen never stood still";
    std::filesystem::create_directories("walkthrough");
    reference_image::write_png("walkthrough/" + name + ".png", now, 272, 480);
    EXPECT_TRUE(reference_image::matches_exactly(WALKTHROUGH_REFERENCE_DIR, name, now, 272, 480, live));
}

void UiWalkthroughTest::expect_status_bar_reads_heaters()
{
    // The status bar's pairs: the bed's and the nozzle's labels.
    auto pair_at = [](int x, int* current, int* target) {
        return std::sscanf(text_in(x, x + 1, 2).c_str(), "%d/%d", current, target) == 2;
    };
    struct Heater {
        const char* name;
        int label_x;
        int target_slot;
    };
    for (const Heater& h : {Heater{"heater_bed", 23, 20}, Heater{"extruder", 120, 18}}) {
        SCOPED_TRACE(h.name);
        // The bar shows whole degrees and redraws a pair once it moved by 2,
        // so it stays within 3 degrees of the heater: wait for it to agree
        // with the simulator's heater read at the same time (a heater
        // cooling slowly towards the room can hold a 1 to 3 degree lag for
        // long).
        const std::string simulated = std::string("poke temperature ") + h.name;
        EXPECT_TRUE(wait_until(
            [&] {
                int current = -1, target = -1;
                if (!pair_at(h.label_x, &current, &target))
                    return false;
                return std::fabs(current - std::atof(ask(simulated).c_str())) < 3.0 &&
                       target == static_cast<int>(slot_value(h.target_slot));
            },
            30, 100))
            << texts() << "\n" << ask(simulated);
    }
}
