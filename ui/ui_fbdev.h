// The display port: the framebuffer "/dev/fb0" (a 480 x 272 landscape panel)
// behind the portrait 272 x 480 interface, and the boot-animation blit.
#pragma once

#include "ui/lvgl/lv_disp.h"

#include <cstddef>
#include <cstdint>

extern int ui_fbdev_rotation;

// Opens and maps the framebuffer; on failure prints the reason and leaves the
// port unmapped (flushes then copy nothing).
void ui_fbdev_init(int rotation);
void ui_fbdev_exit();
void ui_fbdev_get_sizes(int* width, int* height);
bool ui_fbdev_is_mapped();

uint32_t* ui_draw_buffer_alloc(size_t size);
void ui_draw_buffer_free(uint32_t** buffer);

// The display driver's flush callback: copies the area's rows into the
// framebuffer and reports the flush done.
void ui_fbdev_flush(lv_disp_drv_t* driver, const lv_area_t* area, lv_color_t* pixels);
// Copies a full-screen portrait image into one or both destinations (rows
// xres pixels apart) with the port's rotation; a null destination is skipped.
void ui_fbdev_blit_rotated(uint32_t* framebuffer, uint32_t* second, const lv_area_t* area, const uint32_t* pixels);
void ui_fbdev_show_frame(lv_disp_drv_t* driver, const lv_area_t* area, const uint32_t* pixels);
