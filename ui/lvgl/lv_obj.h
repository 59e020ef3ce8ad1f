// The object tree of the UI library, written to LVGL 8.3's documented API:
// classes, create and delete, flags and states, parts, events, geometry
// (position, size, alignment, content size), scrolling, z-order and hit
// testing. Every object belongs to one display: a screen has no parent;
// everything else hangs below a screen or one of the display's two layers.
#pragma once

#include "ui/lvgl/lv_anim.h"
#include "ui/lvgl/lv_misc.h"
#include "ui/lvgl/lv_types.h"

#include <cstdint>

struct _lv_obj_t;
typedef struct _lv_obj_t lv_obj_t;
struct _lv_disp_t;
struct _lv_indev_t;
struct _lv_obj_spec_attr_t;

// ---- Events: LVGL 8.3's numbering (the screens name some by number) ----
typedef enum {
    LV_EVENT_ALL = 0,
    LV_EVENT_PRESSED,             // 1
    LV_EVENT_PRESSING,            // 2
    LV_EVENT_PRESS_LOST,          // 3
    LV_EVENT_SHORT_CLICKED,       // 4
    LV_EVENT_LONG_PRESSED,        // 5
    LV_EVENT_LONG_PRESSED_REPEAT, // 6
    LV_EVENT_CLICKED,             // 7
    LV_EVENT_RELEASED,            // 8
    LV_EVENT_SCROLL_BEGIN,        // 9
    LV_EVENT_SCROLL_END,          // 10
    LV_EVENT_SCROLL,              // 11
    LV_EVENT_GESTURE,             // 12
    LV_EVENT_KEY,                 // 13
    LV_EVENT_FOCUSED,             // 14
    LV_EVENT_DEFOCUSED,           // 15
    LV_EVENT_LEAVE,               // 16
    LV_EVENT_HIT_TEST,            // 17
    LV_EVENT_COVER_CHECK,         // 18
    LV_EVENT_REFR_EXT_DRAW_SIZE,  // 19
    LV_EVENT_DRAW_MAIN_BEGIN,     // 20
    LV_EVENT_DRAW_MAIN,           // 21
    LV_EVENT_DRAW_MAIN_END,       // 22
    LV_EVENT_DRAW_POST_BEGIN,     // 23
    LV_EVENT_DRAW_POST,           // 24
    LV_EVENT_DRAW_POST_END,       // 25
    LV_EVENT_DRAW_PART_BEGIN,     // 26
    LV_EVENT_DRAW_PART_END,       // 27
    LV_EVENT_VALUE_CHANGED,       // 28
    LV_EVENT_INSERT,              // 29
    LV_EVENT_REFRESH,             // 30
    LV_EVENT_READY,               // 31
    LV_EVENT_CANCEL,              // 32
    LV_EVENT_DELETE,              // 33
    LV_EVENT_CHILD_CHANGED,       // 34
    LV_EVENT_CHILD_CREATED,       // 35
    LV_EVENT_CHILD_DELETED,       // 36
    LV_EVENT_SCREEN_UNLOAD_START, // 37
    LV_EVENT_SCREEN_LOAD_START,   // 38
    LV_EVENT_SCREEN_LOADED,       // 39
    LV_EVENT_SCREEN_UNLOADED,     // 40
    LV_EVENT_SIZE_CHANGED,        // 41
    LV_EVENT_STYLE_CHANGED,       // 42
    LV_EVENT_LAYOUT_CHANGED,      // 43
    LV_EVENT_GET_SELF_SIZE,       // 44
    _LV_EVENT_LAST,
    LV_EVENT_PREPROCESS = 0x80,   // with a code: the callback runs before the others
} lv_event_code_t;

typedef struct _lv_event_t {
    lv_obj_t* target;          // the object the event was sent to
    lv_obj_t* current_target;  // the object whose callbacks run now (differs while bubbling)
    lv_event_code_t code;
    void* user_data;
    void* param;
    struct _lv_event_t* prev;
    uint8_t deleted : 1;
    uint8_t stop_processing : 1;
    uint8_t stop_bubbling : 1;
} lv_event_t;

typedef void (*lv_event_cb_t)(lv_event_t* e);

typedef struct _lv_event_dsc_t {
    lv_event_cb_t cb;
    void* user_data;
    lv_event_code_t filter;
} lv_event_dsc_t;

// ---- Flags, states, parts ----
typedef uint32_t lv_obj_flag_t;
enum {
    LV_OBJ_FLAG_HIDDEN = (1L << 0),
    LV_OBJ_FLAG_CLICKABLE = (1L << 1),
    LV_OBJ_FLAG_CLICK_FOCUSABLE = (1L << 2),
    LV_OBJ_FLAG_CHECKABLE = (1L << 3),
    LV_OBJ_FLAG_SCROLLABLE = (1L << 4),
    LV_OBJ_FLAG_SCROLL_ELASTIC = (1L << 5),
    LV_OBJ_FLAG_SCROLL_MOMENTUM = (1L << 6),
    LV_OBJ_FLAG_SCROLL_ONE = (1L << 7),
    LV_OBJ_FLAG_SCROLL_CHAIN_HOR = (1L << 8),
    LV_OBJ_FLAG_SCROLL_CHAIN_VER = (1L << 9),
    LV_OBJ_FLAG_SCROLL_CHAIN = (LV_OBJ_FLAG_SCROLL_CHAIN_HOR | LV_OBJ_FLAG_SCROLL_CHAIN_VER),
    LV_OBJ_FLAG_SCROLL_ON_FOCUS = (1L << 10),
    LV_OBJ_FLAG_SCROLL_WITH_ARROW = (1L << 11),
    LV_OBJ_FLAG_SNAPPABLE = (1L << 12),
    LV_OBJ_FLAG_PRESS_LOCK = (1L << 13),
    LV_OBJ_FLAG_EVENT_BUBBLE = (1L << 14),
    LV_OBJ_FLAG_GESTURE_BUBBLE = (1L << 15),
    LV_OBJ_FLAG_ADV_HITTEST = (1L << 16),
    LV_OBJ_FLAG_IGNORE_LAYOUT = (1L << 17),
    LV_OBJ_FLAG_FLOATING = (1L << 18),
    LV_OBJ_FLAG_OVERFLOW_VISIBLE = (1L << 19),
    LV_OBJ_FLAG_LAYOUT_1 = (1L << 23),
    LV_OBJ_FLAG_LAYOUT_2 = (1L << 24),
    LV_OBJ_FLAG_WIDGET_1 = (1L << 25),
    LV_OBJ_FLAG_WIDGET_2 = (1L << 26),
    LV_OBJ_FLAG_USER_1 = (1L << 27),
    LV_OBJ_FLAG_USER_2 = (1L << 28),
    LV_OBJ_FLAG_USER_3 = (1L << 29),
    LV_OBJ_FLAG_USER_4 = (1L << 30),
};

typedef uint16_t lv_state_t;
enum {
    LV_STATE_DEFAULT = 0x0000,
    LV_STATE_CHECKED = 0x0001,
    LV_STATE_FOCUSED = 0x0002,
    LV_STATE_FOCUS_KEY = 0x0004,
    LV_STATE_EDITED = 0x0008,
    LV_STATE_HOVERED = 0x0010,
    LV_STATE_PRESSED = 0x0020,
    LV_STATE_SCROLLED = 0x0040,
    LV_STATE_DISABLED = 0x0080,
    LV_STATE_USER_1 = 0x1000,
    LV_STATE_USER_2 = 0x2000,
    LV_STATE_USER_3 = 0x4000,
    LV_STATE_USER_4 = 0x8000,
    LV_STATE_ANY = 0xFFFF,
};

typedef uint32_t lv_part_t;
enum {
    LV_PART_MAIN = 0x000000,
    LV_PART_SCROLLBAR = 0x010000,
    LV_PART_INDICATOR = 0x020000,
    LV_PART_KNOB = 0x030000,
    LV_PART_SELECTED = 0x040000,
    LV_PART_ITEMS = 0x050000,
    LV_PART_TICKS = 0x060000,
    LV_PART_CURSOR = 0x070000,
    LV_PART_CUSTOM_FIRST = 0x080000,
    LV_PART_ANY = 0x0F0000,
};

// A part or'ed with a state: where a local style property applies.
typedef uint32_t lv_style_selector_t;

typedef uint8_t lv_align_t;
enum {
    LV_ALIGN_DEFAULT = 0,
    LV_ALIGN_TOP_LEFT,
    LV_ALIGN_TOP_MID,
    LV_ALIGN_TOP_RIGHT,
    LV_ALIGN_BOTTOM_LEFT,
    LV_ALIGN_BOTTOM_MID,
    LV_ALIGN_BOTTOM_RIGHT,
    LV_ALIGN_LEFT_MID,
    LV_ALIGN_RIGHT_MID,
    LV_ALIGN_CENTER,
    LV_ALIGN_OUT_TOP_LEFT,
    LV_ALIGN_OUT_TOP_MID,
    LV_ALIGN_OUT_TOP_RIGHT,
    LV_ALIGN_OUT_BOTTOM_LEFT,
    LV_ALIGN_OUT_BOTTOM_MID,
    LV_ALIGN_OUT_BOTTOM_RIGHT,
    LV_ALIGN_OUT_LEFT_TOP,
    LV_ALIGN_OUT_LEFT_MID,
    LV_ALIGN_OUT_LEFT_BOTTOM,
    LV_ALIGN_OUT_RIGHT_TOP,
    LV_ALIGN_OUT_RIGHT_MID,
    LV_ALIGN_OUT_RIGHT_BOTTOM,
};

// ---- Classes ----
struct _lv_obj_class_t;
typedef struct _lv_obj_class_t lv_obj_class_t;

typedef enum {
    LV_OBJ_CLASS_EDITABLE_INHERIT,
    LV_OBJ_CLASS_EDITABLE_TRUE,
    LV_OBJ_CLASS_EDITABLE_FALSE,
} lv_obj_class_editable_t;

typedef enum {
    LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    LV_OBJ_CLASS_GROUP_DEF_TRUE,
    LV_OBJ_CLASS_GROUP_DEF_FALSE,
} lv_obj_class_group_def_t;

struct _lv_obj_class_t {
    const lv_obj_class_t* base_class;
    void (*constructor_cb)(const lv_obj_class_t* class_p, lv_obj_t* obj);
    void (*destructor_cb)(const lv_obj_class_t* class_p, lv_obj_t* obj);
    void* user_data;
    // Handles the events of this class; it first hands the event to its base
    // class with lv_obj_event_base. The drawing steps hook in here
    // (LV_EVENT_DRAW_MAIN and the others).
    void (*event_cb)(const lv_obj_class_t* class_p, lv_event_t* e);
    lv_coord_t width_def;   // 0: the parent's decision (LV_SIZE_CONTENT for most)
    lv_coord_t height_def;
    uint32_t editable : 2;
    uint32_t group_def : 2;
    uint32_t instance_size : 16;
    const char* name;  // for the tree dump of the tests
};

// The object itself. A class's instance starts with it and is zeroed at
// creation; the library's own bookkeeping sits behind spec_attr.
struct _lv_obj_t {
    const lv_obj_class_t* class_p;
    lv_obj_t* parent;
    struct _lv_obj_spec_attr_t* spec_attr;
    void* user_data;
    lv_area_t coords;
    lv_obj_flag_t flags;
    lv_state_t state;
};

extern const lv_obj_class_t lv_obj_class;

// Creation in two steps, for widgets built on another class's instance.
lv_obj_t* lv_obj_class_create_obj(const lv_obj_class_t* class_p, lv_obj_t* parent);
void lv_obj_class_init_obj(lv_obj_t* obj);
bool lv_obj_is_editable(lv_obj_t* obj);

// ---- Tree ----
// A plain object; without parent it is a new screen of the default display.
lv_obj_t* lv_obj_create(lv_obj_t* parent);
// Deletes the object and its children. Inside an event handler the memory
// stays valid until the outermost event dispatch returns; the input devices
// forget the object at once.
void lv_obj_del(lv_obj_t* obj);
// Deletes at the next lv_timer_handler.
void lv_obj_del_async(lv_obj_t* obj);
void lv_obj_clean(lv_obj_t* obj);
void lv_obj_set_parent(lv_obj_t* obj, lv_obj_t* parent);
lv_obj_t* lv_obj_get_parent(const lv_obj_t* obj);
lv_obj_t* lv_obj_get_screen(const lv_obj_t* obj);
struct _lv_disp_t* lv_obj_get_disp(const lv_obj_t* obj);
// id may be negative: -1 is the last child.
lv_obj_t* lv_obj_get_child(const lv_obj_t* obj, int32_t id);
uint32_t lv_obj_get_child_cnt(const lv_obj_t* obj);
uint32_t lv_obj_get_index(const lv_obj_t* obj);
// Z-order: later children lie over earlier ones.
void lv_obj_move_to_index(lv_obj_t* obj, int32_t index);
void lv_obj_move_foreground(lv_obj_t* obj);
void lv_obj_move_background(lv_obj_t* obj);
void lv_obj_swap(lv_obj_t* obj1, lv_obj_t* obj2);
// True while the object exists (not deleted, also not waiting to be freed).
bool lv_obj_is_valid(const lv_obj_t* obj);
bool lv_obj_check_type(const lv_obj_t* obj, const lv_obj_class_t* class_p);
bool lv_obj_has_class(const lv_obj_t* obj, const lv_obj_class_t* class_p);
const lv_obj_class_t* lv_obj_get_class(const lv_obj_t* obj);

static inline void lv_obj_set_user_data(lv_obj_t* obj, void* user_data) { obj->user_data = user_data; }
static inline void* lv_obj_get_user_data(lv_obj_t* obj) { return obj->user_data; }

void lv_obj_add_flag(lv_obj_t* obj, lv_obj_flag_t f);
void lv_obj_clear_flag(lv_obj_t* obj, lv_obj_flag_t f);
bool lv_obj_has_flag(const lv_obj_t* obj, lv_obj_flag_t f);
bool lv_obj_has_flag_any(const lv_obj_t* obj, lv_obj_flag_t f);
void lv_obj_add_state(lv_obj_t* obj, lv_state_t state);
void lv_obj_clear_state(lv_obj_t* obj, lv_state_t state);
lv_state_t lv_obj_get_state(const lv_obj_t* obj);
bool lv_obj_has_state(const lv_obj_t* obj, lv_state_t state);
// Not hidden, nor any parent, and on a screen or layer of its display.
bool lv_obj_is_visible(const lv_obj_t* obj);

// ---- Events ----
lv_res_t lv_event_send(lv_obj_t* obj, lv_event_code_t event_code, void* param);
// The class chain's handling: a class's event_cb calls it with its own class.
lv_res_t lv_obj_event_base(const lv_obj_class_t* class_p, lv_event_t* e);
lv_event_dsc_t* lv_obj_add_event_cb(lv_obj_t* obj, lv_event_cb_t event_cb, lv_event_code_t filter, void* user_data);
bool lv_obj_remove_event_cb(lv_obj_t* obj, lv_event_cb_t event_cb);
bool lv_obj_remove_event_cb_with_user_data(lv_obj_t* obj, lv_event_cb_t event_cb, const void* user_data);
bool lv_obj_remove_event_dsc(lv_obj_t* obj, lv_event_dsc_t* event_dsc);
void* lv_obj_get_event_user_data(lv_obj_t* obj, lv_event_cb_t event_cb);
lv_obj_t* lv_event_get_target(lv_event_t* e);
lv_obj_t* lv_event_get_current_target(lv_event_t* e);
lv_event_code_t lv_event_get_code(lv_event_t* e);
void* lv_event_get_param(lv_event_t* e);
void* lv_event_get_user_data(lv_event_t* e);
void lv_event_stop_bubbling(lv_event_t* e);
void lv_event_stop_processing(lv_event_t* e);
struct _lv_indev_t* lv_event_get_indev(lv_event_t* e);

// ---- Geometry ----
// Positions and sizes are kept as style properties of the main part and
// turned into coordinates by the layout. Unlike LVGL, every getter brings the
// layout up to date first, so it never answers with stale coordinates.
void lv_obj_set_pos(lv_obj_t* obj, lv_coord_t x, lv_coord_t y);
void lv_obj_set_x(lv_obj_t* obj, lv_coord_t x);
void lv_obj_set_y(lv_obj_t* obj, lv_coord_t y);
void lv_obj_set_size(lv_obj_t* obj, lv_coord_t w, lv_coord_t h);
void lv_obj_set_width(lv_obj_t* obj, lv_coord_t w);
void lv_obj_set_height(lv_obj_t* obj, lv_coord_t h);
void lv_obj_set_align(lv_obj_t* obj, lv_align_t align);
// Aligns within the parent (the OUT_ alignments: beside the parent).
void lv_obj_align(lv_obj_t* obj, lv_align_t align, lv_coord_t x_ofs, lv_coord_t y_ofs);
// Places the object once beside or within another; it does not follow it later.
void lv_obj_align_to(lv_obj_t* obj, const lv_obj_t* base, lv_align_t align, lv_coord_t x_ofs, lv_coord_t y_ofs);
static inline void lv_obj_center(lv_obj_t* obj) { lv_obj_align(obj, LV_ALIGN_CENTER, 0, 0); }
void lv_obj_update_layout(const lv_obj_t* obj);
void lv_obj_get_coords(const lv_obj_t* obj, lv_area_t* coords);
// Relative to the parent's content area, as set.
lv_coord_t lv_obj_get_x(const lv_obj_t* obj);
lv_coord_t lv_obj_get_y(const lv_obj_t* obj);
lv_coord_t lv_obj_get_x2(const lv_obj_t* obj);
lv_coord_t lv_obj_get_y2(const lv_obj_t* obj);
lv_coord_t lv_obj_get_x_aligned(const lv_obj_t* obj);
lv_coord_t lv_obj_get_y_aligned(const lv_obj_t* obj);
lv_coord_t lv_obj_get_width(const lv_obj_t* obj);
lv_coord_t lv_obj_get_height(const lv_obj_t* obj);
lv_coord_t lv_obj_get_content_width(const lv_obj_t* obj);
lv_coord_t lv_obj_get_content_height(const lv_obj_t* obj);
void lv_obj_get_content_coords(const lv_obj_t* obj, lv_area_t* area);
// The size the object's own content needs (a label's text, an image).
lv_coord_t lv_obj_get_self_width(const lv_obj_t* obj);
lv_coord_t lv_obj_get_self_height(const lv_obj_t* obj);
// Grows (or shrinks, negative) the area that takes presses on every side.
void lv_obj_set_ext_click_area(lv_obj_t* obj, lv_coord_t size);
void lv_obj_get_click_area(const lv_obj_t* obj, lv_area_t* area);
// Whether a press at the point belongs to this object alone (clickable, not
// disabled, within its click area; with LV_OBJ_FLAG_ADV_HITTEST the object's
// LV_EVENT_HIT_TEST handlers decide within that area).
bool lv_obj_hit_test(lv_obj_t* obj, const lv_point_t* point);

// The parameter of LV_EVENT_HIT_TEST: a handler sets res to false to let the
// press go through.
typedef struct {
    const lv_point_t* point;
    bool res;
} lv_hit_test_info_t;

// ---- Scrolling ----
lv_coord_t lv_obj_get_scroll_x(const lv_obj_t* obj);
lv_coord_t lv_obj_get_scroll_y(const lv_obj_t* obj);
lv_coord_t lv_obj_get_scroll_top(lv_obj_t* obj);
lv_coord_t lv_obj_get_scroll_bottom(lv_obj_t* obj);
lv_coord_t lv_obj_get_scroll_left(lv_obj_t* obj);
lv_coord_t lv_obj_get_scroll_right(lv_obj_t* obj);
void lv_obj_scroll_by(lv_obj_t* obj, lv_coord_t dx, lv_coord_t dy, lv_anim_enable_t anim_en);
// Scroll positions are clamped to the content: 0 at most at the start, the
// end of the children (and the padding) at the far end.
void lv_obj_scroll_to(lv_obj_t* obj, lv_coord_t x, lv_coord_t y, lv_anim_enable_t anim_en);
void lv_obj_scroll_to_x(lv_obj_t* obj, lv_coord_t x, lv_anim_enable_t anim_en);
void lv_obj_scroll_to_y(lv_obj_t* obj, lv_coord_t y, lv_anim_enable_t anim_en);
bool lv_obj_is_scrolling(const lv_obj_t* obj);

// ---- Invalidation: the areas the next refresh redraws ----
void lv_obj_invalidate(const lv_obj_t* obj);
void lv_obj_invalidate_area(const lv_obj_t* obj, const lv_area_t* area);
// Asks the object how far it draws outside its area (LV_EVENT_REFR_EXT_DRAW_SIZE
// with an lv_coord_t* its class raises) and keeps the answer; a class calls
// it when what it draws changes its reach (a line's width).
void lv_obj_refresh_ext_draw_size(lv_obj_t* obj);
// The object's area grown by that reach: what a redraw of it clips to.
void lv_obj_get_draw_area(const lv_obj_t* obj, lv_area_t* area);

