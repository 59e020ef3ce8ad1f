/*
 * Holds the library's shared state, starts and stops its modules, and provides the clock and the
 * rectangle helpers. Start-up creates the timers before the animations, which need one, and
 * shutdown takes them down in the opposite order. Time comes from an installed source or, without
 * one, from a counter the program advances.
 */
#include "ui/lvgl/lv_private.h"

#include <algorithm>

namespace lv_private {

Globals& globals()
{
    // Built on first use, so the clock can be set before lv_init.
    static Globals g;
    return g;
}

bool area_intersect(lv_area_t* result, const lv_area_t* a, const lv_area_t* b)
{
    // Edges are inclusive: 0 to 9 and 9 to 20 share column 9. The result is written even when
    // nothing overlaps, so use it only on true; it may be one of the inputs.
    result->x1 = std::max(a->x1, b->x1);
    result->y1 = std::max(a->y1, b->y1);
    result->x2 = std::min(a->x2, b->x2);
    result->y2 = std::min(a->y2, b->y2);
    return result->x1 <= result->x2 && result->y1 <= result->y2;
}

bool area_is_in(const lv_area_t* inner, const lv_area_t* holder)
{
    return inner->x1 >= holder->x1 && inner->y1 >= holder->y1 && inner->x2 <= holder->x2 && inner->y2 <= holder->y2;
}

bool area_is_point_on(const lv_area_t* a, const lv_point_t* p)
{
    return p->x >= a->x1 && p->x <= a->x2 && p->y >= a->y1 && p->y <= a->y2;
}

void area_join(lv_area_t* result, const lv_area_t* a, const lv_area_t* b)
{
    // Built aside first, so the result may be one of the inputs; a gap between the two is covered
    // too.
    lv_area_t joined{std::min(a->x1, b->x1), std::min(a->y1, b->y1), std::max(a->x2, b->x2), std::max(a->y2, b->y2)};
    *result = joined;
}

} // namespace lv_private

using lv_private::globals;

void lv_init()
{
    if (globals().initialized)
        return;
    globals().initialized = true;
    globals().layout_dirty = true;
    lv_private::timers_init();
    lv_private::anims_init();
}

void lv_deinit()
{
    if (!globals().initialized)
        return;
    lv_private::indev_deinit_all();
    lv_private::disp_deinit_all();
    lv_private::anims_deinit();
    lv_private::timers_deinit();
    lv_private::free_graveyard();
    // Saved because the reset below clears the whole state.
    uint32_t (*source)() = globals().tick_source;
    lv_disp_render_cb_t render = globals().render_cb;
    globals() = lv_private::Globals{};
    // The clock and the renderer are the process's, set once; they outlive a restart.
    globals().tick_source = source;
    globals().render_cb = render;
}

bool lv_is_initialized()
{
    return globals().initialized;
}

void lv_tick_set_source(uint32_t (*source)())
{
    globals().tick_source = source;
}

void lv_tick_inc(uint32_t tick_period)
{
    // Has no effect on lv_tick_get while a tick source is set.
    globals().sys_time += tick_period;
}

uint32_t lv_tick_get()
{
    return globals().tick_source != nullptr ? globals().tick_source() : globals().sys_time;
}

uint32_t lv_tick_elaps(uint32_t prev_tick)
{
    // Unsigned arithmetic counts across the wrap of the 32-bit tick.
    return lv_tick_get() - prev_tick;
}
