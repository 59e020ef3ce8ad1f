/*
 * Shows one set of pictures per button state and picks the set from the object's state flags.
 * lv_imgbtn_set_src stores the pictures, lv_imgbtn_get_state maps the flags to a button state, and
 * lv_imgbtn_get_shown_state replaces that by a state with a middle picture where it can. Both the
 * size event and the drawing use the shown state, so the two agree. No state is stored in the
 * button itself; press, release and value events just ask for a new layout and redraw.
 */
#include "ui/lvgl/widgets/lv_imgbtn.h"

#include "ui/lvgl/draw/lv_draw.h"
#include "ui/lvgl/img/lv_img_decoder.h"
#include "ui/lvgl/lv_obj_style.h"
#include "ui/lvgl/lv_private.h"

#include <cstdlib>
#include <cstring>

namespace {

// Valid only for objects of lv_imgbtn_class: obj is the first member, and the class reserves room
// for the picture arrays behind it.
lv_imgbtn_t* as_imgbtn(const lv_obj_t* obj)
{
    return reinterpret_cast<lv_imgbtn_t*>(const_cast<lv_obj_t*>(obj));
}

// File paths and symbols are copied, so a screen may pass a buffer it reuses;
// descriptors are kept by pointer as LVGL does.
const void* keep_src(const void* src)
{
    if (src == nullptr)
        return nullptr;
    lv_img_src_t type = lv_img_src_get_type(src);
    if (type != LV_IMG_SRC_FILE && type != LV_IMG_SRC_SYMBOL)
        return src;
    const char* text = static_cast<const char*>(src);
    char* copy = static_cast<char*>(std::malloc(std::strlen(text) + 1));
    std::strcpy(copy, text);
    return copy;
}

// Finds the type again from the source itself, since the button stores none. A copy has the same
// text as its original and so the same type, which matches the choice made in keep_src; a
// descriptor must still be readable at this point.
void free_src(const void* src)
{
    if (src == nullptr)
        return;
    lv_img_src_t type = lv_img_src_get_type(src);
    if (type == LV_IMG_SRC_FILE || type == LV_IMG_SRC_SYMBOL)
        std::free(const_cast<void*>(src));
}

// The size is set to 0 by 0 on failure, so callers can add and compare the results without looking
// at the return value.
bool src_size(const void* src, lv_coord_t* w, lv_coord_t* h)
{
    *w = 0;
    *h = 0;
    if (src == nullptr)
        return false;
    lv_img_header_t header;
    if (lv_img_decoder_get_info(src, &header) != LV_RES_OK)
        return false;
    *w = static_cast<lv_coord_t>(header.w);
    *h = static_cast<lv_coord_t>(header.h);
    return true;
}

void refresh(lv_obj_t* obj)
{
    // Another state may show a picture of another size.
    lv_private::mark_layout_dirty(obj);
    lv_obj_invalidate(obj);
}

void imgbtn_draw_main(lv_obj_t* obj, lv_draw_ctx_t* ctx)
{
    lv_imgbtn_t* btn = as_imgbtn(obj);
    // Left and right come from the same shown state as the middle, even if the object's own state
    // has side pictures but no middle one.
    lv_imgbtn_state_t shown = lv_imgbtn_get_shown_state(obj);
    lv_draw_img_dsc_t dsc;
    lv_draw_img_dsc_init(&dsc);
    dsc.opa = lv_obj_get_style_img_opa(obj, LV_PART_MAIN);
    dsc.recolor = lv_obj_get_style_img_recolor(obj, LV_PART_MAIN);
    dsc.recolor_opa = lv_obj_get_style_img_recolor_opa(obj, LV_PART_MAIN);
    lv_area_t coords = obj->coords;
    lv_coord_t left_w = 0, right_w = 0, h = 0;
    if (btn->img_src_left[shown] != nullptr) {
        src_size(btn->img_src_left[shown], &left_w, &h);
        lv_area_t area{coords.x1, coords.y1, static_cast<lv_coord_t>(coords.x1 + left_w - 1), static_cast<lv_coord_t>(coords.y1 + h - 1)};
        lv_draw_img(ctx, &dsc, &area, btn->img_src_left[shown]);
    }
    if (btn->img_src_right[shown] != nullptr) {
        src_size(btn->img_src_right[shown], &right_w, &h);
        // Aligned to the right edge: with x2 at 99 and a width of 20 it covers 80 to 99.
        lv_area_t area{static_cast<lv_coord_t>(coords.x2 - right_w + 1), coords.y1, coords.x2, static_cast<lv_coord_t>(coords.y1 + h - 1)};
        lv_draw_img(ctx, &dsc, &area, btn->img_src_right[shown]);
    }
    if (btn->img_src_mid[shown] != nullptr) {
        lv_coord_t mid_w = 0;
        src_size(btn->img_src_mid[shown], &mid_w, &h);
        // A width of 0 would never move x forward, and the loop below would not end.
        if (mid_w <= 0)
            return;
        // The middle picture is repeated across what the sides leave.
        lv_coord_t x = static_cast<lv_coord_t>(coords.x1 + left_w);
        lv_coord_t end = static_cast<lv_coord_t>(coords.x2 - right_w);
        // With x1 at 0, x2 at 99 and sides of 10 pixels, x starts at 10 and end is 89; a middle of
        // 40 is drawn at 10 and at 50, then x is 90 and the loop stops. The middle is drawn at
        // least once, even when the sides leave no room.
        do {
            lv_area_t area{x, coords.y1, static_cast<lv_coord_t>(x + mid_w - 1), static_cast<lv_coord_t>(coords.y1 + h - 1)};
            lv_draw_img(ctx, &dsc, &area, btn->img_src_mid[shown]);
            x = static_cast<lv_coord_t>(x + mid_w);
        } while (x <= end);
    }
}

void lv_imgbtn_constructor(const lv_obj_class_t*, lv_obj_t* obj)
{
    lv_obj_clear_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_add_flag(obj, LV_OBJ_FLAG_CLICKABLE);
}

void lv_imgbtn_destructor(const lv_obj_class_t*, lv_obj_t* obj)
{
    lv_imgbtn_t* btn = as_imgbtn(obj);
    // Each state owns its own copies, even if the same path was given for several states, so every
    // entry is freed by itself.
    for (int i = 0; i < _LV_IMGBTN_STATE_NUM; ++i) {
        free_src(btn->img_src_left[i]);
        free_src(btn->img_src_mid[i]);
        free_src(btn->img_src_right[i]);
    }
}

void lv_imgbtn_event(const lv_obj_class_t* class_p, lv_event_t* e)
{
    // The base class runs first, so the pressed and checked flags it changes are up to date before
    // the picture is chosen.
    if (lv_obj_event_base(class_p, e) != LV_RES_OK)
        return;
    lv_obj_t* obj = e->current_target;
    switch (e->code) {
    case LV_EVENT_PRESSED:
    case LV_EVENT_RELEASED:
    case LV_EVENT_PRESS_LOST:
    case LV_EVENT_VALUE_CHANGED:
        refresh(obj);
        break;
    // The parts stand side by side, so widths add up and the tallest part gives the height: 10, 60
    // and 10 wide by 30, 32 and 30 high gives 80 by 32. A missing part counts as 0.
    case LV_EVENT_GET_SELF_SIZE: {
        lv_imgbtn_t* btn = as_imgbtn(obj);
        lv_imgbtn_state_t shown = lv_imgbtn_get_shown_state(obj);
        lv_coord_t lw = 0, lh = 0, mw = 0, mh = 0, rw = 0, rh = 0;
        src_size(btn->img_src_left[shown], &lw, &lh);
        src_size(btn->img_src_mid[shown], &mw, &mh);
        src_size(btn->img_src_right[shown], &rw, &rh);
        lv_point_t* p = static_cast<lv_point_t*>(e->param);
        lv_coord_t w = static_cast<lv_coord_t>(lw + mw + rw);
        lv_coord_t h = mh > lh ? mh : lh;
        h = rh > h ? rh : h;
        if (w > p->x)
            p->x = w;
        if (h > p->y)
            p->y = h;
        break;
    }
    case LV_EVENT_DRAW_MAIN:
        if (e->param != nullptr)
            imgbtn_draw_main(obj, static_cast<lv_draw_ctx_t*>(e->param));
        break;
    default:
        break;
    }
}

} // namespace

// The content size as default makes the layout ask for the size through LV_EVENT_GET_SELF_SIZE.
const lv_obj_class_t lv_imgbtn_class = {
    &lv_obj_class, lv_imgbtn_constructor, lv_imgbtn_destructor, nullptr, lv_imgbtn_event, LV_SIZE_CONTENT,
    LV_SIZE_CONTENT, LV_OBJ_CLASS_EDITABLE_INHERIT, LV_OBJ_CLASS_GROUP_DEF_INHERIT, sizeof(lv_imgbtn_t), "imgbtn",
};

lv_obj_t* lv_imgbtn_create(lv_obj_t* parent)
{
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_imgbtn_class, parent);
    if (obj != nullptr)
        lv_obj_class_init_obj(obj);
    return obj;
}

void lv_imgbtn_set_src(lv_obj_t* obj, lv_imgbtn_state_t state, const void* src_left, const void* src_mid,
                       const void* src_right)
{
    // The state is used as an array index below.
    if (state >= _LV_IMGBTN_STATE_NUM)
        return;
    lv_imgbtn_t* btn = as_imgbtn(obj);
    // New copies are made before the old ones are freed, so a path got from this button's own
    // getters may be passed back in. All three parts are replaced: a null clears its part and does
    // not keep the old picture.
    const void* left = keep_src(src_left);
    const void* mid = keep_src(src_mid);
    const void* right = keep_src(src_right);
    free_src(btn->img_src_left[state]);
    free_src(btn->img_src_mid[state]);
    free_src(btn->img_src_right[state]);
    btn->img_src_left[state] = left;
    btn->img_src_mid[state] = mid;
    btn->img_src_right[state] = right;
    refresh(obj);
}

void lv_imgbtn_set_state(lv_obj_t* obj, lv_imgbtn_state_t state)
{
    // RELEASED, and a value outside the list, leave this at 0, which clears all three flags.
    lv_state_t set = 0;
    switch (state) {
    case LV_IMGBTN_STATE_PRESSED: set = LV_STATE_PRESSED; break;
    case LV_IMGBTN_STATE_DISABLED: set = LV_STATE_DISABLED; break;
    case LV_IMGBTN_STATE_CHECKED_RELEASED: set = LV_STATE_CHECKED; break;
    case LV_IMGBTN_STATE_CHECKED_PRESSED: set = LV_STATE_CHECKED | LV_STATE_PRESSED; break;
    case LV_IMGBTN_STATE_CHECKED_DISABLED: set = LV_STATE_CHECKED | LV_STATE_DISABLED; break;
    default: break;
    }
    lv_state_t all = LV_STATE_CHECKED | LV_STATE_PRESSED | LV_STATE_DISABLED;
    // Only the unwanted flags among these three are cleared. For CHECKED_PRESSED that is just the
    // disabled flag, and other states such as focus are left alone.
    lv_obj_clear_state(obj, static_cast<lv_state_t>(all & ~set));
    lv_obj_add_state(obj, set);
    refresh(obj);
}

lv_imgbtn_state_t lv_imgbtn_get_state(const lv_obj_t* obj)
{
    lv_state_t s = lv_obj_get_state(obj);
    bool checked = (s & LV_STATE_CHECKED) != 0;
    // Disabled is tested before pressed, so an object with both flags shows as disabled.
    if (s & LV_STATE_DISABLED)
        return checked ? LV_IMGBTN_STATE_CHECKED_DISABLED : LV_IMGBTN_STATE_DISABLED;
    if (s & LV_STATE_PRESSED)
        return checked ? LV_IMGBTN_STATE_CHECKED_PRESSED : LV_IMGBTN_STATE_PRESSED;
    return checked ? LV_IMGBTN_STATE_CHECKED_RELEASED : LV_IMGBTN_STATE_RELEASED;
}

lv_imgbtn_state_t lv_imgbtn_get_shown_state(const lv_obj_t* obj)
{
    lv_imgbtn_t* btn = as_imgbtn(obj);
    lv_imgbtn_state_t state = lv_imgbtn_get_state(obj);
    // No range check is needed, as the states asked for here come from lv_imgbtn_get_state or are
    // constants of the list.
    auto has = [btn](lv_imgbtn_state_t s) { return btn->img_src_mid[s] != nullptr; };
    if (has(state))
        return state;
    // The nearest state with a picture: a pressed or disabled state without
    // one looks released, a checked one first looks for the checked-released
    // picture, so the switches (checked-released picture only) set to
    // CHECKED_PRESSED from code still show "on".
    switch (state) {
    case LV_IMGBTN_STATE_CHECKED_PRESSED:
        if (has(LV_IMGBTN_STATE_CHECKED_RELEASED))
            return LV_IMGBTN_STATE_CHECKED_RELEASED;
        if (has(LV_IMGBTN_STATE_PRESSED))
            return LV_IMGBTN_STATE_PRESSED;
        break;
    case LV_IMGBTN_STATE_CHECKED_DISABLED:
        if (has(LV_IMGBTN_STATE_CHECKED_RELEASED))
            return LV_IMGBTN_STATE_CHECKED_RELEASED;
        if (has(LV_IMGBTN_STATE_DISABLED))
            return LV_IMGBTN_STATE_DISABLED;
        break;
    default:
        break;
    }
    // The last resort, returned without a check: when RELEASED has no middle picture either,
    // callers get a null source and must cope with it.
    return LV_IMGBTN_STATE_RELEASED;
}

// A path returned here is the button's own copy, valid until that state's pictures are replaced or
// the button is deleted. A state outside the list gives null.
const void* lv_imgbtn_get_src_middle(lv_obj_t* obj, lv_imgbtn_state_t state)
{
    return state < _LV_IMGBTN_STATE_NUM ? as_imgbtn(obj)->img_src_mid[state] : nullptr;
}

const void* lv_imgbtn_get_src_left(lv_obj_t* obj, lv_imgbtn_state_t state)
{
    return state < _LV_IMGBTN_STATE_NUM ? as_imgbtn(obj)->img_src_left[state] : nullptr;
}

const void* lv_imgbtn_get_src_right(lv_obj_t* obj, lv_imgbtn_state_t state)
{
    return state < _LV_IMGBTN_STATE_NUM ? as_imgbtn(obj)->img_src_right[state] : nullptr;
}
