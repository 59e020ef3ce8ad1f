// The interface's fonts: one FreeType face at every pixel size a screen uses.
#pragma once

#include "ui/lvgl/lvgl.h"
#include "ui/lvgl/font/lv_freetype.h"

// Font entry i has the pixel size i + 10 (10 to 26).
constexpr int UI_FONT_COUNT = 17;
extern lv_ft_info_t ui_fonts[UI_FONT_COUNT];
// Opens every size anew; a size that cannot be opened is logged and stays
// null.
void ui_fonts_init();
// The font of a pixel size (10 to 26), or null when it could not be opened.
const lv_font_t* ui_font(int pixel_size);
