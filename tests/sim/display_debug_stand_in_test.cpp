// The simulated display debug files: "start" runs the command held, and a
// backlight of 0 makes the screenshot black whatever the panel holds.
#include "sim/devices/display_debug_stand_in.h"

#include "platform/device_path.h"
#include "sim/devices/framebuffer_stand_in.h"
#include "tests/support/temp_root.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Writes to the simulated display debug files as a program on the device would, and checks the
// backlight that results. Each test gets a fresh device root with the files laid out in it. set()
// stores command, name and level first and writes start last, because start acts on what the files
// hold at that moment; its outcome is the one returned. The stored values and the backlight carry
// over from one set() to the next within a test.
struct DisplayDebug : ::testing::Test {
    TempDeviceRoot root;
    DisplayDebug() { EXPECT_TRUE(sim_lay_out_display_debug()); }

    // 0, or the errno the write failed with.
    int write(const char* file, const std::string& text)
    {
        int result = 0;
        // Cleared first so that an older error is not reported. The call's return value says
        // whether the path is one of these files; the outcome of the write is in result.
        errno = 0;
        EXPECT_TRUE(sim_display_debug_write(std::string("/sys/kernel/debug/dispdbg/") + file, text.data(),
                                            text.size(), &result));
        return result == 0 ? 0 : errno;
    }
    int set(const char* command, const char* name, const char* level)
    {
        write("command", command);
        write("name", name);
        write("param", level);
        return write("start", "1\n");
    }
};

TEST_F(DisplayDebug, StartRunsTheBacklightCommandHeld)
{
    EXPECT_EQ(sim_display_backlight(), 255);
    struct Case {
        const char* command;
        const char* name;
        const char* level;
        int error;
        int backlight;  // afterwards
    };
    // The order matters: the third case leaves 40, and each refused command after it must keep
    // that level.
    const Case cases[] = {
        {"setbl\n", "lcd0\n", "0\n", 0, 0},
        {"setbl\n", "lcd0\n", "255\n", 0, 255},
        {"setbl\n", "lcd0\n", "40\n", 0, 40},
        {"setbl\n", "lcd1\n", "0\n", EINVAL, 40},    // no such display
        {"getbl\n", "lcd0\n", "0\n", EINVAL, 40},    // no such command
        {"setbl\n", "lcd0\n", "256\n", EINVAL, 40},  // out of range
        {"setbl\n", "lcd0\n", "dim\n", EINVAL, 40},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(set(c.command, c.name, c.level), c.error) << c.command << c.name << c.level;
        EXPECT_EQ(sim_display_backlight(), c.backlight) << c.command << c.name << c.level;
    }
    // The level was refused when start ran, yet the text stays in the file.
    EXPECT_EQ(root.read_file("/sys/kernel/debug/dispdbg/param"), "dim\n") << "a write shows in its file";
    // Writing anything but "1" into start runs nothing.
    write("param", "0\n");
    // The files now hold a valid command for level 0, which a "1" would run; an unchanged 40 shows
    // that nothing ran.
    EXPECT_EQ(write("start", "0\n"), 0);
    EXPECT_EQ(sim_display_backlight(), 40);
}

TEST_F(DisplayDebug, OtherFilesAreNotItsOwn)
{
    int result = 0;
    // The first path shares the directory and the last a file name, so neither alone is enough to
    // match.
    for (const char* path : {"/sys/kernel/debug/dispdbg/other", "/sys/class/gpio/export", "/tmp/param"})
        EXPECT_FALSE(sim_display_debug_write(path, "1", 1, &result)) << path;
}

TEST_F(DisplayDebug, ScreenshotOfADarkPanelIsBlack)
{
    ASSERT_TRUE(device_make_dirs("/dev"));
    ASSERT_TRUE(sim_framebuffer_create("/dev/fb0"));
    {
        // The inner scope closes the stream, so the white pixels are in the file before the
        // screenshot reads it.
        std::ofstream panel(root.path("/dev/fb0"), std::ios::binary);
        std::vector<char> white(static_cast<size_t>(SIM_FB_XRES) * SIM_FB_YRES * 4, '\xff');
        panel.write(white.data(), static_cast<std::streamsize>(white.size()));
    }
    struct Case {
        const char* level;
        unsigned char red;
    };
    // Level 1 still gives full white: the picture is not scaled by the backlight, and 0 alone
    // blackens it. White after 0 also shows that the panel's own content was left untouched.
    for (const Case& c : {Case{"0\n", 0}, Case{"255\n", 0xff}, Case{"1\n", 0xff}}) {
        ASSERT_EQ(set("setbl\n", "lcd0\n", c.level), 0);
        const std::string png = root.path("/shot.png");
        ASSERT_TRUE(sim_framebuffer_save_png(root.path("/dev/fb0"), png));
        png_image image{};
        // libpng's simplified API needs a zeroed image with the version set before the read
        // begins.
        image.version = PNG_IMAGE_VERSION;
        ASSERT_TRUE(png_image_begin_read_from_file(&image, png.c_str()));
        image.format = PNG_FORMAT_RGBA;
        std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
        ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
        EXPECT_EQ(pixels[0], c.red) << c.level;
        // With four bytes a pixel, half the size is an even offset, so it meets red or blue but
        // never alpha.
        EXPECT_EQ(pixels[pixels.size() / 2], c.red) << c.level;
    }
}

}  // namespace
