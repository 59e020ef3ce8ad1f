// Local style properties of objects, per part and state, as LVGL 8.3's
// lv_obj_set_style_<property> calls set them, and the plain default theme
// under them. A property resolves to the matching style (its part, a state
// the object has) with the highest state value, the object's own values
// before the theme's at equal state; text properties then come from the
// parent; last a default value.
#pragma once

#include "ui/lvgl/lv_obj.h"

#include <cstdint>

// Declared without its definition because this header only passes fonts around as pointers; code
// that looks inside a font must include the full type itself.
struct _lv_font_t;
typedef struct _lv_font_t lv_font_t;

#ifndef LV_RADIUS_CIRCLE
// The largest value an int16_t holds (32767), so it fits lv_coord_t and goes through the radius
// property like an ordinary radius. The guard lets an earlier definition stand.
#define LV_RADIUS_CIRCLE 0x7FFF
#endif

// Nothing in the union records which member was filled. The property decides it, through the
// member column of the list below: text_font goes in ptr, bg_color in color, pad_top in num. Where
// pointers are 64 bits wide, writing num or color leaves the other bytes unset, so compare values
// by member and not as raw bytes.
typedef union {
    // Carries coordinates, opacities, enums, bools and the uint32_t animation times, so the value
    // has to be cast back to the property's own type when read.
    int32_t num;
    const void* ptr;
    // Defaults for colours are written in the list as the full 32-bit value with alpha on top:
    // 0xFFFFFFFF is opaque white, 0xFF000000 opaque black.
    lv_color_t color;
} lv_style_value_t;

// name, NAME, value type, union member, default value, inherited from the parent
#define LV_STYLE_PROP_LIST(ENTRY)                                                    \
    ENTRY(width, WIDTH, lv_coord_t, num, 0, false)                                   \
    ENTRY(min_width, MIN_WIDTH, lv_coord_t, num, 0, false)                           \
    ENTRY(max_width, MAX_WIDTH, lv_coord_t, num, LV_COORD_MAX, false)                \
    ENTRY(height, HEIGHT, lv_coord_t, num, 0, false)                                 \
    ENTRY(min_height, MIN_HEIGHT, lv_coord_t, num, 0, false)                         \
    ENTRY(max_height, MAX_HEIGHT, lv_coord_t, num, LV_COORD_MAX, false)              \
    ENTRY(x, X, lv_coord_t, num, 0, false)                                           \
    ENTRY(y, Y, lv_coord_t, num, 0, false)                                           \
    ENTRY(align, ALIGN, lv_align_t, num, LV_ALIGN_DEFAULT, false)                    \
    ENTRY(translate_x, TRANSLATE_X, lv_coord_t, num, 0, false)                       \
    ENTRY(translate_y, TRANSLATE_Y, lv_coord_t, num, 0, false)                       \
    ENTRY(transform_zoom, TRANSFORM_ZOOM, lv_coord_t, num, 256, false)               \
    ENTRY(transform_angle, TRANSFORM_ANGLE, lv_coord_t, num, 0, false)               \
    ENTRY(pad_top, PAD_TOP, lv_coord_t, num, 0, false)                               \
    ENTRY(pad_bottom, PAD_BOTTOM, lv_coord_t, num, 0, false)                         \
    ENTRY(pad_left, PAD_LEFT, lv_coord_t, num, 0, false)                             \
    ENTRY(pad_right, PAD_RIGHT, lv_coord_t, num, 0, false)                           \
    ENTRY(pad_row, PAD_ROW, lv_coord_t, num, 0, false)                               \
    ENTRY(pad_column, PAD_COLUMN, lv_coord_t, num, 0, false)                         \
    ENTRY(bg_color, BG_COLOR, lv_color_t, color, 0xFFFFFFFF, false)                  \
    ENTRY(bg_opa, BG_OPA, lv_opa_t, num, LV_OPA_TRANSP, false)                       \
    ENTRY(bg_grad_color, BG_GRAD_COLOR, lv_color_t, color, 0xFF000000, false)        \
    ENTRY(bg_grad_dir, BG_GRAD_DIR, uint8_t, num, 0, false)                          \
    ENTRY(bg_img_src, BG_IMG_SRC, const void*, ptr, 0, false)                        \
    ENTRY(bg_img_opa, BG_IMG_OPA, lv_opa_t, num, LV_OPA_COVER, false)                \
    ENTRY(border_color, BORDER_COLOR, lv_color_t, color, 0xFF000000, false)          \
    ENTRY(border_opa, BORDER_OPA, lv_opa_t, num, LV_OPA_COVER, false)                \
    ENTRY(border_width, BORDER_WIDTH, lv_coord_t, num, 0, false)                     \
    ENTRY(border_side, BORDER_SIDE, uint8_t, num, 0x0F, false)                       \
    ENTRY(outline_width, OUTLINE_WIDTH, lv_coord_t, num, 0, false)                   \
    ENTRY(outline_color, OUTLINE_COLOR, lv_color_t, color, 0xFF000000, false)        \
    ENTRY(outline_opa, OUTLINE_OPA, lv_opa_t, num, LV_OPA_COVER, false)              \
    ENTRY(outline_pad, OUTLINE_PAD, lv_coord_t, num, 0, false)                       \
    ENTRY(shadow_width, SHADOW_WIDTH, lv_coord_t, num, 0, false)                     \
    ENTRY(shadow_ofs_x, SHADOW_OFS_X, lv_coord_t, num, 0, false)                     \
    ENTRY(shadow_ofs_y, SHADOW_OFS_Y, lv_coord_t, num, 0, false)                     \
    ENTRY(shadow_spread, SHADOW_SPREAD, lv_coord_t, num, 0, false)                   \
    ENTRY(shadow_color, SHADOW_COLOR, lv_color_t, color, 0xFF000000, false)          \
    ENTRY(shadow_opa, SHADOW_OPA, lv_opa_t, num, LV_OPA_COVER, false)                \
    ENTRY(img_opa, IMG_OPA, lv_opa_t, num, LV_OPA_COVER, false)                      \
    ENTRY(img_recolor, IMG_RECOLOR, lv_color_t, color, 0xFF000000, false)            \
    ENTRY(img_recolor_opa, IMG_RECOLOR_OPA, lv_opa_t, num, LV_OPA_TRANSP, false)     \
    ENTRY(line_width, LINE_WIDTH, lv_coord_t, num, 0, false)                         \
    ENTRY(line_color, LINE_COLOR, lv_color_t, color, 0xFF000000, false)              \
    ENTRY(line_opa, LINE_OPA, lv_opa_t, num, LV_OPA_COVER, false)                    \
    ENTRY(line_rounded, LINE_ROUNDED, bool, num, 0, false)                           \
    ENTRY(arc_width, ARC_WIDTH, lv_coord_t, num, 0, false)                           \
    ENTRY(arc_color, ARC_COLOR, lv_color_t, color, 0xFF000000, false)                \
    ENTRY(arc_opa, ARC_OPA, lv_opa_t, num, LV_OPA_COVER, false)                      \
    ENTRY(arc_rounded, ARC_ROUNDED, bool, num, 0, false)                             \
    ENTRY(text_color, TEXT_COLOR, lv_color_t, color, 0xFF000000, true)               \
    ENTRY(text_opa, TEXT_OPA, lv_opa_t, num, LV_OPA_COVER, true)                     \
    ENTRY(text_font, TEXT_FONT, const lv_font_t*, ptr, 0, true)                      \
    ENTRY(text_letter_space, TEXT_LETTER_SPACE, lv_coord_t, num, 0, true)            \
    ENTRY(text_line_space, TEXT_LINE_SPACE, lv_coord_t, num, 0, true)                \
    ENTRY(text_decor, TEXT_DECOR, uint8_t, num, 0, true)                             \
    ENTRY(text_align, TEXT_ALIGN, uint8_t, num, 0, true)                             \
    ENTRY(radius, RADIUS, lv_coord_t, num, 0, false)                                 \
    ENTRY(clip_corner, CLIP_CORNER, bool, num, 0, false)                             \
    ENTRY(opa, OPA, lv_opa_t, num, LV_OPA_COVER, true)                               \
    ENTRY(anim_time, ANIM_TIME, uint32_t, num, 0, false)                             \
    ENTRY(anim_speed, ANIM_SPEED, uint32_t, num, 0, false)                           \
    ENTRY(blend_mode, BLEND_MODE, uint8_t, num, 0, false)                            \
    ENTRY(base_dir, BASE_DIR, uint8_t, num, 0, true)

// Holds one of the LV_STYLE_ numbers below, which are plain enum constants, so the compiler
// accepts other integers here too.
typedef uint16_t lv_style_prop_t;
// The list numbers the properties in its own order from 1: LV_STYLE_WIDTH is 1, LV_STYLE_MIN_WIDTH
// 2, LV_STYLE_MAX_WIDTH 3. A row added in the middle shifts every later number, so everything that
// uses these constants must be rebuilt together.
enum {
    // Zero stays out of the list, so a zeroed property number does not name a real property.
    LV_STYLE_PROP_INV = 0,
#define LV_STYLE_PROP_ENUM_(n, N, T, M, D, I) LV_STYLE_##N,
    // The constant after the expansion is one past the last property, so real numbers p satisfy 0
    // < p < _LV_STYLE_LAST_BUILT_IN_PROP.
    LV_STYLE_PROP_LIST(LV_STYLE_PROP_ENUM_)
#undef LV_STYLE_PROP_ENUM_
    _LV_STYLE_LAST_BUILT_IN_PROP,
};

// A style shared by objects (lv_obj_add_style): properties set once, read
// through each object it is added to. The object's own values come first,
// then shared styles, the latest added first, then the theme; a higher state
// beats all of them.
typedef struct {
    // Copying the struct copies this pointer and not the list behind it, so two copies would share
    // one list.
    void* props;  // the library's own list of properties and values
    uint16_t prop_cnt;
} lv_style_t;

// A style declared as a local variable starts with an indeterminate props pointer, so this has to
// run before any other call reads the style.
void lv_style_init(lv_style_t* style);
// Removes every property (and frees what the style held).
void lv_style_reset(lv_style_t* style);
// Takes no selector, since part and state belong to the link made by lv_obj_add_style; one style
// can serve the default state of one object and the pressed state of another. When the style is
// already in use, lv_obj_report_style_change passes the new value on.
void lv_style_set_prop(lv_style_t* style, lv_style_prop_t prop, lv_style_value_t value);
// The result is separate from the value because 0 is a valid setting: a style with pad_top 0
// differs from one that does not set pad_top.
lv_res_t lv_style_get_prop(const lv_style_t* style, lv_style_prop_t prop, lv_style_value_t* value);
// Not the same as setting the default value: pad_top set to 0 still hides a theme's padding at
// equal state, while removing it lets the theme's value through.
bool lv_style_remove_prop(lv_style_t* style, lv_style_prop_t prop);
// The object keeps the style's address (LvStyleRef in lv_private.h), not a copy, so the style must
// outlive its use there and must not move. A style on the stack of a function that returns will
// not do.
void lv_obj_add_style(lv_obj_t* obj, lv_style_t* style, lv_style_selector_t selector);
// A null style removes every shared style of the selector (LV_PART_ANY |
// LV_STATE_ANY: of every selector).
void lv_obj_remove_style(lv_obj_t* obj, lv_style_t* style, lv_style_selector_t selector);
// Objects using the style (null: every style) take its changed values.
void lv_obj_report_style_change(lv_style_t* style);

// The untyped form of lv_obj_set_style_<property>. The compiler cannot check that the member
// filled in value fits prop, which the typed setters avoid by taking the property's own type.
void lv_obj_set_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop, lv_style_value_t value,
                                 lv_style_selector_t selector);
// LV_RES_OK with the value when the object sets the property itself there.
lv_res_t lv_obj_get_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop, lv_style_value_t* value,
                                     lv_style_selector_t selector);
// Uncovers whatever comes next: with an own pad_top of 4 over a shared style's 8 in the same
// state, the object resolves to 8 afterwards.
bool lv_obj_remove_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop, lv_style_selector_t selector);
// Takes a part but no state, because the object's current state takes part in the choice. With an
// own bg_opa of 255 for the default state and a theme value of 127 for pressed, a pressed object
// gets 127: the higher state wins over the object's own value.
lv_style_value_t lv_obj_get_style_prop(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop);
// Removes the object's own and the theme's styles of every part and state.
void lv_obj_remove_style_all(lv_obj_t* obj);
// The list's last column marks the inherited properties: the text_ ones, and also opa and
// base_dir.
bool lv_style_prop_has_flag_inherit(lv_style_prop_t prop);
// The default sits in the member the list names for the property. Not every default is 0:
// max_width and max_height start at LV_COORD_MAX, transform_zoom at 256.
lv_style_value_t lv_style_prop_get_default(lv_style_prop_t prop);

// One row of the list yields three declarations; pad_top gives lv_obj_set_style_pad_top,
// lv_obj_get_style_pad_top and lv_style_set_pad_top. A new row therefore also needs their three
// definitions, or callers fail to link.
#define LV_STYLE_PROP_API_(n, N, T, M, D, I)                                              \
    void lv_obj_set_style_##n(lv_obj_t* obj, T value, lv_style_selector_t selector); \
    T lv_obj_get_style_##n(const lv_obj_t* obj, uint32_t part);                      \
    void lv_style_set_##n(lv_style_t* style, T value);
// LV_STYLE_PROP_LIST stays defined after this, so source files can expand it again with an ENTRY
// of their own.
LV_STYLE_PROP_LIST(LV_STYLE_PROP_API_)
#undef LV_STYLE_PROP_API_

static inline void lv_style_set_pad_all(lv_style_t* style, lv_coord_t value)
{
    // There is no single padding property, so each side is written by itself and can be changed or
    // removed alone later. The row and column gaps stay as they were.
    lv_style_set_pad_left(style, value);
    lv_style_set_pad_right(style, value);
    lv_style_set_pad_top(style, value);
    lv_style_set_pad_bottom(style, value);
}
// Undoing this takes four removals, one for each side, with the same selector.
static inline void lv_obj_set_style_pad_all(lv_obj_t* obj, lv_coord_t value, lv_style_selector_t selector)
{
    lv_obj_set_style_pad_left(obj, value, selector);
    lv_obj_set_style_pad_right(obj, value, selector);
    lv_obj_set_style_pad_top(obj, value, selector);
    lv_obj_set_style_pad_bottom(obj, value, selector);
}
// Leaves the top and bottom padding to whatever they already resolve to.
static inline void lv_obj_set_style_pad_hor(lv_obj_t* obj, lv_coord_t value, lv_style_selector_t selector)
{
    lv_obj_set_style_pad_left(obj, value, selector);
    lv_obj_set_style_pad_right(obj, value, selector);
}
static inline void lv_obj_set_style_pad_ver(lv_obj_t* obj, lv_coord_t value, lv_style_selector_t selector)
{
    lv_obj_set_style_pad_top(obj, value, selector);
    lv_obj_set_style_pad_bottom(obj, value, selector);
}
// These are the gaps between children that a layout places, not the padding at the object's edges.
static inline void lv_obj_set_style_pad_gap(lv_obj_t* obj, lv_coord_t value, lv_style_selector_t selector)
{
    lv_obj_set_style_pad_row(obj, value, selector);
    lv_obj_set_style_pad_column(obj, value, selector);
}
// Gives width and height the same number, so it suits square objects; other shapes need the two
// setters separately.
static inline void lv_obj_set_style_size(lv_obj_t* obj, lv_coord_t value, lv_style_selector_t selector)
{
    lv_obj_set_style_width(obj, value, selector);
    lv_obj_set_style_height(obj, value, selector);
}
