/*
 * Feeds scripted samples through a device file under a temporary root and checks what a read of
 * the touch port returns. The device file and /tmp are made before ui_touch_init(), which needs
 * the one and writes its calibration to the other; reads then take the newest sample and clamp it
 * to the display's size.
 */
#include "ui/ui_touch.h"

#include "platform/device_path.h"
#include "sim/devices/touch_stand_in.h"
#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

TEST(UiTouch, ScriptedPressesAreReadAndClamped)
{
    TempDeviceRoot root;
    root.write_file("/dev/input/event0", "");
    device_make_dirs("/tmp");
    ASSERT_EQ(ui_touch_init(), 0);
    EXPECT_EQ(root.read_file("/tmp/pointercal"), "8279 -3 -1412288 12 -4941 18807080 65536 480 272\n");
    lv_disp_drv_t panel{};
    panel.hor_res = 480;
    panel.ver_res = 272;
    lv_disp_t display{};
    display.driver = &panel;
    lv_indev_drv_t input{};
    input.disp = &display;
    lv_indev_data_t data{};
    ui_touch_read(&input, &data);
    EXPECT_EQ(data.state, LV_INDEV_STATE_RELEASED);

    sim_touch_append("/dev/input/event0", 100, 50, 200);
    sim_touch_append("/dev/input/event0", 120, 60, 180);
    ui_touch_read(&input, &data);
    EXPECT_EQ(data.state, LV_INDEV_STATE_PRESSED);
    EXPECT_EQ(data.point.x, 120);
    EXPECT_EQ(data.point.y, 60);
    ui_touch_read(&input, &data);  // no new sample: the last one again
    EXPECT_EQ(data.point.x, 120);

    // With a width of 480, x 900 becomes 479; y -5 becomes 0, and zero pressure means released.
    sim_touch_append("/dev/input/event0", 900, -5, 0);
    ui_touch_read(&input, &data);
    EXPECT_EQ(data.state, LV_INDEV_STATE_RELEASED);
    EXPECT_EQ(data.point.x, 479);
    EXPECT_EQ(data.point.y, 0);
}

// The library reports the failure; the printer program ends with status 1
// on it (tests/app/printer_process_test.cpp).
TEST(UiTouch, MissingPanelIsAFailureStatus)
{
    // No event0 is created here, and that makes the init fail.
    TempDeviceRoot root;
    device_make_dirs("/tmp");
    EXPECT_EQ(ui_touch_init(), -1);
}
