/*
 * Polls input devices and turns pointer readings into object events. The read timer fetches the
 * data, maps the point to the rotated screen and passes it to the press or release step, which
 * keeps its state in the device's proc between reads. An event handler may delete the object or
 * reset the device; reset_query signals this, and it is tested after an event before processing
 * goes on. The globals name the device being processed, which decides whether a reset waits for
 * the handler to return or takes effect at once.
 */
#include "ui/lvgl/lv_private.h"

#include "ui/lvgl/draw/lv_disp_rotation.h"

#include <algorithm>

using lv_private::globals;

namespace {

// After an event, the processing goes on only while the device still holds
// its object: a handler that deleted it (or reset the device) ends it.
bool reset_requested(lv_indev_t* indev)
{
    // The request is used up here, so one reset ends one run of processing. The focused object and
    // wait_until_release are left as they are.
    if (indev->proc.reset_query) {
        indev->proc.act_obj = nullptr;
        indev->proc.last_obj = nullptr;
        indev->proc.long_pr_sent = 0;
        indev->proc.press_lost = 0;
        indev->proc.reset_query = 0;
        return true;
    }
    return false;
}

lv_obj_t* search_display(lv_disp_t* disp, lv_point_t* point)
{
    // The first hit wins, so an object hit on a layer hides whatever lies below it at that point.
    lv_obj_t* found = lv_indev_search_obj(lv_disp_get_layer_sys(disp), point);
    if (found == nullptr)
        found = lv_indev_search_obj(lv_disp_get_layer_top(disp), point);
    if (found == nullptr)
        found = lv_indev_search_obj(lv_disp_get_scr_act(disp), point);
    return found;
}

// The panel reports points in its own orientation; the interface sees the
// display turned by the driver's rotation. The printer's 270 degrees use the
// flush's own mapping, so a tap lands on the pixel the panel shows there.
lv_point_t to_screen(lv_disp_t* disp, lv_point_t p)
{
    const lv_disp_drv_t* drv = disp->driver;
    if (drv->rotated == LV_DISP_ROT_270)
        return lv_disp_rot270_to_screen(p, drv->hor_res);
    // A half turn mirrors both axes: on a 320 by 240 panel, 10, 20 becomes 309, 219.
    if (drv->rotated == LV_DISP_ROT_180 || drv->rotated == LV_DISP_ROT_270) {
        p.x = static_cast<lv_coord_t>(drv->hor_res - p.x - 1);
        p.y = static_cast<lv_coord_t>(drv->ver_res - p.y - 1);
    }
    // A quarter turn swaps the axes and mirrors one: on a 320 by 240 panel at LV_DISP_ROT_90, 10,
    // 20 becomes 219, 10 on a screen 240 wide.
    if (drv->rotated == LV_DISP_ROT_90 || drv->rotated == LV_DISP_ROT_270) {
        lv_coord_t tmp = p.y;
        p.y = p.x;
        p.x = static_cast<lv_coord_t>(drv->ver_res - tmp - 1);
    }
    return p;
}

// Focus follows presses among objects that take it; the one focused before
// loses it.
void click_focus(lv_indev_t* indev)
{
    _lv_indev_proc_t& proc = indev->proc;
    lv_obj_t* obj = proc.act_obj;
    // A press on an object that does not take focus leaves the earlier focus in place, and a
    // repeated press on the focused one sends nothing.
    if (!lv_obj_has_flag(obj, LV_OBJ_FLAG_CLICK_FOCUSABLE) || proc.focused_obj == obj)
        return;
    lv_obj_t* before = proc.focused_obj;
    proc.focused_obj = obj;
    if (before != nullptr) {
        lv_event_send(before, LV_EVENT_DEFOCUSED, indev);
        // The new object is also act_obj, so indev_forget_obj on it raises the reset and FOCUSED
        // is not sent to it.
        if (reset_requested(indev))
            return;
    }
    lv_event_send(obj, LV_EVENT_FOCUSED, indev);
}

// Runs for each pressed reading, not once per press: it first settles which object is held, then
// reports the hold and its long-press stages.
void proc_press(lv_indev_t* indev)
{
    _lv_indev_proc_t& proc = indev->proc;
    lv_disp_t* disp = indev->driver->disp;
    if (proc.wait_until_release)
        return;
    lv_obj_t* act = proc.act_obj;
    if (act == nullptr) {
        act = search_display(disp, &proc.act_point);
    } else if (!lv_obj_has_flag(act, LV_OBJ_FLAG_PRESS_LOCK)) {
        // Without the press lock the press follows the finger to other objects.
        act = search_display(disp, &proc.act_point);
    }
    // True at the start of a press and when an unlocked press moves to another object or to empty
    // space, where act is null.
    if (act != proc.act_obj) {
        proc.last_point = proc.act_point;
        if (proc.act_obj != nullptr) {
            lv_obj_t* lost = proc.act_obj;
            proc.press_lost = 1;
            // The old object hears of the loss before the new one gets PRESSED. The flag is set
            // during this event and cleared again for the new object.
            lv_event_send(lost, LV_EVENT_PRESS_LOST, indev);
            if (reset_requested(indev))
                return;
        }
        proc.act_obj = act;
        proc.last_obj = act;
        proc.press_lost = 0;
        proc.long_pr_sent = 0;
        if (act != nullptr) {
            // The long-press time counts from here, so moving on to another object starts it
            // afresh.
            proc.pr_timestamp = lv_tick_get();
            proc.longpr_rep_timestamp = proc.pr_timestamp;
            lv_event_send(act, LV_EVENT_PRESSED, indev);
            if (reset_requested(indev))
                return;
            // The PRESSED handler may have called lv_indev_wait_release; the press then does not
            // change the focus either.
            if (proc.wait_until_release)
                return;
            click_focus(indev);
            if (reset_requested(indev))
                return;
        }
    }
    // After a locked press is lost its object stays held, so later readings end here, even if the
    // finger comes back onto it.
    if (proc.act_obj == nullptr || proc.press_lost)
        return;
    // A locked press that slides off its object is lost: the object hears of
    // it once and is not clicked on release (it still gets RELEASED).
    lv_area_t area;
    lv_obj_get_click_area(proc.act_obj, &area);
    if (!lv_private::area_is_point_on(&area, &proc.act_point)) {
        proc.press_lost = 1;
        lv_event_send(proc.act_obj, LV_EVENT_PRESS_LOST, indev);
        reset_requested(indev);
        return;
    }
    lv_event_send(proc.act_obj, LV_EVENT_PRESSING, indev);
    if (reset_requested(indev))
        return;
    uint16_t long_time = indev->driver->long_press_time;
    // The comparison is strict. With the default 400 ms and readings exactly 30 ms apart, 390 is
    // too early and LONG_PRESSED goes out at 420; repeats need more than 100 ms, so the next
    // follows at 540.
    if (!proc.long_pr_sent && lv_tick_elaps(proc.pr_timestamp) > long_time) {
        proc.long_pr_sent = 1;
        proc.longpr_rep_timestamp = lv_tick_get();
        lv_event_send(proc.act_obj, LV_EVENT_LONG_PRESSED, indev);
        if (reset_requested(indev))
            return;
    } else if (proc.long_pr_sent && lv_tick_elaps(proc.longpr_rep_timestamp) > indev->driver->long_press_repeat_time) {
        proc.longpr_rep_timestamp = lv_tick_get();
        lv_event_send(proc.act_obj, LV_EVENT_LONG_PRESSED_REPEAT, indev);
        reset_requested(indev);
    }
}

// Runs for each released reading as well, so an idle device comes through here on every poll and
// leaves at the null check.
void proc_release(lv_indev_t* indev)
{
    _lv_indev_proc_t& proc = indev->proc;
    // A press that was told to wait ends silently: no RELEASED and no click, and the next press
    // starts normally.
    if (proc.wait_until_release) {
        proc.act_obj = nullptr;
        proc.last_obj = nullptr;
        proc.press_lost = 0;
        proc.wait_until_release = 0;
        return;
    }
    lv_obj_t* act = proc.act_obj;
    if (act == nullptr)
        return;
    // Read before the event, so the click decision rests on the state the press ended in, whatever
    // the handler does to the flag.
    bool lost = proc.press_lost;
    lv_event_send(act, LV_EVENT_RELEASED, indev);
    if (reset_requested(indev))
        return;
    if (!lost) {
        // A long press suppresses just SHORT_CLICKED; CLICKED still follows.
        if (!proc.long_pr_sent) {
            lv_event_send(act, LV_EVENT_SHORT_CLICKED, indev);
            if (reset_requested(indev))
                return;
        }
        lv_event_send(act, LV_EVENT_CLICKED, indev);
        if (reset_requested(indev))
            return;
    }
    // last_obj is kept after a normal release, which is why indev_forget_obj compares it too.
    proc.act_obj = nullptr;
    proc.press_lost = 0;
    proc.long_pr_sent = 0;
}

} // namespace

namespace lv_private {

// Clears a device's pointers to an object that is going away. Losing just the focused object does
// not interrupt a press on another one.
void indev_forget_obj(lv_obj_t* obj)
{
    for (lv_indev_t* indev : globals().indevs) {
        if (indev->proc.focused_obj == obj)
            indev->proc.focused_obj = nullptr;
        if (indev->proc.act_obj == obj || indev->proc.last_obj == obj) {
            indev->proc.act_obj = nullptr;
            indev->proc.last_obj = nullptr;
            indev->proc.press_lost = 0;
            // The device's processing, when it runs now, stops after the event.
            if (globals().indev_act == indev)
                indev->proc.reset_query = 1;
        }
    }
}

void indev_deinit_all()
{
    // Ends because lv_indev_delete removes the device from this list.
    while (!globals().indevs.empty())
        lv_indev_delete(globals().indevs.back());
}

} // namespace lv_private

// Resets all fields, so it comes before the caller's own settings. The type has to be set to
// LV_INDEV_TYPE_POINTER afterwards, or the readings are fetched and dropped.
void lv_indev_drv_init(lv_indev_drv_t* driver)
{
    *driver = lv_indev_drv_t{};
    driver->type = LV_INDEV_TYPE_NONE;
    driver->scroll_limit = 10;
    driver->scroll_throw = 10;
    driver->long_press_time = LV_INDEV_DEF_LONG_PRESS_TIME;
    driver->long_press_repeat_time = LV_INDEV_DEF_LONG_PRESS_REP_TIME;
    driver->gesture_limit = 50;
    driver->gesture_min_velocity = 3;
}

lv_indev_t* lv_indev_drv_register(lv_indev_drv_t* driver)
{
    // Writes the default display into the caller's driver. With no display at all, registration
    // fails with null before anything is allocated.
    if (driver->disp == nullptr)
        driver->disp = lv_disp_get_default();
    if (driver->disp == nullptr)
        return nullptr;
    lv_indev_t* indev = new lv_indev_t{};
    // The driver is kept by pointer and also holds the read timer, so it must outlive the device
    // and serve one device at a time.
    indev->driver = driver;
    driver->read_timer = lv_timer_create(lv_indev_read_timer_cb, LV_INDEV_DEF_READ_PERIOD, indev);
    globals().indevs.push_back(indev);
    return indev;
}

void lv_indev_delete(lv_indev_t* indev)
{
    auto& indevs = globals().indevs;
    // Looked up before it is dereferenced, so a pointer no longer in the list is ignored.
    auto found = std::find(indevs.begin(), indevs.end(), indev);
    if (found == indevs.end())
        return;
    indevs.erase(found);
    lv_timer_del(indev->driver->read_timer);
    indev->driver->read_timer = nullptr;
    delete indev;
}

lv_indev_t* lv_indev_get_next(lv_indev_t* indev)
{
    auto& indevs = globals().indevs;
    if (indev == nullptr)
        return indevs.empty() ? nullptr : indevs.front();
    auto found = std::find(indevs.begin(), indevs.end(), indev);
    if (found == indevs.end() || found + 1 == indevs.end())
        return nullptr;
    return *(found + 1);
}

void lv_indev_read_timer_cb(lv_timer_t* timer)
{
    lv_indev_t* indev = static_cast<lv_indev_t*>(timer->user_data);
    // A disabled device is not read at all, so a press held at that moment gets no release until
    // it is enabled again.
    if (indev->proc.disabled || indev->driver->read_cb == nullptr)
        return;
    globals().indev_act = indev;
    indev->proc.reset_query = 0;
    // Hit testing compares against object coordinates, which have to be current before the first
    // reading is handled.
    lv_private::update_layout_all();
    bool more = true;
    while (more) {
        lv_indev_data_t data{};
        data.point = indev->proc.act_point;  // a callback may leave the point as it was
        indev->driver->read_cb(indev->driver, &data);
        more = data.continue_reading;
        // The jump goes to the loop condition, so other device types are still drained while the
        // callback asks to continue.
        if (indev->driver->type != LV_INDEV_TYPE_POINTER)
            continue;
        lv_disp_t* disp = indev->driver->disp;
        indev->proc.act_point = to_screen(disp, data.point);
        indev->proc.state = data.state;
        if (data.state == LV_INDEV_STATE_PRESSED) {
            // Just pressed readings count as activity; polling a released pointer does not keep
            // the display awake.
            disp->last_activity_time = lv_tick_get();
            proc_press(indev);
        } else {
            proc_release(indev);
        }
        // Keeps an object that is no longer valid from being carried into the next reading.
        if (!lv_obj_is_valid(indev->proc.act_obj))
            indev->proc.act_obj = nullptr;
    }
    // From here on a reset clears the device's state directly again.
    globals().indev_act = nullptr;
}

void lv_indev_enable(lv_indev_t* indev, bool en)
{
    for (lv_indev_t* i : globals().indevs)
        if (indev == nullptr || i == indev)
            i->proc.disabled = en ? 0 : 1;
}

lv_indev_t* lv_indev_get_act() { return globals().indev_act; }
lv_indev_type_t lv_indev_get_type(const lv_indev_t* indev) { return indev->driver->type; }

// A null device stands for all of them and a null object for whatever is held; otherwise a device
// is touched if it holds the object now or held it last.
void lv_indev_reset(lv_indev_t* indev, lv_obj_t* obj)
{
    for (lv_indev_t* i : globals().indevs) {
        if (indev != nullptr && i != indev)
            continue;
        if (obj == nullptr || i->proc.act_obj == obj || i->proc.last_obj == obj) {
            i->proc.reset_query = 1;
            // While the device is being processed its pointers stay, and reset_requested clears
            // them once the handler returns. An idle device has nobody to do that, so it is
            // cleared here.
            if (globals().indev_act != i) {
                i->proc.act_obj = nullptr;
                i->proc.last_obj = nullptr;
                i->proc.reset_query = 0;
                i->proc.press_lost = 0;
                i->proc.long_pr_sent = 0;
            }
        }
    }
}

// Gives the point of the latest pointer reading, already turned to the screen's orientation; a
// released reading updates it too.
void lv_indev_get_point(const lv_indev_t* indev, lv_point_t* point)
{
    *point = indev->proc.act_point;
}

// Mutes the rest of the current press. The flag lasts until proc_release sees the next released
// reading.
void lv_indev_wait_release(lv_indev_t* indev)
{
    indev->proc.wait_until_release = 1;
}

// Null outside input processing, even while a finger rests on an object.
lv_obj_t* lv_indev_get_obj_act()
{
    lv_indev_t* indev = lv_indev_get_act();
    return indev == nullptr ? nullptr : indev->proc.act_obj;
}

lv_obj_t* lv_indev_search_obj(lv_obj_t* obj, lv_point_t* point)
{
    if (obj == nullptr || lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN))
        return nullptr;
    // Children are looked at only where the object is, unless they may lie
    // outside it; the top of the z-order first.
    if (lv_private::area_is_point_on(&obj->coords, point) || lv_obj_has_flag(obj, LV_OBJ_FLAG_OVERFLOW_VISIBLE)) {
        auto& children = obj->spec_attr->children;
        // Counts down with an unsigned index: three children are visited as 2, 1, 0, and an empty
        // list is skipped.
        for (size_t i = children.size(); i-- > 0;) {
            lv_obj_t* found = lv_indev_search_obj(children[i], point);
            if (found != nullptr)
                return found;
        }
    }
    // Reached when no child was hit, so the deepest match wins over its parents.
    return lv_obj_hit_test(obj, point) ? obj : nullptr;
}
