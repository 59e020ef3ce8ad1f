/*
 * Moves a progress indicator to its value, at once or over time. cur_value is the goal and
 * shown_value the place drawn: lv_bar_set_value changes the goal, then either copies it to
 * shown_value or starts an animation whose anim_exec steps move it there. On a draw event
 * lv_bar_get_indic_area turns shown_value into pixels for draw_main. The bar and anim_exec
 * together identify the animation, which is how lv_anim_del finds it.
 */
#include "ui/lvgl/widgets/lv_bar.h"

#include "ui/lvgl/draw/lv_draw.h"
#include "ui/lvgl/lv_obj_style.h"

namespace {

// The cast works because obj is the first member of lv_bar_t; it holds only for objects whose
// class reserves sizeof(lv_bar_t).
lv_bar_t* as_bar(const lv_obj_t* obj)
{
    return reinterpret_cast<lv_bar_t*>(const_cast<lv_obj_t*>(obj));
}

int32_t clamp(int32_t v, int32_t lo, int32_t hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

void anim_exec(void* var, int32_t value)
{
    lv_bar_t* bar = static_cast<lv_bar_t*>(var);
    bar->shown_value = value;
    lv_obj_invalidate(&bar->obj);
}

void draw_main(lv_obj_t* obj, lv_draw_ctx_t* ctx)
{
    lv_area_t indic;
    lv_bar_get_indic_area(obj, &indic);
    // An indicator of no length comes back with its end one pixel before its start.
    if (indic.x2 < indic.x1 || indic.y2 < indic.y1)
        return;
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    dsc.radius = lv_obj_get_style_radius(obj, LV_PART_INDICATOR);
    dsc.bg_color = lv_obj_get_style_bg_color(obj, LV_PART_INDICATOR);
    dsc.bg_opa = lv_obj_get_style_bg_opa(obj, LV_PART_INDICATOR);
    dsc.border_width = lv_obj_get_style_border_width(obj, LV_PART_INDICATOR);
    dsc.border_color = lv_obj_get_style_border_color(obj, LV_PART_INDICATOR);
    dsc.border_opa = lv_obj_get_style_border_opa(obj, LV_PART_INDICATOR);
    lv_coord_t w = lv_area_get_width(&indic);
    lv_coord_t h = lv_area_get_height(&indic);
    lv_coord_t short_side = w < h ? w : h;
    // LV_RADIUS_CIRCLE is far larger than a bar, so the radius is cut to half the short side: 50
    // by 10 pixels gives 5.
    if (dsc.radius > short_side / 2)
        dsc.radius = short_side / 2;
    lv_draw_rect(ctx, &dsc, &indic);
}

void lv_bar_constructor(const lv_obj_class_t*, lv_obj_t* obj)
{
    lv_bar_t* bar = as_bar(obj);
    bar->min_value = 0;
    bar->max_value = 100;
    lv_obj_clear_flag(obj, LV_OBJ_FLAG_SCROLLABLE | LV_OBJ_FLAG_CLICKABLE);
    // The default look: a light track and a blue indicator, both round.
    lv_obj_set_style_bg_opa(obj, LV_OPA_COVER, LV_PART_MAIN);
    lv_obj_set_style_bg_color(obj, lv_color_hex(0xCFE8FC), LV_PART_MAIN);
    lv_obj_set_style_radius(obj, LV_RADIUS_CIRCLE, LV_PART_MAIN);
    lv_obj_set_style_bg_opa(obj, LV_OPA_COVER, LV_PART_INDICATOR);
    lv_obj_set_style_bg_color(obj, lv_color_hex(0x2196F3), LV_PART_INDICATOR);
    lv_obj_set_style_radius(obj, LV_RADIUS_CIRCLE, LV_PART_INDICATOR);
}

void lv_bar_destructor(const lv_obj_class_t*, lv_obj_t* obj)
{
    // A running animation would otherwise go on calling anim_exec with a freed bar.
    lv_anim_del(as_bar(obj), anim_exec);
}

void lv_bar_event(const lv_obj_class_t* class_p, lv_event_t* e)
{
    // The base class goes first, so the background lies under the indicator; a result other than
    // LV_RES_OK means the object may be gone.
    if (lv_obj_event_base(class_p, e) != LV_RES_OK)
        return;
    if (e->code == LV_EVENT_DRAW_MAIN && e->param != nullptr)
        draw_main(e->current_target, static_cast<lv_draw_ctx_t*>(e->param));
}

} // namespace

const lv_obj_class_t lv_bar_class = {
    &lv_obj_class, lv_bar_constructor, lv_bar_destructor, nullptr, lv_bar_event, 200, 10,
    LV_OBJ_CLASS_EDITABLE_INHERIT, LV_OBJ_CLASS_GROUP_DEF_INHERIT, sizeof(lv_bar_t), "bar",
};

lv_obj_t* lv_bar_create(lv_obj_t* parent)
{
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_bar_class, parent);
    if (obj != nullptr)
        lv_obj_class_init_obj(obj);
    return obj;
}

void lv_bar_set_value(lv_obj_t* obj, int32_t value, lv_anim_enable_t anim)
{
    lv_bar_t* bar = as_bar(obj);
    // Clamped before the comparison, so asking twice for 150 on a range of 0 to 100 counts as the
    // same value, 100.
    value = clamp(value, bar->min_value, bar->max_value);
    // The same value again changes nothing, and leaves a running change to
    // it on its way (the printing page sets the progress on every pass).
    if (value == bar->cur_value)
        return;
    bar->cur_value = value;
    uint32_t time = lv_obj_get_style_anim_time(obj, LV_PART_INDICATOR);
    if (time == 0)
        time = lv_obj_get_style_anim_time(obj, LV_PART_MAIN);
    if (anim == LV_ANIM_OFF || time == 0) {
        // An earlier animation would overwrite shown_value at its next step.
        lv_anim_del(bar, anim_exec);
        bar->shown_value = value;
        lv_obj_invalidate(obj);
        return;
    }
    // A new value while the indicator moves starts from where it is now.
    bar->anim_from = bar->shown_value;
    bar->anim_to = value;
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, bar);
    lv_anim_set_exec_cb(&a, anim_exec);
    lv_anim_set_values(&a, bar->anim_from, bar->anim_to);
    lv_anim_set_time(&a, time);
    lv_anim_set_path_cb(&a, lv_anim_path_linear);
    lv_anim_start(&a);
}

void lv_bar_set_start_value(lv_obj_t* obj, int32_t start_value, lv_anim_enable_t)
{
    lv_bar_t* bar = as_bar(obj);
    // cur_value is the upper limit, so set the value first: with a value of 10, a start of 20
    // becomes 10.
    bar->start_value = clamp(start_value, bar->min_value, bar->cur_value);
    lv_obj_invalidate(obj);
}

void lv_bar_set_range(lv_obj_t* obj, int32_t min, int32_t max)
{
    if (min > max)
        return;
    lv_bar_t* bar = as_bar(obj);
    lv_anim_del(bar, anim_exec);
    bar->min_value = min;
    bar->max_value = max;
    // The value is clamped before the start, which it limits. A value of 80 under a new range of 0
    // to 50 becomes 50 and is shown without animation.
    bar->cur_value = clamp(bar->cur_value, min, max);
    bar->start_value = clamp(bar->start_value, min, bar->cur_value);
    bar->shown_value = bar->cur_value;
    lv_obj_invalidate(obj);
}

void lv_bar_set_mode(lv_obj_t* obj, lv_bar_mode_t mode)
{
    as_bar(obj)->mode = mode;
    lv_obj_invalidate(obj);
}

int32_t lv_bar_get_value(const lv_obj_t* obj) { return as_bar(obj)->cur_value; }
int32_t lv_bar_get_start_value(const lv_obj_t* obj)
{
    return as_bar(obj)->mode == LV_BAR_MODE_RANGE ? as_bar(obj)->start_value : as_bar(obj)->min_value;
}
int32_t lv_bar_get_min_value(const lv_obj_t* obj) { return as_bar(obj)->min_value; }
int32_t lv_bar_get_max_value(const lv_obj_t* obj) { return as_bar(obj)->max_value; }
lv_bar_mode_t lv_bar_get_mode(lv_obj_t* obj) { return as_bar(obj)->mode; }
int32_t lv_bar_get_shown_value(const lv_obj_t* obj) { return as_bar(obj)->shown_value; }

// Scales both ends of the indicator from the range to pixels. With a range of 0 to 100, a width of
// 200 and a shown value of 25, a is 0 and b is 50, which covers x1 to x1 + 49.
void lv_bar_get_indic_area(const lv_obj_t* obj, lv_area_t* area)
{
    const lv_bar_t* bar = as_bar(obj);
    lv_area_t content;
    lv_obj_get_content_coords(obj, &content);
    *area = content;
    int32_t range = bar->max_value - bar->min_value;
    lv_coord_t w = lv_area_get_width(&content);
    lv_coord_t h = lv_area_get_height(&content);
    bool vertical = h > w;
    int32_t length = vertical ? h : w;
    int32_t from = bar->mode == LV_BAR_MODE_RANGE ? bar->start_value : bar->min_value;
    // Starts at zero, or at the end of the range nearest to it. For -50 to 50 over 200 pixels and
    // a shown value of 25, a is 100 and b is 150.
    if (bar->mode == LV_BAR_MODE_SYMMETRICAL)
        from = clamp(0, bar->min_value, bar->max_value);
    // A range with min equal to max is accepted, so the division must be skipped; the indicator is
    // then empty.
    int32_t a = range == 0 ? 0 : (from - bar->min_value) * length / range;
    int32_t b = range == 0 ? 0 : (bar->shown_value - bar->min_value) * length / range;
    // A shown value below the starting point, such as a negative one in symmetrical mode, puts the
    // ends in reverse order.
    if (a > b) {
        int32_t t = a;
        a = b;
        b = t;
    }
    if (vertical) {
        // A vertical bar grows from the bottom.
        area->y1 = static_cast<lv_coord_t>(content.y2 + 1 - b);
        area->y2 = static_cast<lv_coord_t>(content.y2 - a);
    } else {
        area->x1 = static_cast<lv_coord_t>(content.x1 + a);
        area->x2 = static_cast<lv_coord_t>(content.x1 + b - 1);
    }
}
