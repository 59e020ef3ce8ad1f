#include "tests/ui/lvgl/ui_test_scene.h"

#include "tests/support/reference_image.h"
#include "tests/support/temp_root.h"
#include "ui/lvgl/img/lv_fs.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

// An image sized to its content takes its picture's size, and turns about
// the picture's centre unless a pivot is set; a picture that cannot be read
// leaves it empty. A new source brings the new size.
TEST(Img, SizedToItsPicture)
{
    TempDeviceRoot root;
    UiHarness ui;
    lv_fs_stdio_init();
    lv_img_cache_invalidate_src(nullptr);
    for (auto [path, w, h] : {std::tuple<const char*, int, int>{"/app/resources/images/wait_img.png", 48, 48},
                              {"/app/resources/images/94.png", 272, 142}}) {
        root.write_file(path, "");
        std::vector<uint32_t> pixels(static_cast<size_t>(w) * h, 0xFF438DFFu);
        ASSERT_TRUE(reference_image::write_png(root.path(path), pixels, w, h));
    }
    struct Case {
        const char* src;
        lv_coord_t w;
        lv_coord_t h;
    };
    const Case cases[] = {
        {"S:/app/resources/images/wait_img.png", 48, 48},
        {"S:/app/resources/images/94.png", 272, 142},
        {"S:/app/resources/images/missing.png", 0, 0},
    };
    lv_obj_t* img = lv_img_create(lv_scr_act());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.src);
        lv_img_set_src(img, c.src);
        EXPECT_EQ(lv_obj_get_width(img), c.w);
        EXPECT_EQ(lv_obj_get_height(img), c.h);
        lv_point_t pivot;
        lv_img_get_pivot(img, &pivot);
        EXPECT_EQ(pivot.x, c.w / 2);
        EXPECT_EQ(pivot.y, c.h / 2);
    }
    lv_img_cache_invalidate_src(nullptr);
}
