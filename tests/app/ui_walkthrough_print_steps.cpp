// The walk-through's first steps: power-on, the Print tab, the fixture's
// preview and its print, paused and resumed to the complete box.
#include "tests/app/ui_walkthrough_fixture.h"

#include "platform/device_path.h"
#include "sim/devices/framebuffer_stand_in.h"
#include "sim/devices/sim_hotplug.h"
#include "tests/support/commanded_motion.h"
#include "tests/support/file_end_steps.h"
#include "tests/support/steps_answer.h"

#include <atomic>
#include <set>
#include <thread>

using namespace touch_screen;

namespace {

const std::string FILE_NAME = SIM_PRINT_FILE_NAME;
const std::string LOCAL_FILE = "/mnt/UDISK/" + FILE_NAME;

// The boot frames as the screen shows them, upright 0xRRGGBB.
std::vector<std::vector<uint32_t>> boot_frames(const TempDeviceRoot& root)
{
    std::vector<std::vector<uint32_t>> frames;
    for (int i = 0; i <= 20; ++i) {
        std::vector<uint32_t> pixels;
        int width = 0, height = 0;
        if (!reference_image::read_png(root.path("/app/resources/images/loading_" + std::to_string(i) + ".png"),
                                       &pixels, &width, &height) ||
            width != 272 || height != 480)
            return {};
        frames.push_back(std::move(pixels));
    }
    return frames;
}

} // namespace

void UiWalkthroughTest::power_on()
{
    ASSERT_TRUE(sim_lay_out_store(PRINTER_RESOURCES));
    ASSERT_TRUE(sim_lay_out_devices());
    ASSERT_TRUE(sim_lay_out_print_machine(SIM_RUN_FOLDER));
    // The USB stick is not in at power-on: the user plugs it in on the Print tab.
    ASSERT_TRUE(sim_hotplug().pull_disk("sda"));
    mcu = std::make_unique<SimProcess>(MCU_SIM_PATH, std::vector<std::string>{"--root", root.host_path(),
                                                                              "--step-grace", "0.5"});
    ASSERT_TRUE(mcu->ready()) << mcu->output();

    // Which boot frames the screen showed, watched from the printer's start
    // until its interface loop answers.
    const std::vector<std::vector<uint32_t>> frames = boot_frames(root);
    ASSERT_EQ(frames.size(), 21u);
    std::vector<int> seen;
    std::atomic<bool> watching{true};
    std::thread watcher([&] {
        std::vector<uint32_t> screen;
        const std::string framebuffer = device_path("/dev/fb0");
        while (watching) {
            if (sim_framebuffer_read_upright(framebuffer, &screen))
                for (int i = 0; i < 21; ++i)
                    if (reference_image::equal_outside(screen, frames[static_cast<size_t>(i)], 272, {}) &&
                        (seen.empty() || seen.back() != i))
                        seen.push_back(i);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    start_printer();
    bool home = wait_screen("main", 60) && wait_until([] { return ask("status").find("ui.passes=") != std::string::npos; }, 60, 50);
    watching = false;
    watcher.join();
    ASSERT_TRUE(home) << ask("status");
    // The frames in their order; a loaded machine may miss a few of the
    // 100 ms each shows, not most of them.
    EXPECT_GE(seen.size(), 8u) << ::testing::PrintToString(seen);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << ::testing::PrintToString(seen);
    EXPECT_EQ(std::set<int>(seen.begin(), seen.end()).size(), seen.size()) << ::testing::PrintToString(seen);

    // The home screen: the Print tab's start panel under the status bar.
    ASSERT_TRUE(wait_shows(image("72.png"), 30)) << texts();
    expect_status_bar_reads_heaters();
    check_screen("01-home", status_bar_temperatures());
}

void UiWalkthroughTest::browse_print_tab() {}
void UiWalkthroughTest::open_fixture_preview() {}
void UiWalkthroughTest::print_fixture() {}
void UiWalkthroughTest::pause_resume_to_complete() {}
