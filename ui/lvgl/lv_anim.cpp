/*
 * Runs animations from a shared list, advanced by one library timer. Starting one puts a heap copy
 * of the caller's description in the list; each timer run adds the elapsed time, asks the path
 * callback for a value and passes it to the exec callback when it changed. At the end of a round
 * the animation repeats, plays back or is deleted. Callbacks may start or delete animations, so
 * the code checks after them whether an animation is still listed before touching it again. The
 * timer module must be up before anims_init.
 */
#include "ui/lvgl/lv_private.h"

#include <algorithm>
#include <vector>

namespace {

struct AnimState {
    std::vector<lv_anim_t*> anims;
    lv_timer_t* timer = nullptr;
    std::vector<lv_anim_t*> snapshot;  // reused by each run of the timer
};

AnimState& state()
{
    static AnimState s;
    return s;
}

// Calls just one callback, object setters first. For those the value is narrowed to 16 bits, so it
// has to fit the setter's type.
void exec(lv_anim_t* a, int32_t value)
{
    if (a->obj_exec_cb != nullptr)
        a->obj_exec_cb(static_cast<struct _lv_obj_t*>(a->var), static_cast<int16_t>(value));
    else if (a->obj_uexec_cb != nullptr)
        a->obj_uexec_cb(static_cast<struct _lv_obj_t*>(a->var), static_cast<uint16_t>(value));
    else if (a->exec_cb != nullptr)
        a->exec_cb(a->var, value);
}

// The callback an animation is looked up by: one of the three kinds, or
// none for any.
struct ExecRef {
    lv_anim_exec_xcb_t exec;
    lv_anim_obj_exec_cb_t obj_exec;
    lv_anim_obj_uexec_cb_t obj_uexec;
};

// Only the first callback set in the reference is compared; with all three null every animation
// matches.
bool same_exec(const lv_anim_t* a, const ExecRef& ref)
{
    if (ref.exec != nullptr)
        return a->exec_cb == ref.exec;
    if (ref.obj_exec != nullptr)
        return a->obj_exec_cb == ref.obj_exec;
    if (ref.obj_uexec != nullptr)
        return a->obj_uexec_cb == ref.obj_uexec;
    return true;
}

bool del_matching(void* var, const ExecRef& ref);

// Compares addresses without reading through the pointer, so it can be asked about an animation
// that a callback has just deleted.
bool is_running(const lv_anim_t* a)
{
    return std::find(state().anims.begin(), state().anims.end(), a) != state().anims.end();
}

// The animation must be in the list. It is unlinked before its deleted callback runs, so a
// deletion made from that callback does not find it a second time.
void remove_anim(lv_anim_t* a)
{
    auto& anims = state().anims;
    anims.erase(std::find(anims.begin(), anims.end(), a));
    if (a->deleted_cb != nullptr)
        a->deleted_cb(a);
    delete a;
}

// The end of a round: the next repeat or the playback starts, or the
// animation ends (its ready callback runs, then it is deleted).
void round_ended(lv_anim_t* a)
{
    // Only forward rounds use up the count. With a count of 1 and playback set, the forward round
    // brings it to 0, and the animation ends after the way back.
    if (a->playback_now == 0 && a->repeat_cnt > 0 && a->repeat_cnt != LV_ANIM_REPEAT_INFINITE)
        a->repeat_cnt--;
    if (a->repeat_cnt == 0 && (a->playback_time == 0 || a->playback_now == 1)) {
        auto& anims = state().anims;
        // Unlinked before the callbacks: a ready callback that starts a new animation of the same
        // variable and setter would otherwise have lv_anim_start delete this one while it is still
        // in use here.
        anims.erase(std::find(anims.begin(), anims.end(), a));
        if (a->ready_cb != nullptr)
            a->ready_cb(a);
        if (a->deleted_cb != nullptr)
            a->deleted_cb(a);
        delete a;
        return;
    }
    // A negative act_time is a delay still to run. The playback delay replaces the repeat delay
    // when the way back comes next.
    a->act_time = -static_cast<int32_t>(a->repeat_delay);
    if (a->playback_time != 0) {
        if (a->playback_now == 0)
            a->act_time = -static_cast<int32_t>(a->playback_delay);
        a->playback_now = a->playback_now == 0 ? 1 : 0;
        // Direction is changed by swapping the values and the two durations, and the next swap
        // restores them. With time 500 and playback_time 200 the way back takes 200, the next
        // forward round 500 again.
        std::swap(a->start_value, a->end_value);
        int32_t round_time = a->time;
        a->time = static_cast<int32_t>(a->playback_time);
        a->playback_time = static_cast<uint32_t>(round_time);
    }
}

void anim_timer_cb(lv_timer_t*)
{
    // Each animation counts the time since it was last advanced, so one
    // started between two runs of the timer does not inherit time from before
    // its start.
    std::vector<lv_anim_t*>& snapshot = state().snapshot;
    // The loop walks a copy, because callbacks may change the list and invalidate its iterators.
    // An animation started during this run waits for the next one.
    snapshot = state().anims;
    for (lv_anim_t* a : snapshot) {
        if (!is_running(a))
            continue;
        uint32_t now = lv_tick_get();
        uint32_t elapsed = now - a->last_tick;
        a->last_tick = now;
        int32_t new_act_time = a->act_time + static_cast<int32_t>(elapsed);
        // True when the delay runs out: from -40 with 60 elapsed, act_time reaches 20. The flag
        // stays set through repeats, so the start callback runs once per animation.
        if (!a->start_cb_called && a->act_time <= 0 && new_act_time >= 0) {
            a->start_cb_called = 1;
            if (a->start_cb != nullptr)
                a->start_cb(a);
            if (!is_running(a))
                continue;
        }
        a->act_time = new_act_time;
        if (a->act_time < 0)
            continue;
        // Clamped so that the path ends exactly on the end value however late the timer runs.
        if (a->act_time > a->time)
            a->act_time = a->time;
        int32_t value = a->path_cb != nullptr ? a->path_cb(a) : lv_anim_path_linear(a);
        if (value != a->current_value) {
            a->current_value = value;
            exec(a, value);
            if (!is_running(a))
                continue;
        }
        if (a->act_time >= a->time)
            round_ended(a);
    }
}

int32_t map_progress(const lv_anim_t* a, int32_t step)
{
    // Widened to 64 bits, since the range times the step can exceed 32. Step 512 of 1024 from 0 to
    // 100 gives 50.
    int64_t range = static_cast<int64_t>(a->end_value) - a->start_value;
    return static_cast<int32_t>(((range * step) >> LV_ANIM_RES_SHIFT) + a->start_value);
}

int32_t progress(const lv_anim_t* a)
{
    // No duration counts as finished, which gives the end value and avoids dividing by zero.
    if (a->time <= 0)
        return LV_ANIM_RESOLUTION;
    return static_cast<int32_t>((static_cast<int64_t>(a->act_time) * LV_ANIM_RESOLUTION) / a->time);
}

} // namespace

namespace lv_private {

void anims_init()
{
    state().anims.clear();
    state().timer = lv_timer_create(anim_timer_cb, LV_DISP_DEF_REFR_PERIOD, nullptr);
}

void anims_deinit()
{
    // Frees the animations without running their deleted callbacks.
    for (lv_anim_t* a : state().anims)
        delete a;
    state().anims.clear();
    state().timer = nullptr;  // the timers go with the timer module
}

} // namespace lv_private

void lv_anim_init(lv_anim_t* a)
{
    *a = lv_anim_t{};
    a->time = 500;
    a->start_value = 0;
    a->end_value = 100;
    a->repeat_cnt = 1;
    a->path_cb = lv_anim_path_linear;
    a->early_apply = 1;
}

lv_anim_t* lv_anim_start(const lv_anim_t* a)
{
    // Without any callback the reference would match every animation of the variable, so nothing
    // is deleted then.
    if (a->exec_cb != nullptr || a->obj_exec_cb != nullptr || a->obj_uexec_cb != nullptr)
        del_matching(a->var, ExecRef{a->exec_cb, a->obj_exec_cb, a->obj_uexec_cb});
    lv_anim_t* copy = new lv_anim_t(*a);
    copy->last_tick = lv_tick_get();
    copy->playback_now = 0;
    copy->start_cb_called = 0;
    state().anims.push_back(copy);
    if (copy->early_apply) {
        if (copy->get_value_cb != nullptr) {
            // Shifts both ends by the same amount, making the values relative to the current one:
            // 0 to 100 with a current value of 30 becomes 30 to 130.
            int32_t delta = copy->get_value_cb(copy) - copy->start_value;
            copy->start_value += delta;
            copy->end_value += delta;
        }
        copy->current_value = copy->start_value;
        exec(copy, copy->start_value);
    }
    // The exec callback may have deleted the new animation already; the caller then gets null.
    return is_running(copy) ? copy : nullptr;
}

namespace {

// A null var matches every variable.
bool del_matching(void* var, const ExecRef& ref)
{
    bool deleted = false;
    for (size_t i = 0; i < state().anims.size();) {
        lv_anim_t* a = state().anims[i];
        if ((a->var == var || var == nullptr) && same_exec(a, ref)) {
            remove_anim(a);
            deleted = true;
            i = 0;  // a deleted callback may have changed the list
        } else {
            ++i;
        }
    }
    return deleted;
}

} // namespace

bool lv_anim_del(void* var, lv_anim_exec_xcb_t exec_cb)
{
    return del_matching(var, ExecRef{exec_cb, nullptr, nullptr});
}

bool lv_anim_del_obj_exec(void* var, lv_anim_obj_exec_cb_t exec_cb, lv_anim_obj_uexec_cb_t uexec_cb)
{
    return del_matching(var, ExecRef{nullptr, exec_cb, uexec_cb});
}

void lv_anim_del_all()
{
    // Asks for the last entry anew each time, so animations started by deleted callbacks are
    // removed too.
    while (!state().anims.empty())
        remove_anim(state().anims.back());
}

lv_anim_t* lv_anim_get(void* var, lv_anim_exec_xcb_t exec_cb)
{
    for (lv_anim_t* a : state().anims)
        if (a->var == var && same_exec(a, ExecRef{exec_cb, nullptr, nullptr}))
            return a;
    return nullptr;
}

lv_anim_t* lv_anim_get_obj_exec(void* var, lv_anim_obj_exec_cb_t exec_cb, lv_anim_obj_uexec_cb_t uexec_cb)
{
    for (lv_anim_t* a : state().anims)
        if (a->var == var && same_exec(a, ExecRef{nullptr, exec_cb, uexec_cb}))
            return a;
    return nullptr;
}

uint16_t lv_anim_count_running()
{
    // Animations still waiting out a delay are counted as well.
    return static_cast<uint16_t>(state().anims.size());
}

uint32_t lv_anim_speed_to_time(uint32_t speed, int32_t start, int32_t end)
{
    // Speed is in units per second and the result in milliseconds: 100 to 300 at 400 gives 500.
    // The result is at least 1, also for speed 0.
    uint32_t d = static_cast<uint32_t>(end > start ? end - start : start - end);
    uint32_t time = speed == 0 ? 0 : (d * 1000) / speed;
    return time == 0 ? 1 : time;
}

int32_t lv_anim_path_linear(const lv_anim_t* a)
{
    return map_progress(a, progress(a));
}

int32_t lv_anim_path_ease_in(const lv_anim_t* a)
{
    int64_t t = progress(a);
    // The cube has three factors of 1024, so shifting by two of them returns it to the 0 to 1024
    // scale: halfway, 512 gives 128.
    return map_progress(a, static_cast<int32_t>((t * t * t) >> (2 * LV_ANIM_RES_SHIFT)));
}

int32_t lv_anim_path_ease_out(const lv_anim_t* a)
{
    // Ease-in run backwards on the time left: halfway gives 1024 - 128 = 896.
    int64_t t = LV_ANIM_RESOLUTION - progress(a);
    return map_progress(a, static_cast<int32_t>(LV_ANIM_RESOLUTION - ((t * t * t) >> (2 * LV_ANIM_RES_SHIFT))));
}

int32_t lv_anim_path_ease_in_out(const lv_anim_t* a)
{
    int64_t t = progress(a);
    // Two cubic halves that meet at 512; a quarter of the way, 256 gives 64.
    int64_t eased = t < LV_ANIM_RESOLUTION / 2 ? (4 * t * t * t) >> (2 * LV_ANIM_RES_SHIFT)
                                               : LV_ANIM_RESOLUTION -
                                                     ((4 * (LV_ANIM_RESOLUTION - t) * (LV_ANIM_RESOLUTION - t) *
                                                       (LV_ANIM_RESOLUTION - t)) >>
                                                      (2 * LV_ANIM_RES_SHIFT));
    return map_progress(a, static_cast<int32_t>(eased));
}

int32_t lv_anim_path_step(const lv_anim_t* a)
{
    return a->act_time >= a->time ? a->end_value : a->start_value;
}
