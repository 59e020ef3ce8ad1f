// A font as the widgets see it: its line metrics and the FreeType font
// behind it (ui/lvgl/font/lv_freetype.h makes them).
#pragma once

#include "ui/lvgl/lv_types.h"

#include <cstdint>

typedef struct _lv_font_t {
    lv_coord_t line_height;  // from the top of the highest glyph to the bottom of the lowest
    lv_coord_t base_line;    // from the bottom of the line up to the baseline
    int8_t underline_position;
    int8_t underline_thickness;
    void* dsc;  // the FreeType font
    const struct _lv_font_t* fallback;
    void* user_data;
} lv_font_t;

static inline lv_coord_t lv_font_get_line_height(const lv_font_t* font)
{
    return font->line_height;
}
