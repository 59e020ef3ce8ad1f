// The small shared pieces of the UI library that are not value types:
// directions, coordinate specials (percentages, content size), the
// tick and the library's start and stop.
#pragma once

#include "ui/lvgl/lv_types.h"

#include <cstdint>

typedef uint8_t lv_dir_t;
enum {
    LV_DIR_NONE = 0x00,
    LV_DIR_LEFT = 0x01,
    LV_DIR_RIGHT = 0x02,
    LV_DIR_TOP = 0x04,
    LV_DIR_BOTTOM = 0x08,
    LV_DIR_HOR = 0x03,
    LV_DIR_VER = 0x0C,
    LV_DIR_ALL = 0x0F,
};

typedef uint8_t lv_anim_enable_t;
enum {
    LV_ANIM_OFF = 0,
    LV_ANIM_ON = 1,
};

// Coordinates carry two special kinds in their top bits, as 16-bit
// coordinates do in LVGL 8.3: percentages of the parent's content and the
// size of the object's own content.
#define _LV_COORD_TYPE_SHIFT (13U)
#define _LV_COORD_TYPE_MASK (3 << _LV_COORD_TYPE_SHIFT)
#define _LV_COORD_TYPE_SPEC (1 << _LV_COORD_TYPE_SHIFT)
#define _LV_COORD_PLAIN(x) ((x) & ~_LV_COORD_TYPE_MASK)
#define LV_COORD_IS_SPEC(x) ((((x) & _LV_COORD_TYPE_MASK) == _LV_COORD_TYPE_SPEC))
#define LV_COORD_SET_SPEC(x) static_cast<lv_coord_t>((x) | _LV_COORD_TYPE_SPEC)
#define LV_COORD_MAX ((1 << _LV_COORD_TYPE_SHIFT) - 1)
#define LV_COORD_MIN (-LV_COORD_MAX)
#define LV_PCT(x) (x < 0 ? LV_COORD_SET_SPEC(1000 - (x)) : LV_COORD_SET_SPEC(x))
#define LV_COORD_IS_PCT(x) ((LV_COORD_IS_SPEC(x) && _LV_COORD_PLAIN(x) <= 2000))
#define LV_COORD_GET_PCT(x) (_LV_COORD_PLAIN(x) > 1000 ? 1000 - _LV_COORD_PLAIN(x) : _LV_COORD_PLAIN(x))
#define LV_SIZE_CONTENT LV_COORD_SET_SPEC(2001)

// Starts the library: timers, animations, the default theme. Calling it
// again after lv_deinit starts afresh.
void lv_init();
// Deletes every display, object, input device, timer and animation.
void lv_deinit();
bool lv_is_initialized();

// The tick: milliseconds from a clock the process gives (the injectable
// source), or else the sum of lv_tick_inc calls.
void lv_tick_set_source(uint32_t (*source)());
void lv_tick_inc(uint32_t tick_period);
uint32_t lv_tick_get();
uint32_t lv_tick_elaps(uint32_t prev_tick);
