// The FreeType fonts' inner calls for the text layout and the draw code.
#pragma once

#include "ui/lvgl/font/lv_font.h"

#include <cstdint>

typedef struct _cairo_surface cairo_surface_t;
typedef struct hb_font_t hb_font_t;

struct lv_ft_glyph_t {
    cairo_surface_t* mask;  // A8 coverage, null for a glyph without pixels
    int left;               // from the pen to the mask's left edge
    int top;                // from the baseline up to the mask's top edge
};

// The HarfBuzz font of a FreeType font (positions in 1/64 pixel).
hb_font_t* lv_ft_hb_font(const lv_font_t* font);

// A rendered glyph, from the cache or rendered now. The mask is borrowed:
// it stays valid until the next call. False when the glyph cannot be rendered.
bool lv_ft_glyph_get(const lv_font_t* font, uint32_t glyph_index, lv_ft_glyph_t* glyph);
