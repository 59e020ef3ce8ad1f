// Displays, as LVGL 8.3 documents them: a driver the port fills (resolution,
// draw buffer, flush callback, software rotation), the display's screens,
// the active one and its load events, the top and system layers above it,
// the invalidated areas the next refresh redraws, and the inactivity time.
#pragma once

#include "ui/lvgl/lv_obj.h"
#include "ui/lvgl/lv_timer.h"

#include <cstdint>

typedef uint8_t lv_disp_rot_t;
enum {
    LV_DISP_ROT_NONE = 0,
    LV_DISP_ROT_90,
    LV_DISP_ROT_180,
    LV_DISP_ROT_270,
};

typedef enum {
    LV_SCR_LOAD_ANIM_NONE,
} lv_scr_load_anim_t;

typedef struct _lv_disp_draw_buf_t {
    void* buf1;
    void* buf2;
    void* buf_act;
    uint32_t size;  // in pixels
    volatile int flushing;
    volatile int flushing_last;
    volatile uint32_t last_area : 1;
    volatile uint32_t last_part : 1;
} lv_disp_draw_buf_t;

struct _lv_disp_drv_t;
typedef struct _lv_disp_drv_t {
    lv_coord_t hor_res;  // of the panel, before rotation
    lv_coord_t ver_res;
    lv_coord_t physical_hor_res;
    lv_coord_t physical_ver_res;
    lv_coord_t offset_x;
    lv_coord_t offset_y;
    lv_disp_draw_buf_t* draw_buf;
    uint32_t direct_mode : 1;
    uint32_t full_refresh : 1;
    uint32_t sw_rotate : 1;
    uint32_t antialiasing : 1;
    uint32_t rotated : 2;
    uint32_t screen_transp : 1;
    uint32_t dpi : 10;
    void (*flush_cb)(struct _lv_disp_drv_t* disp_drv, const lv_area_t* area, lv_color_t* color_p);
    void (*rounder_cb)(struct _lv_disp_drv_t* disp_drv, lv_area_t* area);
    void (*monitor_cb)(struct _lv_disp_drv_t* disp_drv, uint32_t time, uint32_t px);
    void (*wait_cb)(struct _lv_disp_drv_t* disp_drv);
    void* user_data;
} lv_disp_drv_t;

#define LV_INV_BUF_SIZE 32
#define LV_DISP_DEF_REFR_PERIOD 30

typedef struct _lv_disp_t {
    lv_disp_drv_t* driver;
    lv_timer_t* refr_timer;
    lv_obj_t** screens;
    uint32_t screen_cnt;
    lv_obj_t* act_scr;
    lv_obj_t* prev_scr;
    lv_obj_t* top_layer;
    lv_obj_t* sys_layer;
    lv_area_t inv_areas[LV_INV_BUF_SIZE];
    uint16_t inv_p;
    uint32_t last_activity_time;
} lv_disp_t;

void lv_disp_drv_init(lv_disp_drv_t* driver);
void lv_disp_draw_buf_init(lv_disp_draw_buf_t* draw_buf, void* buf1, void* buf2, uint32_t size_in_px_cnt);
// Registers the display (the first one becomes the default) with an empty
// active screen, its top and system layers and its refresh timer.
lv_disp_t* lv_disp_drv_register(lv_disp_drv_t* driver);
void lv_disp_remove(lv_disp_t* disp);
void lv_disp_set_default(lv_disp_t* disp);
lv_disp_t* lv_disp_get_default();
lv_disp_t* lv_disp_get_next(lv_disp_t* disp);
// The resolution the interface sees: turned with the driver's rotation.
lv_coord_t lv_disp_get_hor_res(lv_disp_t* disp);
lv_coord_t lv_disp_get_ver_res(lv_disp_t* disp);
void lv_disp_flush_ready(lv_disp_drv_t* disp_drv);
bool lv_disp_flush_is_last(lv_disp_drv_t* disp_drv);

lv_obj_t* lv_disp_get_scr_act(lv_disp_t* disp);
lv_obj_t* lv_disp_get_scr_prev(lv_disp_t* disp);
// Makes the screen the active one of its display. The events, in order:
// SCREEN_UNLOAD_START to the screen left, SCREEN_LOAD_START to the new one,
// the switch, SCREEN_LOADED to the new one, SCREEN_UNLOADED to the one left.
// Loading the screen that is already active (the documentation is silent on
// it): the screen is not left, so it gets SCREEN_LOAD_START and
// SCREEN_LOADED again (a page refreshes as when it is shown) and no unload
// events.
void lv_disp_load_scr(lv_obj_t* scr);
void lv_scr_load_anim(lv_obj_t* scr, lv_scr_load_anim_t anim_type, uint32_t time, uint32_t delay, bool auto_del);
lv_obj_t* lv_disp_get_layer_top(lv_disp_t* disp);
lv_obj_t* lv_disp_get_layer_sys(lv_disp_t* disp);
static inline lv_obj_t* lv_scr_act() { return lv_disp_get_scr_act(lv_disp_get_default()); }
static inline lv_obj_t* lv_layer_top() { return lv_disp_get_layer_top(lv_disp_get_default()); }
static inline lv_obj_t* lv_layer_sys() { return lv_disp_get_layer_sys(lv_disp_get_default()); }
static inline void lv_scr_load(lv_obj_t* scr) { lv_disp_load_scr(scr); }

// Milliseconds since the last activity (a press) on the display; null: the
// least of all displays.
uint32_t lv_disp_get_inactive_time(const lv_disp_t* disp);
// Counts as activity now; null: the default display.
void lv_disp_trig_activity(lv_disp_t* disp);

// Marks an area (null: the whole screen) to be redrawn by the next refresh.
void _lv_inv_area(lv_disp_t* disp, const lv_area_t* area_p);
// Runs the display's refresh now: brings the layout up to date and hands each
// invalidated area to the renderer.
void _lv_disp_refr_timer(lv_timer_t* timer);
void lv_refr_now(lv_disp_t* disp);

// The drawing half hooks in here: called by the refresh for each invalidated
// area of a display (joined, clipped to the screen), in order; it draws the
// objects there and flushes. Without a renderer a refresh only forgets the
// areas, and the panel keeps what it shows.
typedef void (*lv_disp_render_cb_t)(lv_disp_t* disp, const lv_area_t* area);
void lv_disp_set_render_cb(lv_disp_render_cb_t render_cb);

// The object walk of a redraw, for the renderer: within the area, the active
// screen, then the top layer, then the system layer; each shown object that
// meets the area gets LV_EVENT_DRAW_MAIN_BEGIN, DRAW_MAIN and DRAW_MAIN_END,
// then its children (from the bottom of the z-order up, clipped to the
// object unless it lets them overflow), then DRAW_POST_BEGIN, DRAW_POST and
// DRAW_POST_END. The event's parameter is the renderer's drawing context,
// whose clip area set_clip sets to the part of the area the object may
// draw in before each object's events.
typedef void (*lv_refr_set_clip_cb_t)(void* draw_ctx, const lv_area_t* clip);
void lv_refr_objects(lv_disp_t* disp, const lv_area_t* area, void* draw_ctx, lv_refr_set_clip_cb_t set_clip);
