/*
 * Runs the framebuffer port against a file that stands in for the panel, under a temporary device
 * root. The tests open the port with rotation 3, push pixels through its boot frame, blit or flush
 * calls, and read the file back to see where they landed. The frames are 272 x 480 portrait, the
 * panel 480 x 272 landscape. Port and rotation are global state, so the fixture closes the port
 * after each test.
 */
#include "ui/ui_fbdev.h"

#include "platform/device_path.h"
#include "sim/devices/framebuffer_stand_in.h"
#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

#include <fstream>
#include <png.h>
#include <vector>

namespace {

// A display driver whose draw buffer tells whether a flush is still pending.
struct FlushedDriver {
    lv_disp_draw_buf_t buffer{};
    lv_disp_drv_t driver{};
    // The driver points into this same object, so a copy would still refer to the original's
    // buffer.
    FlushedDriver() { driver.draw_buf = &buffer; }
};

// Each source pixel holds its own position, unique because columns stay below 1000: row 479,
// column 271 is 479271. A misplaced pixel therefore tells where it came from.
struct FbdevTest : ::testing::Test {
    TempDeviceRoot root;
    std::vector<uint32_t> portrait;  // 272 x 480, pixel value = row * 1000 + column

    FbdevTest() : portrait(272 * 480)
    {
        device_make_dirs("/dev");
        sim_framebuffer_create("/dev/fb0");
        for (int r = 0; r < 480; ++r)
            for (int c = 0; c < 272; ++c)
                portrait[r * 272 + c] = static_cast<uint32_t>(r * 1000 + c);
    }
    ~FbdevTest() override { ui_fbdev_exit(); }

    // Reads the device file itself, row by row in landscape order: panel row r, column c is at
    // index r * 480 + c.
    std::vector<uint32_t> panel()
    {
        std::ifstream in(root.path("/dev/fb0"), std::ios::binary);
        std::vector<uint32_t> pixels(480 * 272);
        in.read(reinterpret_cast<char*>(pixels.data()), pixels.size() * 4);
        return pixels;
    }
};

} // namespace

TEST_F(FbdevTest, OpensTheStandInPanel)
{
    ui_fbdev_init(3);
    int w = 0, h = 0;
    ui_fbdev_get_sizes(&w, &h);
    EXPECT_TRUE(ui_fbdev_is_mapped());
    EXPECT_EQ(w, 480);
    EXPECT_EQ(h, 272);
    ui_fbdev_get_sizes(nullptr, nullptr);
}

TEST_F(FbdevTest, MissingDeviceLeavesThePortUnmapped)
{
    device_remove("/dev/fb0");
    testing::internal::CaptureStderr();
    ui_fbdev_init(3);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Error: cannot open framebuffer device"),
              std::string::npos);
    EXPECT_FALSE(ui_fbdev_is_mapped());
    FlushedDriver flushed;
    // Set by hand, as LVGL does before it calls a flush. LVGL waits for this flag to clear, so a
    // flush that fails must still report ready.
    flushed.buffer.flushing = 1;
    lv_area_t area{0, 0, 10, 10};
    ui_fbdev_flush(&flushed.driver, &area, reinterpret_cast<lv_color_t*>(portrait.data()));
    EXPECT_FALSE(flushed.buffer.flushing);  // ready is reported although nothing was copied
}

TEST_F(FbdevTest, BootFrameIsTurnedOntoTheLandscapePanel)
{
    ui_fbdev_init(3);
    lv_area_t area{0, 0, 271, 479};
    // The count runs on across calls, so only the difference is compared.
    int pans = sim_framebuffer_pan_count();
    ui_fbdev_show_frame(nullptr, &area, portrait.data());
    EXPECT_EQ(sim_framebuffer_pan_count(), pans + 1);
    std::vector<uint32_t> fb = panel();
    // The corners fit D[r][c] = S[479 - c][r]: panel row 0, column 479 takes source row 0, column
    // 0.
    EXPECT_EQ(fb[0], 479u * 1000);                    // bottom-left of the source
    EXPECT_EQ(fb[479], 0u);                           // top-left of the source
    EXPECT_EQ(fb[271 * 480 + 0], 479u * 1000 + 271);  // bottom-right
    EXPECT_EQ(fb[271 * 480 + 479], 271u);             // top-right
}

TEST_F(FbdevTest, OtherRotationsStayOnTheScreen)
{
    ui_fbdev_init(3);
    lv_area_t area{0, 0, 271, 479};
    // The 16 extra words are a guard. Unturned, the source has 480 rows for a panel of 272, so a
    // blit without clipping would run into them.
    std::vector<uint32_t> dest(480 * 272 + 16, 0xDEADBEEF);
    for (int rotation : {0, 1, 2}) {
        ui_fbdev_rotation = rotation;
        ui_fbdev_blit_rotated(nullptr, dest.data(), &area, portrait.data());
        for (size_t i = 480 * 272; i < dest.size(); ++i)
            EXPECT_EQ(dest[i], 0xDEADBEEF) << rotation;
    }
    ui_fbdev_rotation = 1;
    ui_fbdev_blit_rotated(nullptr, dest.data(), &area, portrait.data());
    EXPECT_EQ(dest[0], 271u);  // D[0][0] = S[0][w - 1]
}

TEST_F(FbdevTest, FlushClipsToTheScreen)
{
    ui_fbdev_init(3);
    FlushedDriver flushed;
    std::vector<uint32_t> area_pixels(20 * 3, 7);
    // Flush areas are in panel coordinates with inclusive ends. Only columns 470 to 479 of rows
    // 270 and 271 are on the screen, 10 x 2 of the 20 x 3 pixels.
    lv_area_t area{470, 270, 489, 272};  // 20 x 3, partly off the screen
    flushed.buffer.flushing = 1;
    ui_fbdev_flush(&flushed.driver, &area, reinterpret_cast<lv_color_t*>(area_pixels.data()));
    EXPECT_FALSE(flushed.buffer.flushing);
    std::vector<uint32_t> fb = panel();
    EXPECT_EQ(fb[270 * 480 + 470], 7u);
    EXPECT_EQ(fb[271 * 480 + 479], 7u);
    EXPECT_EQ(fb[269 * 480 + 479], 0u);
    // Column 480 is one past the last, so nothing is visible. The 60 source pixels are fewer than
    // this 21 x 11 area, so the flush must not read it in full.
    lv_area_t outside{480, 0, 500, 10};
    ui_fbdev_flush(&flushed.driver, &outside, reinterpret_cast<lv_color_t*>(area_pixels.data()));
}

TEST_F(FbdevTest, ScreenshotIsThePortraitImage)
{
    ui_fbdev_init(3);
    lv_area_t area{0, 0, 271, 479};
    for (uint32_t& p : portrait)
        p = 0xFF000000;
    portrait[0] = 0xFFFF0000;            // red, top-left
    portrait[479 * 272 + 271] = 0xFF0000FF;  // blue, bottom-right
    ui_fbdev_show_frame(nullptr, &area, portrait.data());
    std::string png = root.path("/screen.png");
    ASSERT_TRUE(sim_framebuffer_save_png(root.path("/dev/fb0"), png));
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, png.c_str()));
    image.format = PNG_FORMAT_RGBA;
    // The size depends on the format, so the format is set first: 272 * 480 * 4 bytes, red at
    // offset 0 of each pixel and blue at offset 2.
    std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr));
    EXPECT_EQ(image.width, 272u);
    EXPECT_EQ(image.height, 480u);
    EXPECT_EQ(rgba[0], 0xFF);
    EXPECT_EQ(rgba[2], 0x00);
    size_t last = (479 * 272 + 271) * 4;
    EXPECT_EQ(rgba[last + 2], 0xFF);
    EXPECT_EQ(rgba[last], 0x00);
}

// The viewer and the screenshot read the panel back upright by the flush's
// own mapping: every pixel of a flushed screen comes back where it was drawn.
// A panel file cut short is no screen.
TEST_F(FbdevTest, PanelReadsBackUpright)
{
    ui_fbdev_init(3);
    lv_area_t area{0, 0, 271, 479};
    ui_fbdev_show_frame(nullptr, &area, portrait.data());
    std::vector<uint32_t> upright;
    ASSERT_TRUE(sim_framebuffer_read_upright(root.path("/dev/fb0"), &upright));
    EXPECT_EQ(upright, portrait);

    // 480 * 4 bytes are a single panel row out of 272.
    root.write_file("/dev/short", std::string(480 * 4, '\0'));
    EXPECT_FALSE(sim_framebuffer_read_upright(root.path("/dev/short"), &upright));
    EXPECT_FALSE(sim_framebuffer_read_upright(root.path("/dev/none"), &upright));
}
