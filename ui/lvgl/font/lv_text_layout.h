// Text laid out in lines, the way a label shows it: UTF-8, shaped with
// HarfBuzz, broken at "\n", wrapped at a width, cut with "..." at a height,
// with "#rrggbb text#" colour markup. The label widget lays its text out
// once per change and draws the layout with lv_draw_label_layout (scrolling
// moves the layout, it does not redo it); lv_draw_label and lv_txt_get_size
// lay out on the way.
//
// Wrapping: a line breaks after a space or one of ",.;:-_)]}", and on
// either side of a CJK character; a word wider than the line breaks after
// its last character that fits, and a line holds at least one character.
// A space at the end of a wrapped line is kept but not counted in its width.
//
// Markup: "#" followed by six hex digits and a space starts a colour, the
// next "#" ends it; "##" is a "#" of the text. A colour that is not six hex
// digits leaves the text in the label's colour.
#pragma once

#include "ui/lvgl/draw/lv_draw.h"
#include "ui/lvgl/font/lv_font.h"

#include <cstdint>
#include <string>
#include <vector>

struct lv_text_glyph_t {
    uint32_t index;  // the glyph in the font
    int32_t x;       // from the line's start, 1/64 pixel
    int32_t y;       // up from the baseline, 1/64 pixel
    uint32_t color;  // 0xAARRGGBB of a colour markup, 0 for the label's colour
};

struct lv_text_line_t {
    uint32_t first_glyph;
    uint32_t glyph_count;
    lv_coord_t width;  // pixels
    lv_coord_t y;      // top of the line from the top of the text
};

struct lv_text_layout_params_t {
    const char* text;
    const lv_font_t* font;
    lv_coord_t max_width;   // where lines wrap; ignored under LV_TEXT_FLAG_EXPAND
    lv_coord_t max_height;  // where the text is cut with dots; ignored without dots
    lv_coord_t letter_space;
    lv_coord_t line_space;
    lv_text_flag_t flag;    // LV_TEXT_FLAG_RECOLOR, LV_TEXT_FLAG_EXPAND
    bool dots;              // end in "..." where the text overflows max_height
};

struct lv_text_layout_t {
    const lv_font_t* font = nullptr;
    lv_coord_t width = 0;   // the widest line
    lv_coord_t height = 0;  // every line with the spaces between them
    lv_coord_t line_height = 0;
    bool cut = false;       // the text ended in dots
    std::vector<lv_text_line_t> lines;
    std::vector<lv_text_glyph_t> glyphs;
    // Work space kept between layouts so that a layout of a known size allocates nothing.
    std::string visible;
    std::vector<uint32_t> visible_color;
    std::vector<int32_t> pens;  // where each glyph's advance starts, 1/64 pixel
};

void lv_text_layout_params_init(lv_text_layout_params_t* params);
void lv_text_layout(lv_text_layout_t* layout, const lv_text_layout_params_t* params);

// The size of a text as LVGL 8.3's lv_txt_get_size gives it (an empty text
// is one line high).
void lv_txt_get_size(lv_point_t* size_res, const char* text, const lv_font_t* font, lv_coord_t letter_space,
                     lv_coord_t line_space, lv_coord_t max_width, lv_text_flag_t flag);
