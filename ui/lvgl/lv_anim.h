// Animations, as LVGL 8.3 documents them: a value moved from a start to an
// end value along a path in a time, handed to an exec callback of a variable;
// repeats (LV_ANIM_REPEAT_INFINITE for ever) with a repeat delay, playback,
// start, ready and deleted callbacks. One library timer runs them.
#pragma once

#include "ui/lvgl/lv_misc.h"

#include <cstdint>
#include <type_traits>

#define LV_ANIM_REPEAT_INFINITE 0xFFFF
#define LV_ANIM_PLAYTIME_INFINITE 0xFFFFFFFF
#define LV_ANIM_RESOLUTION 1024
#define LV_ANIM_RES_SHIFT 10

struct _lv_anim_t;
typedef int32_t (*lv_anim_path_cb_t)(const struct _lv_anim_t*);
typedef void (*lv_anim_exec_xcb_t)(void*, int32_t);
typedef void (*lv_anim_custom_exec_cb_t)(struct _lv_anim_t*, int32_t);
typedef void (*lv_anim_ready_cb_t)(struct _lv_anim_t*);
typedef void (*lv_anim_start_cb_t)(struct _lv_anim_t*);
typedef int32_t (*lv_anim_get_value_cb_t)(struct _lv_anim_t*);
typedef void (*lv_anim_deleted_cb_t)(struct _lv_anim_t*);
// An object setter taking a 16-bit value (lv_img_set_angle, lv_obj_set_x,
// ...) as the exec callback, without a cast between function types.
struct _lv_obj_t;
typedef void (*lv_anim_obj_exec_cb_t)(struct _lv_obj_t*, int16_t);
typedef void (*lv_anim_obj_uexec_cb_t)(struct _lv_obj_t*, uint16_t);

typedef struct _lv_anim_t {
    void* var;
    lv_anim_exec_xcb_t exec_cb;
    lv_anim_obj_exec_cb_t obj_exec_cb;    // used instead of exec_cb when set
    lv_anim_obj_uexec_cb_t obj_uexec_cb;  // the same for setters of unsigned values
    lv_anim_start_cb_t start_cb;
    lv_anim_ready_cb_t ready_cb;
    lv_anim_deleted_cb_t deleted_cb;
    lv_anim_get_value_cb_t get_value_cb;
    void* user_data;
    lv_anim_path_cb_t path_cb;
    int32_t start_value;
    int32_t current_value;
    int32_t end_value;
    int32_t time;
    int32_t act_time;
    uint32_t playback_delay;
    uint32_t playback_time;
    uint32_t repeat_delay;
    uint16_t repeat_cnt;
    uint8_t early_apply : 1;
    uint8_t playback_now : 1;
    uint8_t start_cb_called : 1;
    uint32_t last_tick;  // when this animation was last advanced
} lv_anim_t;

void lv_anim_init(lv_anim_t* a);
static inline void lv_anim_set_var(lv_anim_t* a, void* var) { a->var = var; }
static inline void lv_anim_set_exec_cb(lv_anim_t* a, lv_anim_exec_xcb_t exec_cb)
{
    a->exec_cb = exec_cb;
    a->obj_exec_cb = nullptr;
    a->obj_uexec_cb = nullptr;
}
// A template, so that a null callback picks the plain overload.
template <typename Value>
static inline void lv_anim_set_exec_cb(lv_anim_t* a, void (*exec_cb)(struct _lv_obj_t*, Value))
{
    a->exec_cb = nullptr;
    a->obj_exec_cb = nullptr;
    a->obj_uexec_cb = nullptr;
    if constexpr (std::is_same<Value, uint16_t>::value)
        a->obj_uexec_cb = exec_cb;
    else
        a->obj_exec_cb = exec_cb;
}
static inline void lv_anim_set_time(lv_anim_t* a, uint32_t duration) { a->time = static_cast<int32_t>(duration); }
static inline void lv_anim_set_delay(lv_anim_t* a, uint32_t delay) { a->act_time = -static_cast<int32_t>(delay); }
static inline void lv_anim_set_values(lv_anim_t* a, int32_t start, int32_t end)
{
    a->start_value = start;
    a->current_value = start;
    a->end_value = end;
}
static inline void lv_anim_set_path_cb(lv_anim_t* a, lv_anim_path_cb_t path_cb) { a->path_cb = path_cb; }
static inline void lv_anim_set_start_cb(lv_anim_t* a, lv_anim_start_cb_t start_cb) { a->start_cb = start_cb; }
static inline void lv_anim_set_get_value_cb(lv_anim_t* a, lv_anim_get_value_cb_t cb) { a->get_value_cb = cb; }
static inline void lv_anim_set_ready_cb(lv_anim_t* a, lv_anim_ready_cb_t ready_cb) { a->ready_cb = ready_cb; }
static inline void lv_anim_set_deleted_cb(lv_anim_t* a, lv_anim_deleted_cb_t cb) { a->deleted_cb = cb; }
static inline void lv_anim_set_playback_time(lv_anim_t* a, uint32_t time) { a->playback_time = time; }
static inline void lv_anim_set_playback_delay(lv_anim_t* a, uint32_t delay) { a->playback_delay = delay; }
static inline void lv_anim_set_repeat_count(lv_anim_t* a, uint16_t cnt) { a->repeat_cnt = cnt; }
static inline void lv_anim_set_repeat_delay(lv_anim_t* a, uint32_t delay) { a->repeat_delay = delay; }
static inline void lv_anim_set_early_apply(lv_anim_t* a, bool en) { a->early_apply = en; }
static inline void lv_anim_set_user_data(lv_anim_t* a, void* user_data) { a->user_data = user_data; }
static inline void* lv_anim_get_user_data(lv_anim_t* a) { return a->user_data; }

// Starts a copy of the description; an animation of the same variable and
// exec callback that runs already is deleted first.
lv_anim_t* lv_anim_start(const lv_anim_t* a);
// Deletes the animations of a variable with this exec callback (null: any);
// true when one was deleted.
bool lv_anim_del(void* var, lv_anim_exec_xcb_t exec_cb);
bool lv_anim_del_obj_exec(void* var, lv_anim_obj_exec_cb_t exec_cb, lv_anim_obj_uexec_cb_t uexec_cb);
template <typename Value>
static inline bool lv_anim_del(void* var, void (*exec_cb)(struct _lv_obj_t*, Value))
{
    if constexpr (std::is_same<Value, uint16_t>::value)
        return lv_anim_del_obj_exec(var, nullptr, exec_cb);
    else
        return lv_anim_del_obj_exec(var, exec_cb, nullptr);
}
void lv_anim_del_all();
lv_anim_t* lv_anim_get(void* var, lv_anim_exec_xcb_t exec_cb);
lv_anim_t* lv_anim_get_obj_exec(void* var, lv_anim_obj_exec_cb_t exec_cb, lv_anim_obj_uexec_cb_t uexec_cb);
template <typename Value>
static inline lv_anim_t* lv_anim_get(void* var, void (*exec_cb)(struct _lv_obj_t*, Value))
{
    if constexpr (std::is_same<Value, uint16_t>::value)
        return lv_anim_get_obj_exec(var, nullptr, exec_cb);
    else
        return lv_anim_get_obj_exec(var, exec_cb, nullptr);
}
uint16_t lv_anim_count_running();
uint32_t lv_anim_speed_to_time(uint32_t speed, int32_t start, int32_t end);

int32_t lv_anim_path_linear(const lv_anim_t* a);
int32_t lv_anim_path_ease_in(const lv_anim_t* a);
int32_t lv_anim_path_ease_out(const lv_anim_t* a);
int32_t lv_anim_path_ease_in_out(const lv_anim_t* a);
int32_t lv_anim_path_step(const lv_anim_t* a);
