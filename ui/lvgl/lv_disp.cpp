/*
 * Keeps the registered displays with their screens and layers, and turns changes on them into
 * redraws. Drawing is deferred: _lv_inv_area collects clipped rectangles in the display, and the
 * refresh timer updates the layout, takes the list and hands what remains of it to the render
 * callback. A renderer can walk the object tree through lv_refr_objects, which sends the draw
 * events from the active screen up. Screen loading runs synchronously through events whose
 * handlers may change the display, so its state is compared again between them. The display list,
 * the default display and the callback live in the shared globals.
 */
#include "ui/lvgl/lv_private.h"

#include <algorithm>
#include <cstdlib>

using lv_private::globals;

namespace {

lv_area_t screen_area(lv_disp_t* disp)
{
    // Area corners are inclusive, hence the minus one: an unrotated 320 by 240 display gives 0, 0
    // to 319, 239.
    return lv_area_t{0, 0, static_cast<lv_coord_t>(lv_disp_get_hor_res(disp) - 1),
                     static_cast<lv_coord_t>(lv_disp_get_ver_res(disp) - 1)};
}

void delete_root(lv_obj_t* root)
{
    if (root != nullptr)
        lv_obj_del(root);
}

} // namespace

namespace lv_private {

// Drops the display's references to a root object. Nothing is deleted or freed here, and an object
// the display does not hold changes nothing.
void disp_forget_screen(lv_disp_t* disp, lv_obj_t* scr)
{
    for (uint32_t i = 0; i < disp->screen_cnt; ++i) {
        if (disp->screens[i] == scr) {
            // Closes the gap by shifting the later entries down, which keeps their order: removing
            // B from A, B, C leaves A, C and a count of 2.
            std::copy(disp->screens + i + 1, disp->screens + disp->screen_cnt, disp->screens + i);
            disp->screen_cnt--;
            break;
        }
    }
    // No replacement is chosen, so act_scr may be null afterwards and its readers must cope with
    // that.
    if (disp->act_scr == scr)
        disp->act_scr = nullptr;
    if (disp->prev_scr == scr)
        disp->prev_scr = nullptr;
    if (disp->top_layer == scr)
        disp->top_layer = nullptr;
    if (disp->sys_layer == scr)
        disp->sys_layer = nullptr;
}

void disp_deinit_all()
{
    // Ends because lv_disp_remove takes the display out of this same list.
    while (!globals().displays.empty())
        lv_disp_remove(globals().displays.back());
}

} // namespace lv_private

// Resets the whole driver, so it has to run before the port fills in its own fields. The draw
// buffer and the callbacks are left null.
void lv_disp_drv_init(lv_disp_drv_t* driver)
{
    *driver = lv_disp_drv_t{};
    driver->hor_res = 320;
    driver->ver_res = 240;
    driver->physical_hor_res = -1;
    driver->physical_ver_res = -1;
    driver->antialiasing = 1;
    driver->dpi = 130;
}

// The size counts pixels, not bytes. The memory stays the caller's, as just the pointers are
// stored.
void lv_disp_draw_buf_init(lv_disp_draw_buf_t* draw_buf, void* buf1, void* buf2, uint32_t size_in_px_cnt)
{
    *draw_buf = lv_disp_draw_buf_t{};
    draw_buf->buf1 = buf1;
    draw_buf->buf2 = buf2;
    draw_buf->buf_act = buf1;
    draw_buf->size = size_in_px_cnt;
}

// The driver is kept by pointer, not copied: it must outlive the display, and a later change of
// its resolution or rotation shows in the next size query.
lv_disp_t* lv_disp_drv_register(lv_disp_drv_t* driver)
{
    lv_disp_t* disp = new lv_disp_t{};
    disp->driver = driver;
    globals().displays.push_back(disp);
    lv_disp_t* saved_default = globals().default_disp;
    // lv_obj_create below is given no display, so the new one is made the default while its parts
    // are created.
    globals().default_disp = disp;
    disp->refr_timer = lv_timer_create(_lv_disp_refr_timer, LV_DISP_DEF_REFR_PERIOD, disp);
    disp->top_layer = lv_private::layer_create(disp);
    disp->sys_layer = lv_private::layer_create(disp);
    disp->act_scr = lv_obj_create(nullptr);
    // Puts the earlier default back. Registering B while A is the default leaves A; with none
    // before, B keeps the role.
    globals().default_disp = saved_default != nullptr ? saved_default : disp;
    disp->last_activity_time = lv_tick_get();
    _lv_inv_area(disp, nullptr);
    return disp;
}

// The order matters: input devices go first because their drivers point at this display, then its
// objects, and the display itself last. The driver is left to its owner, and a pointer that is not
// registered is ignored.
void lv_disp_remove(lv_disp_t* disp)
{
    auto& displays = globals().displays;
    auto found = std::find(displays.begin(), displays.end(), disp);
    if (found == displays.end())
        return;
    for (lv_indev_t* indev = lv_indev_get_next(nullptr); indev != nullptr;) {
        // Fetched before the delete, because lv_indev_get_next returns null for a device no longer
        // in the list and the loop would end early.
        lv_indev_t* next = lv_indev_get_next(indev);
        if (indev->driver->disp == disp)
            lv_indev_delete(indev);
        indev = next;
    }
    delete_root(disp->sys_layer);
    delete_root(disp->top_layer);
    // Relies on the deletion lowering screen_cnt, as disp_forget_screen does; without that the
    // loop would not end.
    while (disp->screen_cnt > 0)
        lv_obj_del(disp->screens[disp->screen_cnt - 1]);
    std::free(disp->screens);
    lv_timer_del(disp->refr_timer);
    // Searched afresh, since the iterator from the top would be invalid if a handler run by the
    // deletions changed the list.
    displays.erase(std::find(displays.begin(), displays.end(), disp));
    if (globals().default_disp == disp)
        globals().default_disp = displays.empty() ? nullptr : displays.front();
    delete disp;
}

void lv_disp_set_default(lv_disp_t* disp) { globals().default_disp = disp; }
lv_disp_t* lv_disp_get_default() { return globals().default_disp; }

// Null starts the walk at the first display. Null comes back after the last one and also for a
// display that is not registered.
lv_disp_t* lv_disp_get_next(lv_disp_t* disp)
{
    auto& displays = globals().displays;
    if (disp == nullptr)
        return displays.empty() ? nullptr : displays.front();
    auto found = std::find(displays.begin(), displays.end(), disp);
    if (found == displays.end() || found + 1 == displays.end())
        return nullptr;
    return *(found + 1);
}

lv_coord_t lv_disp_get_hor_res(lv_disp_t* disp)
{
    if (disp == nullptr)
        disp = lv_disp_get_default();
    if (disp == nullptr)
        return 0;
    // Quarter turns swap the sides: a 320 by 240 driver at LV_DISP_ROT_90 is 240 wide and 320
    // tall. A half turn keeps them.
    bool turned = disp->driver->rotated == LV_DISP_ROT_90 || disp->driver->rotated == LV_DISP_ROT_270;
    return turned ? disp->driver->ver_res : disp->driver->hor_res;
}

lv_coord_t lv_disp_get_ver_res(lv_disp_t* disp)
{
    if (disp == nullptr)
        disp = lv_disp_get_default();
    if (disp == nullptr)
        return 0;
    bool turned = disp->driver->rotated == LV_DISP_ROT_90 || disp->driver->rotated == LV_DISP_ROT_270;
    return turned ? disp->driver->hor_res : disp->driver->ver_res;
}

void lv_disp_flush_ready(lv_disp_drv_t* disp_drv)
{
    if (disp_drv != nullptr && disp_drv->draw_buf != nullptr) {
        // Both flags fall together, so lv_disp_flush_is_last has to be asked before this call.
        disp_drv->draw_buf->flushing = 0;
        disp_drv->draw_buf->flushing_last = 0;
    }
}

bool lv_disp_flush_is_last(lv_disp_drv_t* disp_drv)
{
    return disp_drv != nullptr && disp_drv->draw_buf != nullptr && disp_drv->draw_buf->flushing_last;
}

lv_obj_t* lv_disp_get_scr_act(lv_disp_t* disp)
{
    if (disp == nullptr)
        disp = lv_disp_get_default();
    return disp == nullptr ? nullptr : disp->act_scr;
}

lv_obj_t* lv_disp_get_scr_prev(lv_disp_t* disp)
{
    if (disp == nullptr)
        disp = lv_disp_get_default();
    return disp == nullptr ? nullptr : disp->prev_scr;
}

lv_obj_t* lv_disp_get_layer_top(lv_disp_t* disp)
{
    if (disp == nullptr)
        disp = lv_disp_get_default();
    return disp == nullptr ? nullptr : disp->top_layer;
}

lv_obj_t* lv_disp_get_layer_sys(lv_disp_t* disp)
{
    if (disp == nullptr)
        disp = lv_disp_get_default();
    return disp == nullptr ? nullptr : disp->sys_layer;
}

void lv_disp_load_scr(lv_obj_t* scr)
{
    lv_scr_load_anim(scr, LV_SCR_LOAD_ANIM_NONE, 0, 0, false);
}

void lv_scr_load_anim(lv_obj_t* scr, lv_scr_load_anim_t, uint32_t, uint32_t, bool auto_del)
{
    // Every load is immediate: no screen-change animations are offered.
    if (scr == nullptr || scr->parent != nullptr)
        return;
    lv_disp_t* disp = lv_obj_get_disp(scr);
    // The layers are ruled out explicitly, since the object walk would visit one twice if it were
    // also the active screen.
    if (disp == nullptr || scr == disp->top_layer || scr == disp->sys_layer)
        return;
    lv_obj_t* old = disp->act_scr;
    if (old == scr) {
        lv_event_send(scr, LV_EVENT_SCREEN_LOAD_START, nullptr);
        // A handler of the first event may have loaded another screen; this one then no longer
        // counts as loaded.
        if (disp->act_scr == scr)
            lv_event_send(scr, LV_EVENT_SCREEN_LOADED, nullptr);
        return;
    }
    if (old != nullptr)
        lv_event_send(old, LV_EVENT_SCREEN_UNLOAD_START, nullptr);
    lv_event_send(scr, LV_EVENT_SCREEN_LOAD_START, nullptr);
    // The switch follows both START events, so their handlers still find the old screen active.
    disp->prev_scr = old;
    disp->act_scr = scr;
    lv_private::mark_layout_dirty(nullptr);
    _lv_inv_area(disp, nullptr);
    lv_event_send(scr, LV_EVENT_SCREEN_LOADED, nullptr);
    // A nested load overwrites prev_scr and disp_forget_screen clears it, so equality shows that
    // old is still the screen just left. If the SCREEN_LOADED handler goes back to old, prev_scr
    // names scr, and old is neither told it was unloaded nor deleted.
    if (old != nullptr && disp->prev_scr == old) {
        lv_event_send(old, LV_EVENT_SCREEN_UNLOADED, nullptr);
        if (auto_del && disp->prev_scr == old) {
            // Cleared before the delete, so handlers that run during it do not get the dying
            // screen from lv_disp_get_scr_prev.
            disp->prev_scr = nullptr;
            lv_obj_del(old);
        }
    }
}

uint32_t lv_disp_get_inactive_time(const lv_disp_t* disp)
{
    if (disp != nullptr)
        return lv_tick_elaps(disp->last_activity_time);
    // Stays at UINT32_MAX when there are no displays. Two displays idle for 500 and 2000 ms give
    // 500.
    uint32_t least = UINT32_MAX;
    for (lv_disp_t* d : globals().displays)
        least = std::min(least, lv_tick_elaps(d->last_activity_time));
    return least;
}

void lv_disp_trig_activity(lv_disp_t* disp)
{
    if (disp == nullptr)
        disp = lv_disp_get_default();
    if (disp != nullptr)
        disp->last_activity_time = lv_tick_get();
}

void _lv_inv_area(lv_disp_t* disp, const lv_area_t* area_p)
{
    if (disp == nullptr)
        disp = lv_disp_get_default();
    if (disp == nullptr)
        return;
    lv_area_t full = screen_area(disp);
    if (area_p == nullptr) {
        // The whole screen contains the clipped areas collected so far, so it replaces them all.
        disp->inv_areas[0] = full;
        disp->inv_p = 1;
        return;
    }
    lv_area_t area;
    // On a 320 wide screen, x from 300 to 350 is cut to 300 to 319; an area wholly outside is
    // dropped.
    if (!lv_private::area_intersect(&area, area_p, &full))
        return;
    // Checks one direction: older areas that lie inside the new one stay listed until the refresh
    // sorts them out.
    for (uint16_t i = 0; i < disp->inv_p; ++i)
        if (lv_private::area_is_in(&area, &disp->inv_areas[i]))
            return;
    if (disp->inv_p < LV_INV_BUF_SIZE) {
        disp->inv_areas[disp->inv_p++] = area;
    } else {
        // No room left: the whole screen is redrawn.
        disp->inv_areas[0] = full;
        disp->inv_p = 1;
    }
}

void lv_disp_set_render_cb(lv_disp_render_cb_t render_cb)
{
    globals().render_cb = render_cb;
}

void _lv_disp_refr_timer(lv_timer_t* timer)
{
    lv_disp_t* disp = static_cast<lv_disp_t*>(timer->user_data);
    lv_private::update_layout_all();
    // Areas inside another one are dropped; the rest are drawn in order.
    uint16_t count = disp->inv_p;
    lv_area_t areas[LV_INV_BUF_SIZE];
    // The refresh works on a copy and empties the list first, so areas invalidated while the
    // renderer runs wait for the next refresh and do not disturb this loop.
    std::copy(disp->inv_areas, disp->inv_areas + count, areas);
    disp->inv_p = 0;
    if (globals().render_cb == nullptr)
        return;
    for (uint16_t i = 0; i < count; ++i) {
        bool covered = false;
        // Equal areas contain each other, and the second condition then keeps the lower index:
        // with equal areas at 0 and 1, the first is drawn and the second is covered.
        for (uint16_t j = 0; j < count && !covered; ++j)
            covered = j != i && lv_private::area_is_in(&areas[i], &areas[j]) &&
                      !(j > i && lv_private::area_is_in(&areas[j], &areas[i]));
        if (!covered)
            globals().render_cb(disp, &areas[i]);
    }
}

namespace {

void refr_obj(lv_obj_t* obj, const lv_area_t* clip, void* draw_ctx, lv_refr_set_clip_cb_t set_clip)
{
    if (lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN))
        return;
    // The object draws into its area grown by what it draws outside it (a
    // line's width about its points); its children stay within its area.
    lv_area_t drawn;
    lv_obj_get_draw_area(obj, &drawn);
    lv_area_t own_drawn;
    const bool draws = lv_private::area_intersect(&own_drawn, clip, &drawn);
    lv_area_t own;
    // Separate from the test above: an object's drawing may reach into the clip where its own area
    // does not, and the reverse decides about children.
    bool meets = lv_private::area_intersect(&own, clip, &obj->coords);
    if (draws) {
        set_clip(draw_ctx, &own_drawn);
        for (lv_event_code_t code : {LV_EVENT_DRAW_MAIN_BEGIN, LV_EVENT_DRAW_MAIN, LV_EVENT_DRAW_MAIN_END})
            lv_event_send(obj, code, draw_ctx);
    }
    bool overflow = lv_obj_has_flag(obj, LV_OBJ_FLAG_OVERFLOW_VISIBLE);
    if (meets || overflow) {
        // With a clip of x 0 to 99 and an object at 50 to 149, children get 50 to 99, or the full
        // 0 to 99 when overflow is visible.
        const lv_area_t* child_clip = overflow ? clip : &own;
        // Indexed: a handler must not change the tree, but a copy would hide it if one did.
        for (size_t i = 0; i < obj->spec_attr->children.size(); ++i)
            refr_obj(obj->spec_attr->children[i], child_clip, draw_ctx, set_clip);
    }
    if (draws) {
        // The children have moved the clip to their own areas, so it is set back before the
        // object's closing events.
        set_clip(draw_ctx, &own_drawn);
        for (lv_event_code_t code : {LV_EVENT_DRAW_POST_BEGIN, LV_EVENT_DRAW_POST, LV_EVENT_DRAW_POST_END})
            lv_event_send(obj, code, draw_ctx);
    }
}

} // namespace

void lv_refr_objects(lv_disp_t* disp, const lv_area_t* area, void* draw_ctx, lv_refr_set_clip_cb_t set_clip)
{
    lv_private::update_layout_all();
    for (lv_obj_t* root : {disp->act_scr, disp->top_layer, disp->sys_layer})
        if (root != nullptr)
            refr_obj(root, area, draw_ctx, set_clip);
}

void lv_refr_now(lv_disp_t* disp)
{
    if (disp != nullptr) {
        // Calls the timer's callback directly, passing the timer because the display is found
        // through its user_data.
        _lv_disp_refr_timer(disp->refr_timer);
        return;
    }
    for (lv_disp_t* d : globals().displays)
        _lv_disp_refr_timer(d->refr_timer);
}
