// Timers, as LVGL 8.3 documents them: a callback run by lv_timer_handler once
// its period has passed since it last ran, a repeat count (-1 for ever) after
// which it deletes itself, pause, resume and ready.
#pragma once

#include "ui/lvgl/lv_misc.h"

#include <cstdint>

struct _lv_timer_t;
typedef void (*lv_timer_cb_t)(struct _lv_timer_t*);

typedef struct _lv_timer_t {
    uint32_t period;
    uint32_t last_run;
    lv_timer_cb_t timer_cb;
    void* user_data;
    int32_t repeat_count;
    uint32_t paused : 1;
} lv_timer_t;

#define LV_NO_TIMER_READY 0xFFFFFFFF

// Runs every timer that is due, each at most once; returns the time in ms
// until the next one is due.
uint32_t lv_timer_handler();
lv_timer_t* lv_timer_create_basic();
lv_timer_t* lv_timer_create(lv_timer_cb_t timer_xcb, uint32_t period, void* user_data);
void lv_timer_del(lv_timer_t* timer);
void lv_timer_pause(lv_timer_t* timer);
void lv_timer_resume(lv_timer_t* timer);
void lv_timer_set_cb(lv_timer_t* timer, lv_timer_cb_t timer_cb);
void lv_timer_set_period(lv_timer_t* timer, uint32_t period);
void lv_timer_ready(lv_timer_t* timer);
void lv_timer_set_repeat_count(lv_timer_t* timer, int32_t repeat_count);
void lv_timer_reset(lv_timer_t* timer);
lv_timer_t* lv_timer_get_next(lv_timer_t* timer);

// Calls a function once, at the next lv_timer_handler.
typedef void (*lv_async_cb_t)(void*);
lv_res_t lv_async_call(lv_async_cb_t async_xcb, void* user_data);
