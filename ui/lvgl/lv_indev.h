// Input devices, as LVGL 8.3 documents them for pointers: a read callback
// polled by a timer; the object pressed gets PRESSED, PRESSING while held,
// RELEASED and then CLICKED when the press ends on it. A press on a
// CLICK_FOCUSABLE object focuses it (FOCUSED, and DEFOCUSED to the one
// focused before). Hit testing looks at
// the system layer, then the top layer, then the active screen, the
// children of an object from the top of its z-order down, and skips hidden,
// non-clickable and disabled objects.
#pragma once

#include "ui/lvgl/lv_disp.h"
#include "ui/lvgl/lv_obj.h"
#include "ui/lvgl/lv_timer.h"

#include <cstdint>

typedef uint8_t lv_indev_type_t;
enum {
    LV_INDEV_TYPE_NONE,
    LV_INDEV_TYPE_POINTER,
    LV_INDEV_TYPE_KEYPAD,
    LV_INDEV_TYPE_BUTTON,
    LV_INDEV_TYPE_ENCODER,
};

typedef uint8_t lv_indev_state_t;
enum {
    LV_INDEV_STATE_RELEASED = 0,
    LV_INDEV_STATE_PRESSED,
};

typedef struct {
    lv_point_t point;  // in the panel's own orientation
    uint32_t key;
    uint32_t btn_id;
    int16_t enc_diff;
    lv_indev_state_t state;
    bool continue_reading;
} lv_indev_data_t;

struct _lv_indev_drv_t;
typedef struct _lv_indev_drv_t {
    lv_indev_type_t type;
    void (*read_cb)(struct _lv_indev_drv_t* indev_drv, lv_indev_data_t* data);
    void (*feedback_cb)(struct _lv_indev_drv_t* indev_drv, uint8_t event_code);
    void* user_data;
    lv_disp_t* disp;
    lv_timer_t* read_timer;
    uint8_t scroll_limit;
    uint8_t scroll_throw;
    uint8_t gesture_min_velocity;
    uint8_t gesture_limit;
    uint16_t long_press_time;
    uint16_t long_press_repeat_time;
} lv_indev_drv_t;

#define LV_INDEV_DEF_READ_PERIOD 30
#define LV_INDEV_DEF_LONG_PRESS_TIME 400
#define LV_INDEV_DEF_LONG_PRESS_REP_TIME 100

typedef struct _lv_indev_proc_t {
    lv_indev_state_t state;
    uint8_t long_pr_sent : 1;
    uint8_t reset_query : 1;
    uint8_t disabled : 1;
    uint8_t wait_until_release : 1;
    uint8_t press_lost : 1;  // the press slid off its object
    lv_point_t act_point;    // on the interface's screen
    lv_point_t last_point;
    lv_obj_t* act_obj;       // the object pressed now
    lv_obj_t* last_obj;      // the object pressed last
    lv_obj_t* focused_obj;   // the object a press focused last (CLICK_FOCUSABLE)
    uint32_t pr_timestamp;
    uint32_t longpr_rep_timestamp;
} _lv_indev_proc_t;

typedef struct _lv_indev_t {
    lv_indev_drv_t* driver;
    _lv_indev_proc_t proc;
} lv_indev_t;

void lv_indev_drv_init(lv_indev_drv_t* driver);
lv_indev_t* lv_indev_drv_register(lv_indev_drv_t* driver);
void lv_indev_delete(lv_indev_t* indev);
lv_indev_t* lv_indev_get_next(lv_indev_t* indev);
// Reads the device and processes what it reports (the read timer's work).
void lv_indev_read_timer_cb(lv_timer_t* timer);
void lv_indev_enable(lv_indev_t* indev, bool en);
// The device whose input is being processed now, else null.
lv_indev_t* lv_indev_get_act();
lv_indev_type_t lv_indev_get_type(const lv_indev_t* indev);
// Forgets the object pressed (obj null: on every device, any object).
void lv_indev_reset(lv_indev_t* indev, lv_obj_t* obj);
void lv_indev_get_point(const lv_indev_t* indev, lv_point_t* point);
void lv_indev_wait_release(lv_indev_t* indev);
lv_obj_t* lv_indev_get_obj_act();
// The object a press at the point lands on in the tree below obj, or null.
lv_obj_t* lv_indev_search_obj(lv_obj_t* obj, lv_point_t* point);
