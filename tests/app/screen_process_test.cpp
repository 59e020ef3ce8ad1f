// The screen of the running printer as a person meets it: the boot frames,
// then the first screen; a finger's press through the touch panel; the
// language the settings name.
#include "platform/device_path.h"
#include "sim/devices/device_layout.h"
#include "sim/devices/framebuffer_stand_in.h"
#include "sim/operator/operator_channel.h"
#include "tests/support/reference_image.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>

namespace {

struct ScreenProcessTest : ::testing::Test {
    TempDeviceRoot root;
    std::unique_ptr<SimProcess> mcu;

    ScreenProcessTest()
    {
        EXPECT_TRUE(sim_lay_out_store(PRINTER_RESOURCES));
        EXPECT_TRUE(sim_lay_out_devices());
    }

    std::unique_ptr<SimProcess> start()
    {
        mcu = std::make_unique<SimProcess>(MCU_SIM_PATH, std::vector<std::string>{"--root", root.host_path()});
        EXPECT_TRUE(mcu->ready()) << mcu->output();
        return std::make_unique<SimProcess>(PRINTER_EXECUTABLE, std::vector<std::string>{}, "586 fdm start");
    }

    // The operator's answer once the UI loop runs.
    static std::string ui(const std::string& words)
    {
        std::string answer;
        wait_until([&] { return !(answer = operator_request(words, 5000)).empty(); }, 60, 50);
        return answer;
    }

    // The user's configuration (the factory one until a save) with the language.
    void set_language(int language)
    {
        std::string config = root.read_file("/user/printer_pelk.cfg");
        if (config.empty())
            config = root.read_file("/app/resources/configs/printer_pelk.cfg");
        size_t at = config.find("\nlanguage: ");
        ASSERT_NE(at, std::string::npos);
        config.replace(at + 11, 1, std::to_string(language));
        root.write_file("/user/printer_pelk.cfg", config);
    }

    // The panel as the port left it (480 x 272 pixels, 0xAARRGGBB).
    std::vector<uint32_t> panel()
    {
        std::vector<uint32_t> pixels(480 * 272);
        std::ifstream in(root.path("/dev/fb0"), std::ios::binary);
        in.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(pixels.size() * 4));
        return in ? pixels : std::vector<uint32_t>();
    }

    // Boot frame k as the panel shows it: the portrait picture turned.
    std::vector<uint32_t> boot_frame_on_panel(int k)
    {
        std::vector<uint32_t> picture;
        int w = 0, h = 0;
        char path[96];
        std::snprintf(path, sizeof path, "/app/resources/images/loading_%d.png", k);
        EXPECT_TRUE(reference_image::read_png(root.path(path), &picture, &w, &h)) << path;
        std::vector<uint32_t> turned(480 * 272);
        for (int j = 0; j < 272 && w == 272 && h == 480; ++j)
            for (int c = 0; c < 480; ++c)
                turned[static_cast<size_t>(j) * 480 + c] = picture[static_cast<size_t>(479 - c) * 272 + j];
        return turned;
    }
};

// Whole boot frames reach the panel one after the other (each shown for its
// 100 ms), then the interface's first screen replaces them.
TEST_F(ScreenProcessTest, BootFramesThenTheFirstScreen)
{
    std::vector<std::vector<uint32_t>> frames;
    for (int k = 0; k < 21; ++k)
        frames.push_back(boot_frame_on_panel(k));
    auto printer = start();
    ASSERT_TRUE(printer->ready()) << printer->output();
    std::map<int, std::chrono::steady_clock::time_point> seen;
    auto start_time = std::chrono::steady_clock::now();
    std::vector<uint32_t> last;
    // Until the last frame has been seen or the loop draws its own screen.
    wait_until(
        [&] {
            std::vector<uint32_t> now = panel();
            if (now == last)
                return false;
            last = now;
            for (int k = 0; k < 21; ++k)
                if (now == frames[k] && seen.count(k) == 0)
                    seen[k] = std::chrono::steady_clock::now();
            return seen.count(20) != 0;
        },
        60, 5);
    ASSERT_GE(seen.size(), 2u) << "whole boot frames seen: " << seen.size();
    auto first = seen.begin(), second = std::next(first);
    EXPECT_LT(first->first, second->first);
    std::printf("boot frames %d and %d seen %lld ms apart, %lld ms after the start\n", first->first,
                second->first,
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(second->second - first->second).count()),
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(first->second - start_time).count()));

    // The first screen: the main screen, drawn by the loop's refresh over
    // the last frame: black between the status bar and the picture of the
    // Print tab's start panel, the status bar's black strip along the top
    // with the bed's temperature written in light pixels from x 23.
    // The channel answers "host=starting" until the start has ended.
    EXPECT_TRUE(wait_until([&] { return ui("status").find("screen=main") != std::string::npos; }, 120, 50));
    auto main_screen_drawn = [&] {
        std::vector<uint32_t> now = panel();
        if (now.empty() || now == frames[20])
            return false;
        // Panel column c is the screen's row 479 - c: rows 24 to 106 black.
        for (int j = 0; j < 272; ++j)
            for (int c = 373; c < 456; ++c)
                if (now[static_cast<size_t>(j) * 480 + c] != 0xFF000000)
                    return false;
        return true;
    };
    ASSERT_TRUE(wait_until(main_screen_drawn, 30, 20));
    EXPECT_NE(ui("ui texts").find("image 0 412 90 68 S:/app/resources/images/20.png"), std::string::npos);
    // The Print tab's start panel: its picture and the "Print" button's caption.
    const std::string texts = ui("ui texts");
    EXPECT_NE(texts.find(" 107 0 0 S:/app/resources/images/72.png"), std::string::npos) << texts;
    EXPECT_NE(texts.find("text 117 369 39 22 Print"), std::string::npos) << texts;
    const std::string shot = root.path("/first-screen.png");
    std::vector<uint32_t> pixels;
    int width = 0, height = 0;
    auto bar_drawn = [&] {
        std::vector<uint32_t> now = panel();
        for (const std::vector<uint32_t>& frame : frames)
            if (now == frame)
                return false;
        if (!sim_framebuffer_save_png(device_path("/dev/fb0"), shot) ||
            !reference_image::read_png(shot, &pixels, &width, &height) || width != 272 || height != 480)
            return false;
        bool light = false;
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 272; ++x) {
                uint32_t c = pixels[static_cast<size_t>(y) * width + x];
                if (x >= 23 && x < 90 && y >= 2 && y < 22 && (c & 0xFF) > 0x80)
                    light = true;
                if (y == 0 && c != 0xFF000000)
                    return false;  // the strip's edge is black
            }
        return light;
    };
    ASSERT_TRUE(wait_until(bar_drawn, 30, 20));
    EXPECT_EQ(width, 272);
    EXPECT_EQ(height, 480);
}

// A press at a screen point enters through the touch panel at the panel
// point the mapping gives and reaches the library at the screen point; a
// click on the language page sounds the key click after the start beep.
TEST_F(ScreenProcessTest, ScriptedPressReachesTheInputAndClicks)
{
    auto printer = start();
    ASSERT_TRUE(printer->ready()) << printer->output();
    ASSERT_EQ(ui("ui tap 10 20"), "ok panel 459 10 pressed 10 20");
    ASSERT_TRUE(wait_until([&] { return ui("ui sounds").find("ticks=100") != std::string::npos; }, 30, 20))
        << "the start beep";
    ASSERT_EQ(ui("ui show language"), "ok");
    std::string answer = ui("ui tap-text English");
    EXPECT_EQ(answer.rfind("ok panel ", 0), 0u) << answer;
    EXPECT_NE(ui("ui sounds").find("type=0 ticks=10"), std::string::npos);
    EXPECT_EQ(ui("ui tap-text Nowhere"), "error no visible text 'Nowhere'");
    EXPECT_EQ(ui("ui tap 272 0"), "error the point lies off the 272 x 480 screen");
}

// The "language" option of section "system" chooses the texts at start-up.
TEST_F(ScreenProcessTest, LanguageOfTheSettingsNamesThePageTitle)
{
    struct Case {
        int language;
        const char* title;
    };
    for (const Case& c : {Case{0, "语言"}, Case{1, "Language"}}) {
        SCOPED_TRACE(c.language);
        set_language(c.language);
        auto printer = start();
        ASSERT_TRUE(printer->ready()) << printer->output();
        ASSERT_EQ(ui("ui show language"), "ok");
        std::string texts = ui("ui texts");
        EXPECT_NE(texts.find(std::string(" ") + c.title + " | "), std::string::npos) << texts;
        // The page's box stands centred (from y 34), its header 34 pixels down in it.
        EXPECT_NE(texts.find("image 0 68 50 50 S:/app/resources/images/setting_back_icon.png"), std::string::npos)
            << texts;
        printer->stop();
        mcu.reset();
    }
}

} // namespace
