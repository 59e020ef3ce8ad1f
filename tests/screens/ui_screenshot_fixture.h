// The whole interface drawn by the library onto the device's 480 x 272
// panel turned by software, through the display port into the simulated
// framebuffer, with the pictures given laid out; its screenshots are saved
// by the framebuffer's screenshot and compared with their reviewed pictures
// (tests/screens/reference; scripts/ui-references.sh rewrites them).
#pragma once

#include "screens/popups/ui_keyboard.h"
#include "screens/popups/ui_popup_dialogs.h"

#include "host/command_queues.h"
#include "platform/device_path.h"
#include "screens/ui_runtime.h"
#include "sim/devices/device_layout.h"
#include "sim/devices/framebuffer_stand_in.h"
#include "tests/screens/ui_popup_fixture.h"
#include "tests/support/reference_image.h"
#include "tests/support/ui_drawn_screen.h"
#include "ui/lvgl/img/lv_img_decoder.h"
#include "ui/ui_fbdev.h"
#include "ui/ui_printer_api.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

struct UiScreenshot {
    TempDeviceRoot root;
    bool pictures;
    struct Fonts {
        ~Fonts() { lv_freetype_destroy(); }
    } fonts;
    UiDrawnScreen screen{480, 272, LV_DISP_ROT_270};

    explicit UiScreenshot(const std::vector<std::string>& picture_names)
        : pictures((lay_out_pictures(root, picture_names), device_make_dirs("/dev"),
                    sim_framebuffer_create("/dev/fb0"), true))
    {
        EXPECT_TRUE(sim_lay_out_font());
        lv_img_cache_invalidate_src(nullptr);
        ui_fbdev_init(3);
        screen.ui().disp()->driver->flush_cb = ui_fbdev_flush;
        register_ui_callbacks();
        ui_command_queue.clear();
        ui_init();
        ui_language = UI_LANGUAGE_ENGLISH;
        ui_popup_links.get_fan_percent = [] { return 60; };
        ui_keyboard_mode = 0;
        ui_keyboard_build_keys();
    }
    ~UiScreenshot()
    {
        ui_popup_dismiss_all();
        ui_popup_links_reset();
        ui_fbdev_exit();
        ui_core_queue.reset();
        ui_status_bar.obj = nullptr;
        ui_command_queue.clear();
        lv_img_cache_invalidate_src(nullptr);
    }
    UiScreenshot(const UiScreenshot&) = delete;
    UiScreenshot& operator=(const UiScreenshot&) = delete;

    void pass()
    {
        ui_update();
        screen.ui().advance(10);
    }

    // Close to the reviewed picture; or, with live areas (values of the
    // machine the test runs on), equal to it outside them.
    ::testing::AssertionResult shows_as(const char* name, const std::vector<reference_image::LiveArea>& live = {})
    {
        screen.refresh();
        const std::string shot = root.path("/screen.png");
        if (!sim_framebuffer_save_png(device_path("/dev/fb0"), shot))
            return ::testing::AssertionFailure() << "no screenshot";
        std::vector<uint32_t> pixels;
        int width = 0, height = 0;
        if (!reference_image::read_png(shot, &pixels, &width, &height))
            return ::testing::AssertionFailure() << "screenshot unreadable";
        if (!live.empty())
            return reference_image::matches_exactly(UI_SCREENS_REFERENCE_DIR, name, pixels, width, height, live);
        return reference_image::matches(UI_SCREENS_REFERENCE_DIR, name, pixels, width, height);
    }
};
