/*
 * Draws a polyline as separate two-point strokes and reports the space its points need. Setting
 * points stores the caller's pointer, marks the layout dirty and invalidates the object; the event
 * handler later answers the size and draw events from that same array. The array therefore has to
 * stay alive and in place until other points are set or the object is gone. Points are relative to
 * the object's top left corner and become screen coordinates only while drawing.
 */
#include "ui/lvgl/widgets/lv_line.h"

#include "ui/lvgl/draw/lv_draw.h"
#include "ui/lvgl/lv_obj_style.h"
#include "ui/lvgl/lv_private.h"

namespace {

// The cast holds because obj is the first member of lv_line_t. It does not check the class, so the
// caller has to pass a line.
lv_line_t* as_line(const lv_obj_t* obj)
{
    return reinterpret_cast<lv_line_t*>(const_cast<lv_obj_t*>(obj));
}

void line_draw_main(lv_obj_t* obj, lv_draw_ctx_t* ctx)
{
    lv_line_t* line = as_line(obj);
    if (line->point_array == nullptr || line->point_num < 2)
        return;
    lv_draw_line_dsc_t dsc;
    lv_draw_line_dsc_init(&dsc);
    dsc.width = lv_obj_get_style_line_width(obj, LV_PART_MAIN);
    dsc.color = lv_obj_get_style_line_color(obj, LV_PART_MAIN);
    dsc.opa = lv_obj_get_style_line_opa(obj, LV_PART_MAIN);
    dsc.round_start = dsc.round_end = lv_obj_get_style_line_rounded(obj, LV_PART_MAIN) ? 1 : 0;
    dsc.dash_width = line->dash_width;
    dsc.dash_gap = line->dash_gap;
    if (dsc.width <= 0)
        return;
    lv_coord_t h = lv_obj_get_height(obj);
    // With y inverted, a point is measured up from the bottom: in an object 50 high, y 10 lands 40
    // below the top edge.
    auto place = [&](const lv_point_t& p) {
        lv_coord_t y = line->y_inv ? static_cast<lv_coord_t>(h - p.y) : p.y;
        return lv_point_t{static_cast<lv_coord_t>(obj->coords.x1 + p.x), static_cast<lv_coord_t>(obj->coords.y1 + y)};
    };
    // The sum i + 1 is computed as int, so n points give n - 1 strokes.
    for (uint16_t i = 0; i + 1 < line->point_num; ++i) {
        lv_point_t a = place(line->point_array[i]);
        lv_point_t b = place(line->point_array[i + 1]);
        lv_draw_line(ctx, &dsc, &a, &b);
    }
}

void lv_line_constructor(const lv_obj_class_t*, lv_obj_t* obj)
{
    lv_obj_clear_flag(obj, LV_OBJ_FLAG_CLICKABLE | LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_style_line_width(obj, 2, LV_PART_MAIN);
    lv_obj_set_style_line_color(obj, lv_color_hex(0x9E9E9E), LV_PART_MAIN);
    // Comes after the width is set, because the margin is derived from it: width 2 gives 2 / 2 + 1
    // = 2 pixels.
    lv_obj_refresh_ext_draw_size(obj);
}

void lv_line_event(const lv_obj_class_t* class_p, lv_event_t* e)
{
    if (lv_obj_event_base(class_p, e) != LV_RES_OK)
        return;
    lv_obj_t* obj = e->current_target;
    if (e->code == LV_EVENT_GET_SELF_SIZE) {
        lv_line_t* line = as_line(obj);
        lv_point_t* p = static_cast<lv_point_t*>(e->param);
        // The size passed in is only ever raised. Coordinates start at 0, so a point at x 99 needs
        // a width of 100.
        for (uint16_t i = 0; line->point_array != nullptr && i < line->point_num; ++i) {
            lv_coord_t w = static_cast<lv_coord_t>(line->point_array[i].x + 1);
            lv_coord_t h = static_cast<lv_coord_t>(line->point_array[i].y + 1);
            if (w > p->x)
                p->x = w;
            if (h > p->y)
                p->y = h;
        }
    } else if (e->code == LV_EVENT_STYLE_CHANGED) {
        lv_obj_refresh_ext_draw_size(obj);
    } else if (e->code == LV_EVENT_REFR_EXT_DRAW_SIZE && e->param != nullptr) {
        // The stroke reaches half its width past the points (a round end as
        // far), so a line along the edge of its area still shows whole.
        lv_coord_t* ext = static_cast<lv_coord_t*>(e->param);
        const lv_coord_t half = static_cast<lv_coord_t>(lv_obj_get_style_line_width(obj, LV_PART_MAIN) / 2 + 1);
        if (half > *ext)
            *ext = half;
    } else if (e->code == LV_EVENT_DRAW_MAIN && e->param != nullptr) {
        line_draw_main(obj, static_cast<lv_draw_ctx_t*>(e->param));
    }
}

} // namespace

const lv_obj_class_t lv_line_class = {
    &lv_obj_class, lv_line_constructor, nullptr, nullptr, lv_line_event, LV_SIZE_CONTENT, LV_SIZE_CONTENT,
    LV_OBJ_CLASS_EDITABLE_INHERIT, LV_OBJ_CLASS_GROUP_DEF_FALSE, sizeof(lv_line_t), "line",
};

lv_obj_t* lv_line_create(lv_obj_t* parent)
{
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_line_class, parent);
    if (obj != nullptr)
        lv_obj_class_init_obj(obj);
    return obj;
}

void lv_line_set_points(lv_obj_t* obj, const lv_point_t points[], uint16_t point_num)
{
    lv_line_t* line = as_line(obj);
    // Invalidated once with the old points and once more after the change, so the old strokes are
    // wiped as well as the new ones drawn.
    lv_obj_invalidate(obj);
    line->point_array = points;
    line->point_num = points == nullptr ? 0 : point_num;
    lv_private::mark_layout_dirty(obj);
    lv_obj_invalidate(obj);
}

void lv_line_set_y_invert(lv_obj_t* obj, bool en)
{
    as_line(obj)->y_inv = en ? 1 : 0;
    lv_obj_invalidate(obj);
}

bool lv_line_get_y_invert(const lv_obj_t* obj) { return as_line(obj)->y_inv != 0; }

void lv_obj_set_style_line_dash_width(lv_obj_t* obj, lv_coord_t value, lv_style_selector_t)
{
    // The dash fields exist only in lv_line_t, so writing them into another class's object would
    // hit foreign memory; such a call drops the value. The selector is ignored, which leaves one
    // value for all parts and states.
    if (lv_obj_check_type(obj, &lv_line_class))
        as_line(obj)->dash_width = value;
    lv_obj_invalidate(obj);
}

void lv_obj_set_style_line_dash_gap(lv_obj_t* obj, lv_coord_t value, lv_style_selector_t)
{
    if (lv_obj_check_type(obj, &lv_line_class))
        as_line(obj)->dash_gap = value;
    lv_obj_invalidate(obj);
}
