// Drawing into a 32-bit draw buffer (0xAARRGGBB) through Cairo: rectangles
// with corner radius, borders on chosen sides and gradients, images zoomed
// and turned about their pivot, text runs and lines. The descriptors carry
// the fields of LVGL 8.3's draw descriptors that the screens' styles set, so
// the object tree's draw step fills them from an object's styles and hands
// them to the draw calls with the object's area.
//
// Everything runs on the UI thread.
#pragma once

#include "ui/lvgl/lv_types.h"

#include <cstdint>

struct _lv_font_t;
typedef struct _lv_font_t lv_font_t;
struct lv_text_layout_t;

#define LV_RADIUS_CIRCLE 0x7FFF
#define LV_IMG_ZOOM_NONE 256
#define LV_GRADIENT_MAX_STOPS 2

typedef uint8_t lv_blend_mode_t;
enum {
    LV_BLEND_MODE_NORMAL,
    LV_BLEND_MODE_ADDITIVE,
    LV_BLEND_MODE_SUBTRACTIVE,
    LV_BLEND_MODE_MULTIPLY,
};

typedef uint8_t lv_grad_dir_t;
enum {
    LV_GRAD_DIR_NONE,
    LV_GRAD_DIR_VER,
    LV_GRAD_DIR_HOR,
};

typedef uint8_t lv_border_side_t;
enum {
    LV_BORDER_SIDE_NONE = 0x00,
    LV_BORDER_SIDE_BOTTOM = 0x01,
    LV_BORDER_SIDE_TOP = 0x02,
    LV_BORDER_SIDE_LEFT = 0x04,
    LV_BORDER_SIDE_RIGHT = 0x08,
    LV_BORDER_SIDE_FULL = 0x0F,
    LV_BORDER_SIDE_INTERNAL = 0x10,
};

typedef uint8_t lv_text_align_t;
enum {
    LV_TEXT_ALIGN_AUTO,
    LV_TEXT_ALIGN_LEFT,
    LV_TEXT_ALIGN_CENTER,
    LV_TEXT_ALIGN_RIGHT,
};

typedef uint8_t lv_text_flag_t;
enum {
    LV_TEXT_FLAG_NONE = 0x00,
    LV_TEXT_FLAG_RECOLOR = 0x01,
    LV_TEXT_FLAG_EXPAND = 0x02,
    LV_TEXT_FLAG_FIT = 0x04,
};

typedef uint8_t lv_text_decor_t;
enum {
    LV_TEXT_DECOR_NONE = 0x00,
    LV_TEXT_DECOR_UNDERLINE = 0x01,
    LV_TEXT_DECOR_STRIKETHROUGH = 0x02,
};

typedef struct {
    lv_color_t color;
    uint8_t frac;  // 0 at the start of the area, 255 at its end
} lv_gradient_stop_t;

typedef struct {
    lv_gradient_stop_t stops[LV_GRADIENT_MAX_STOPS];
    uint8_t stops_count;
    lv_grad_dir_t dir;
} lv_grad_dsc_t;

typedef struct {
    lv_coord_t radius;
    lv_blend_mode_t blend_mode;

    lv_color_t bg_color;  // used when bg_grad.dir is LV_GRAD_DIR_NONE
    lv_grad_dsc_t bg_grad;
    lv_opa_t bg_opa;

    lv_color_t border_color;
    lv_coord_t border_width;
    lv_opa_t border_opa;
    lv_border_side_t border_side;
    uint8_t border_post;  // drawn after the children (the object tree decides when)

    lv_color_t outline_color;
    lv_coord_t outline_width;
    lv_coord_t outline_pad;
    lv_opa_t outline_opa;
} lv_draw_rect_dsc_t;

typedef struct {
    const lv_font_t* font;
    lv_color_t color;
    lv_coord_t line_space;
    lv_coord_t letter_space;
    lv_coord_t ofs_x;  // scrolled text: where the text starts within the area
    lv_coord_t ofs_y;
    lv_opa_t opa;
    lv_text_align_t align;
    lv_text_flag_t flag;
    lv_text_decor_t decor;
    lv_blend_mode_t blend_mode;
} lv_draw_label_dsc_t;

typedef struct {
    int16_t angle;  // tenths of a degree, clockwise
    uint16_t zoom;  // 256 draws the picture at its size
    lv_point_t pivot;  // from the picture's top-left corner, unzoomed
    lv_color_t recolor;
    lv_opa_t recolor_opa;
    lv_opa_t opa;
    lv_blend_mode_t blend_mode;
    int32_t frame_id;
    uint8_t antialias;
} lv_draw_img_dsc_t;

typedef struct {
    lv_color_t color;
    lv_coord_t width;
    lv_coord_t dash_width;
    lv_coord_t dash_gap;
    lv_opa_t opa;
    lv_blend_mode_t blend_mode;
    uint8_t round_start;
    uint8_t round_end;
    uint8_t raw_end;  // no end caps at all, for lines that join others
} lv_draw_line_dsc_t;

// The target of the draw calls: the buffer that holds the pixels of
// buf_area (rows lv_area_get_width(buf_area) pixels long) and the area that
// the calls may touch now, in screen coordinates. The object tree narrows
// clip_area to each object's visible part as it walks down.
typedef struct _lv_draw_ctx_t {
    void* buf;
    lv_area_t* buf_area;
    const lv_area_t* clip_area;
    void* cairo;  // the Cairo context over buf, owned by the context
} lv_draw_ctx_t;

// Opens a draw context over a buffer of buf_area's size; the clip starts as
// the whole buffer. Every init is paired with lv_draw_ctx_deinit.
void lv_draw_ctx_init(lv_draw_ctx_t* ctx, void* buf, lv_area_t* buf_area);
void lv_draw_ctx_deinit(lv_draw_ctx_t* ctx);

void lv_draw_rect_dsc_init(lv_draw_rect_dsc_t* dsc);
void lv_draw_label_dsc_init(lv_draw_label_dsc_t* dsc);
void lv_draw_img_dsc_init(lv_draw_img_dsc_t* dsc);
void lv_draw_line_dsc_init(lv_draw_line_dsc_t* dsc);

// The background, then the border, then the outline of an object's area.
void lv_draw_rect(lv_draw_ctx_t* ctx, const lv_draw_rect_dsc_t* dsc, const lv_area_t* coords);
// Text in an area: wrapped at the area's width (unless LV_TEXT_FLAG_EXPAND),
// aligned, with "#rrggbb text#" colour markup under LV_TEXT_FLAG_RECOLOR.
void lv_draw_label(lv_draw_ctx_t* ctx, const lv_draw_label_dsc_t* dsc, const lv_area_t* coords, const char* txt);
// Text already laid out (lv_text_layout), so a label that ends in dots or
// scrolls draws what its own layout decided; the layout's lines start at
// coords' top-left, moved by dsc's ofs_x and ofs_y.
void lv_draw_label_layout(lv_draw_ctx_t* ctx, const lv_draw_label_dsc_t* dsc, const lv_area_t* coords,
                          const lv_text_layout_t* layout);
// A picture whose unzoomed, unturned place is coords: src is a path on a
// drive ("S:/app/resources/images/x.png") or an lv_img_dsc_t. A picture that
// cannot be read draws nothing.
void lv_draw_img(lv_draw_ctx_t* ctx, const lv_draw_img_dsc_t* dsc, const lv_area_t* coords, const void* src);
void lv_draw_line(lv_draw_ctx_t* ctx, const lv_draw_line_dsc_t* dsc, const lv_point_t* p1, const lv_point_t* p2);
