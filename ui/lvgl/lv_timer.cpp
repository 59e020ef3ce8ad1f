/*
 * Keeps the list of timers, runs the due ones when the UI loop calls the handler, and tells the
 * loop how long it may wait. Callbacks may create and delete timers, their own included, so the
 * handler walks a copy of the list and starts again after a change. One-shot asynchronous calls
 * are built on the same timers. All of it shares one static state without a lock, so calls must
 * come from one thread.
 */
#include "ui/lvgl/lv_private.h"

#include <algorithm>
#include <vector>

namespace {

struct TimerState {
    std::vector<lv_timer_t*> timers;
    bool running = false;
    bool list_changed = false;  // a timer was created or deleted inside a callback
    // Only its address is compared; the timer it points to is already freed.
    lv_timer_t* deleted_in_cb = nullptr;
    lv_timer_t* current = nullptr;
    // Reused by each run of the handler, which runs every pass of the UI loop.
    std::vector<lv_timer_t*> snapshot;
    std::vector<lv_timer_t*> done;
};

// The state is built on first use, so it does not depend on the order in which static objects are
// constructed.
TimerState& state()
{
    static TimerState s;
    return s;
}

struct AsyncCall {
    lv_async_cb_t cb;
    void* user_data;
};

void async_timer_cb(lv_timer_t* timer)
{
    // The call is copied out and the timer deleted first, so the user's function runs with nothing
    // of this call left in the list.
    AsyncCall call = *static_cast<AsyncCall*>(timer->user_data);
    delete static_cast<AsyncCall*>(timer->user_data);
    lv_timer_del(timer);
    call.cb(call.user_data);
}

// Runs the timer when it is due; true when it ran.
bool timer_exec(lv_timer_t* timer)
{
    if (timer->paused)
        return false;
    // A period of 0 is always due, as no elapsed time is below it.
    if (lv_tick_elaps(timer->last_run) < timer->period)
        return false;
    // A repeat count of 0 left by lv_timer_set_repeat_count ends it unrun.
    if (timer->repeat_count == 0) {
        lv_timer_del(timer);
        return true;
    }
    // Stamped before the callback, so periods count from start to start and a lv_timer_ready
    // inside the callback is not overwritten.
    timer->last_run = lv_tick_get();
    // Negative counts are left alone, which makes -1 run for ever; a count of 1 drops to 0 here
    // and the timer is deleted after its callback.
    if (timer->repeat_count > 0)
        timer->repeat_count--;
    state().current = timer;
    state().deleted_in_cb = nullptr;
    if (timer->timer_cb != nullptr)
        timer->timer_cb(timer);
    // After the callback the timer may be gone, so this must be settled before repeat_count is
    // read again.
    bool deleted = state().deleted_in_cb == timer;
    state().current = nullptr;
    if (!deleted && timer->repeat_count == 0)
        lv_timer_del(timer);
    return true;
}

} // namespace

namespace lv_private {

void timers_init()
{
    state().timers.clear();
    state().running = false;
}

void timers_deinit()
{
    for (lv_timer_t* timer : state().timers) {
        // A pending asynchronous call is dropped without running, but its AsyncCall belongs to the
        // timer and is freed here. Other timers' user_data is left to their creators.
        if (timer->timer_cb == async_timer_cb)
            delete static_cast<AsyncCall*>(timer->user_data);
        delete timer;
    }
    state().timers.clear();
}

} // namespace lv_private

uint32_t lv_timer_handler()
{
    // A callback that calls the handler again gets 1 back at once, with no timer run.
    if (state().running || !lv_private::globals().initialized)
        return 1;
    state().running = true;
    // Each timer is looked at once per call; a creation or deletion in a
    // callback restarts the walk, and the timers that ran are not due again.
    std::vector<lv_timer_t*>& done = state().done;
    std::vector<lv_timer_t*>& snapshot = state().snapshot;
    done.clear();
    bool restart = true;
    while (restart) {
        restart = false;
        // Callbacks change the live vector, which would invalidate iterators into it.
        snapshot = state().timers;
        for (lv_timer_t* timer : snapshot) {
            if (std::find(state().timers.begin(), state().timers.end(), timer) == state().timers.end())
                continue;
            if (std::find(done.begin(), done.end(), timer) != done.end())
                continue;
            // Marked before it runs, so a timer of period 0 that creates others cannot keep the
            // restart loop going.
            done.push_back(timer);
            state().list_changed = false;
            if (timer_exec(timer) && state().list_changed) {
                restart = true;
                break;
            }
        }
    }
    uint32_t next = LV_NO_TIMER_READY;
    for (lv_timer_t* timer : state().timers) {
        if (timer->paused)
            continue;
        uint32_t elapsed = lv_tick_elaps(timer->last_run);
        // With a period of 500 and 120 elapsed, 380 remain; an overdue timer gives 0, since the
        // unsigned subtraction would wrap.
        uint32_t remaining = elapsed >= timer->period ? 0 : timer->period - elapsed;
        next = std::min(next, remaining);
    }
    state().running = false;
    return next;
}

lv_timer_t* lv_timer_create_basic()
{
    return lv_timer_create(nullptr, 500, nullptr);
}

lv_timer_t* lv_timer_create(lv_timer_cb_t timer_xcb, uint32_t period, void* user_data)
{
    lv_timer_t* timer = new lv_timer_t{};
    timer->period = period;
    timer->timer_cb = timer_xcb;
    timer->repeat_count = -1;
    // The first run comes a full period after creation.
    timer->last_run = lv_tick_get();
    timer->user_data = user_data;
    state().timers.push_back(timer);
    state().list_changed = true;
    return timer;
}

void lv_timer_del(lv_timer_t* timer)
{
    auto& timers = state().timers;
    auto found = std::find(timers.begin(), timers.end(), timer);
    // A null or already deleted timer is not in the list and is ignored.
    if (found == timers.end())
        return;
    timers.erase(found);
    state().list_changed = true;
    if (state().current == timer)
        state().deleted_in_cb = timer;
    delete timer;
}

void lv_timer_pause(lv_timer_t* timer) { timer->paused = 1; }
void lv_timer_resume(lv_timer_t* timer) { timer->paused = 0; }
void lv_timer_set_cb(lv_timer_t* timer, lv_timer_cb_t timer_cb) { timer->timer_cb = timer_cb; }
void lv_timer_set_period(lv_timer_t* timer, uint32_t period) { timer->period = period; }
// Backdates the last run to one tick more than a period ago; a paused timer still waits for
// resume.
void lv_timer_ready(lv_timer_t* timer) { timer->last_run = lv_tick_get() - timer->period - 1; }
void lv_timer_set_repeat_count(lv_timer_t* timer, int32_t repeat_count) { timer->repeat_count = repeat_count; }
void lv_timer_reset(lv_timer_t* timer) { timer->last_run = lv_tick_get(); }

lv_timer_t* lv_timer_get_next(lv_timer_t* timer)
{
    auto& timers = state().timers;
    if (timer == nullptr)
        return timers.empty() ? nullptr : timers.front();
    auto found = std::find(timers.begin(), timers.end(), timer);
    // The last timer ends the walk with null, and so does one no longer listed, so fetch the next
    // before deleting the current.
    if (found == timers.end() || found + 1 == timers.end())
        return nullptr;
    return *(found + 1);
}

lv_res_t lv_async_call(lv_async_cb_t async_xcb, void* user_data)
{
    lv_timer_t* timer = lv_timer_create(async_timer_cb, 0, new AsyncCall{async_xcb, user_data});
    lv_timer_ready(timer);
    return LV_RES_OK;
}
