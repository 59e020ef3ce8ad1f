// Labels that take the size of their text in their font, as on the device,
// on the harness's headless display: the drawing half's measuring joined in
// for the holder's lifetime, its renderer left out (the harness has no draw
// buffer). The headless tests that follow see the library as before.
#pragma once

#include "ui/lvgl/draw/lv_obj_draw.h"
#include "ui/lvgl/lvgl.h"

struct UiMeasuredLabels {
    UiMeasuredLabels()
    {
        lv_draw_init();
        lv_disp_set_render_cb(nullptr);
    }
    ~UiMeasuredLabels() { lv_draw_deinit(); }
    UiMeasuredLabels(const UiMeasuredLabels&) = delete;
    UiMeasuredLabels& operator=(const UiMeasuredLabels&) = delete;
};
