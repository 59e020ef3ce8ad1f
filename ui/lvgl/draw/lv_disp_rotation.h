// The one mapping between the portrait screen the interface draws (272 x 480)
// and the landscape panel that shows it (480 x 272), turned by 270 degrees:
// the panel's first pixel shows the screen's bottom-left one, and the last
// pixel of the panel's first row the screen's top-left one. The flush turns
// drawn pixels with it and the touch input turns panel points back with it,
// so a tap lands on the pixel it touches.
#pragma once

#include "ui/lvgl/lv_types.h"

#include <cstdint>

// Panel point (column, row) of a screen point; screen_height is the
// portrait screen's height (the panel's width).
static inline lv_point_t lv_disp_rot270_to_panel(lv_point_t screen, lv_coord_t screen_height)
{
    return lv_point_t{static_cast<lv_coord_t>(screen_height - 1 - screen.y), screen.x};
}

// Screen point of a panel point.
static inline lv_point_t lv_disp_rot270_to_screen(lv_point_t panel, lv_coord_t screen_height)
{
    return lv_point_t{panel.y, static_cast<lv_coord_t>(screen_height - 1 - panel.x)};
}

// Panel area covered by a screen area.
static inline lv_area_t lv_disp_rot270_area_to_panel(const lv_area_t& screen, lv_coord_t screen_height)
{
    return lv_area_t{static_cast<lv_coord_t>(screen_height - 1 - screen.y2), screen.x1,
                     static_cast<lv_coord_t>(screen_height - 1 - screen.y1), screen.x2};
}

// Copies the pixels of a screen area, turned, into the panel area that
// lv_disp_rot270_area_to_panel gives for it. `screen` is the screen buffer's
// pixel (0, 0), `screen_stride` its row length in pixels; `panel` is where
// the panel area's top-left pixel goes, `panel_stride` the panel rows' length
// in pixels (the framebuffer's row, or the area's width for a flush buffer).
void lv_disp_rot270_copy(const uint32_t* screen, int screen_stride, const lv_area_t& area, uint32_t* panel,
                         int panel_stride);
