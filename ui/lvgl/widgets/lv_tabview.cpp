/*
 * Implements a button bar and the tab view that combines it with a stack of pages. A press on the
 * bar is matched to a button, and a release on the same button makes the tab view show that page,
 * mark the button and send a value-changed event. Names in the bar and pages in the content share
 * one index, so both lists have to keep the same order and length. Button areas are not stored but
 * computed from the bar's content area whenever they are needed, for drawing and hit testing
 * alike.
 */
#include "ui/lvgl/widgets/lv_tabview.h"

#include "ui/lvgl/draw/lv_draw.h"
#include "ui/lvgl/font/lv_font.h"
#include "ui/lvgl/lv_indev.h"
#include "ui/lvgl/lv_obj_style.h"
#include "ui/lvgl/lv_private.h"

#include <cstdlib>
#include <cstring>

namespace {

// Valid because the object is the first member of lv_btnmatrix_t; the class is not checked, so
// callers have to know it.
lv_btnmatrix_t* as_btnm(const lv_obj_t* obj)
{
    return reinterpret_cast<lv_btnmatrix_t*>(const_cast<lv_obj_t*>(obj));
}

lv_tabview_t* as_tv(const lv_obj_t* obj)
{
    return reinterpret_cast<lv_tabview_t*>(const_cast<lv_obj_t*>(obj));
}

// Any position other than left or right counts as a horizontal bar, in line with the default case
// of place_parts.
bool vertical_bar(const lv_tabview_t* tv) { return tv->tab_pos == LV_DIR_LEFT || tv->tab_pos == LV_DIR_RIGHT; }

// ---- The button matrix of the bar ----

// A style property of the items part as it is in one item state: the object
// lends its own state to the look-up, as the items have no objects.
lv_style_value_t item_style(lv_obj_t* obj, lv_state_t state, lv_style_prop_t prop)
{
    lv_state_t own = obj->state;
    // The state field is written directly, so no state change is announced, and it is put back
    // before anything else can see it.
    obj->state = state;
    lv_style_value_t v = lv_obj_get_style_prop(obj, LV_PART_ITEMS, prop);
    obj->state = own;
    return v;
}

void draw_btnm(lv_obj_t* obj, lv_draw_ctx_t* ctx)
{
    lv_btnmatrix_t* btnm = as_btnm(obj);
    for (uint16_t i = 0; i < btnm->btn_cnt; ++i) {
        // The bar's own pressed and checked states are taken out, or a press on one button would
        // show on all of them. Its other states, such as disabled, do pass on to the items.
        lv_state_t state = obj->state & static_cast<lv_state_t>(~(LV_STATE_CHECKED | LV_STATE_PRESSED));
        if (i == btnm->btn_id_sel)
            state |= LV_STATE_CHECKED;
        if (i == btnm->btn_id_pressed)
            state |= LV_STATE_PRESSED;
        lv_area_t area;
        lv_btnmatrix_get_btn_area(obj, i, &area);
        lv_draw_rect_dsc_t rect;
        lv_draw_rect_dsc_init(&rect);
        rect.radius = static_cast<lv_coord_t>(item_style(obj, state, LV_STYLE_RADIUS).num);
        rect.bg_color = item_style(obj, state, LV_STYLE_BG_COLOR).color;
        rect.bg_opa = static_cast<lv_opa_t>(item_style(obj, state, LV_STYLE_BG_OPA).num);
        rect.border_color = item_style(obj, state, LV_STYLE_BORDER_COLOR).color;
        rect.border_width = static_cast<lv_coord_t>(item_style(obj, state, LV_STYLE_BORDER_WIDTH).num);
        rect.border_opa = static_cast<lv_opa_t>(item_style(obj, state, LV_STYLE_BORDER_OPA).num);
        rect.border_side = static_cast<lv_border_side_t>(item_style(obj, state, LV_STYLE_BORDER_SIDE).num);
        lv_draw_rect(ctx, &rect, &area);
        // Font and text colour come from the main part, so names look the same whether or not
        // their button is selected.
        const lv_font_t* font = static_cast<const lv_font_t*>(lv_obj_get_style_text_font(obj, LV_PART_MAIN));
        const char* name = btnm->names[i];
        // The background and border are already drawn by now, so a button without a name still
        // shows.
        if (font == nullptr || name == nullptr || name[0] == 0)
            continue;
        lv_draw_label_dsc_t label;
        lv_draw_label_dsc_init(&label);
        label.font = font;
        label.color = lv_obj_get_style_text_color(obj, LV_PART_MAIN);
        label.align = LV_TEXT_ALIGN_CENTER;
        lv_coord_t line_h = lv_font_get_line_height(font);
        lv_area_t text_area = area;
        // Centres one line of text vertically: a button 50 high starting at 0 with a line height
        // of 20 gives y 15 to 34.
        text_area.y1 = static_cast<lv_coord_t>(area.y1 + (lv_area_get_height(&area) - line_h) / 2);
        text_area.y2 = static_cast<lv_coord_t>(text_area.y1 + line_h - 1);
        lv_draw_label(ctx, &label, &text_area, name);
    }
}

// Declared ahead because the bar's handler calls into the tab view half further down.
void select_btn(lv_obj_t* tv_obj, uint16_t id, bool send);

void btnm_event(const lv_obj_class_t* class_p, lv_event_t* e)
{
    // The base class handles the event first. Any result but LV_RES_OK ends the handling here, as
    // the object may no longer exist.
    if (lv_obj_event_base(class_p, e) != LV_RES_OK)
        return;
    lv_obj_t* obj = e->current_target;
    lv_btnmatrix_t* btnm = as_btnm(obj);
    switch (e->code) {
    case LV_EVENT_PRESSED: {
        // An event sent from code may have no active input device, and then there is no point to
        // look up.
        lv_indev_t* indev = lv_indev_get_act();
        if (indev == nullptr)
            break;
        lv_point_t p;
        lv_indev_get_point(indev, &p);
        // A point outside every button gives LV_BTNMATRIX_BTN_NONE, which the release then
        // ignores.
        btnm->btn_id_pressed = lv_btnmatrix_get_btn_at(obj, &p);
        lv_obj_invalidate(obj);
        break;
    }
    case LV_EVENT_PRESS_LOST:
        btnm->btn_id_pressed = LV_BTNMATRIX_BTN_NONE;
        lv_obj_invalidate(obj);
        break;
    case LV_EVENT_RELEASED: {
        // The pressed button is remembered and cleared at once, so the highlight goes away on each
        // of the early exits below.
        uint16_t pressed = btnm->btn_id_pressed;
        btnm->btn_id_pressed = LV_BTNMATRIX_BTN_NONE;
        lv_obj_invalidate(obj);
        lv_indev_t* indev = lv_indev_get_act();
        if (indev == nullptr || pressed == LV_BTNMATRIX_BTN_NONE)
            break;
        lv_point_t p;
        lv_indev_get_point(indev, &p);
        // A press that slid onto another button chooses nothing.
        if (lv_btnmatrix_get_btn_at(obj, &p) != pressed)
            break;
        // A button matrix can also live outside a tab view, and select_btn casts its argument
        // without a check, so the parent's class is tested first. Under another parent a release
        // selects nothing.
        if (obj->parent != nullptr && lv_obj_check_type(obj->parent, &lv_tabview_class))
            select_btn(obj->parent, pressed, true);
        break;
    }
    case LV_EVENT_DRAW_MAIN:
        if (e->param != nullptr)
            draw_btnm(obj, static_cast<lv_draw_ctx_t*>(e->param));
        break;
    default:
        break;
    }
}

void btnm_constructor(const lv_obj_class_t*, lv_obj_t* obj)
{
    lv_btnmatrix_t* btnm = as_btnm(obj);
    // Index 0 is a real button, so both fields need the explicit none value to begin with.
    btnm->btn_id_sel = LV_BTNMATRIX_BTN_NONE;
    btnm->btn_id_pressed = LV_BTNMATRIX_BTN_NONE;
    lv_obj_clear_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_add_flag(obj, LV_OBJ_FLAG_CLICKABLE);
    // The default look: a white bar whose items have no background of their
    // own; the active item is underlined in blue. The screens that want no
    // underline take its border away in the checked state.
    lv_obj_set_style_bg_opa(obj, LV_OPA_COVER, LV_PART_MAIN);
    lv_obj_set_style_bg_color(obj, lv_color_white(), LV_PART_MAIN);
    lv_obj_set_style_text_color(obj, lv_color_hex(0x212121), LV_PART_MAIN);
    lv_obj_set_style_bg_opa(obj, LV_OPA_TRANSP, LV_PART_ITEMS);
    lv_obj_set_style_border_color(obj, lv_color_hex(0x2196F3), LV_PART_ITEMS | LV_STATE_CHECKED);
    lv_obj_set_style_border_width(obj, 4, LV_PART_ITEMS | LV_STATE_CHECKED);
    lv_obj_set_style_border_side(obj, LV_BORDER_SIDE_BOTTOM, LV_PART_ITEMS | LV_STATE_CHECKED);
}

void btnm_destructor(const lv_obj_class_t*, lv_obj_t* obj)
{
    lv_btnmatrix_t* btnm = as_btnm(obj);
    // The bar owns each name as well as the array of pointers, so the strings have to be freed
    // while the array still exists.
    for (uint16_t i = 0; i < btnm->btn_cnt; ++i)
        std::free(btnm->names[i]);
    std::free(btnm->names);
    btnm->names = nullptr;
    btnm->btn_cnt = 0;
}

// Returns a heap copy that the bar owns, so the caller's text need not outlive the call. Null
// becomes an empty text, which keeps the name's slot and its index.
char* dup_text(const char* text)
{
    if (text == nullptr)
        text = "";
    char* copy = static_cast<char*>(std::malloc(std::strlen(text) + 1));
    std::strcpy(copy, text);
    return copy;
}

// ---- The tab view ----

void place_parts(lv_obj_t* obj)
{
    lv_tabview_t* tv = as_tv(obj);
    // The constructor sets the view's size before it creates the parts, so a size change can
    // arrive while one of them is missing.
    if (tv->btns == nullptr || tv->content == nullptr)
        return;
    // From the coordinates the layout just gave (this runs inside the
    // layout pass, where the getters would start another).
    lv_coord_t border = lv_obj_get_style_border_width(obj, LV_PART_MAIN);
    // The parts have to fit inside border and padding: a view 320 wide with a border of 1 and no
    // padding leaves 318.
    lv_coord_t w = static_cast<lv_coord_t>(lv_area_get_width(&obj->coords) - 2 * border -
                                           lv_obj_get_style_pad_left(obj, LV_PART_MAIN) -
                                           lv_obj_get_style_pad_right(obj, LV_PART_MAIN));
    lv_coord_t h = static_cast<lv_coord_t>(lv_area_get_height(&obj->coords) - 2 * border -
                                           lv_obj_get_style_pad_top(obj, LV_PART_MAIN) -
                                           lv_obj_get_style_pad_bottom(obj, LV_PART_MAIN));
    bool vertical = vertical_bar(tv);
    // The bar takes its size from one dimension only. A view of 320 x 240 with a bar of 50 leaves
    // the content 320 x 190 with the bar on top, and 270 x 240 with the bar on the left.
    lv_coord_t content_w = vertical ? static_cast<lv_coord_t>(w - tv->tab_size) : w;
    lv_coord_t content_h = vertical ? h : static_cast<lv_coord_t>(h - tv->tab_size);
    // A bar larger than the view would make the content negative, so it stops at 0.
    if (content_w < 0)
        content_w = 0;
    if (content_h < 0)
        content_h = 0;
    if (vertical)
        lv_obj_set_size(tv->btns, tv->tab_size, h);
    else
        lv_obj_set_size(tv->btns, w, tv->tab_size);
    lv_obj_set_size(tv->content, content_w, content_h);
    switch (tv->tab_pos) {
    case LV_DIR_BOTTOM:
        lv_obj_set_pos(tv->content, 0, 0);
        lv_obj_set_pos(tv->btns, 0, content_h);
        break;
    case LV_DIR_LEFT:
        lv_obj_set_pos(tv->btns, 0, 0);
        lv_obj_set_pos(tv->content, tv->tab_size, 0);
        break;
    case LV_DIR_RIGHT:
        lv_obj_set_pos(tv->content, 0, 0);
        lv_obj_set_pos(tv->btns, content_w, 0);
        break;
    // The bar goes on top for LV_DIR_TOP and for any value without a case of its own.
    default:
        lv_obj_set_pos(tv->btns, 0, 0);
        lv_obj_set_pos(tv->content, 0, tv->tab_size);
        break;
    }
}

// Brings pages and bar in line with tab_cur. The position of a page among the content's children
// is its tab index, so an extra child in the content, or a reordered one, would shift the pages
// against the names.
void show_tab(lv_tabview_t* tv)
{
    uint32_t n = lv_obj_get_child_cnt(tv->content);
    for (uint32_t i = 0; i < n; ++i) {
        lv_obj_t* page = lv_obj_get_child(tv->content, static_cast<int32_t>(i));
        if (i == tv->tab_cur)
            lv_obj_clear_flag(page, LV_OBJ_FLAG_HIDDEN);
        else
            lv_obj_add_flag(page, LV_OBJ_FLAG_HIDDEN);
    }
    lv_btnmatrix_t* btnm = as_btnm(tv->btns);
    btnm->btn_id_sel = tv->tab_cur;
    lv_obj_invalidate(tv->btns);
}

void select_btn(lv_obj_t* tv_obj, uint16_t id, bool send)
{
    lv_tabview_t* tv = as_tv(tv_obj);
    // An index past the last tab is ignored, and the current tab stays.
    if (id >= tv->tab_cnt)
        return;
    // The new tab is stored and shown before the event goes out, so a handler that asks for the
    // active tab gets the new one. Choosing the tab that is already active sends the event too.
    tv->tab_cur = id;
    show_tab(tv);
    if (send)
        lv_event_send(tv_obj, LV_EVENT_VALUE_CHANGED, nullptr);
}

void tv_event(const lv_obj_class_t* class_p, lv_event_t* e)
{
    if (lv_obj_event_base(class_p, e) != LV_RES_OK)
        return;
    // An event bubbling up from a child carries the child as its target; only the view's own
    // change of size moves the parts.
    if (e->code == LV_EVENT_SIZE_CHANGED && e->target == e->current_target)
        place_parts(e->current_target);
}

// The tab view's position and bar size come with create; the class's
// constructor only builds the two parts.
lv_dir_t pending_pos = LV_DIR_TOP;
lv_coord_t tabview_pending_size = 50;

void tv_constructor(const lv_obj_class_t*, lv_obj_t* obj)
{
    lv_tabview_t* tv = as_tv(obj);
    // Copied first, since the border side and place_parts below both depend on them.
    tv->tab_pos = pending_pos;
    tv->tab_size = tabview_pending_size;
    lv_obj_clear_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_size(obj, LV_PCT(100), LV_PCT(100));
    tv->btns = lv_obj_class_create_obj(&lv_btnmatrix_class, obj);
    lv_obj_class_init_obj(tv->btns);
    // The active item is marked on the side that faces the content.
    const lv_border_side_t marked = tv->tab_pos == LV_DIR_BOTTOM  ? LV_BORDER_SIDE_TOP
                                    : tv->tab_pos == LV_DIR_LEFT  ? LV_BORDER_SIDE_RIGHT
                                    : tv->tab_pos == LV_DIR_RIGHT ? LV_BORDER_SIDE_LEFT
                                                                  : LV_BORDER_SIDE_BOTTOM;
    // Replaces the bottom side that the bar's constructor has just set, so it has to come after
    // the bar's initialisation.
    lv_obj_set_style_border_side(tv->btns, marked, LV_PART_ITEMS | LV_STATE_CHECKED);
    tv->content = lv_obj_create(obj);
    // Without a style of its own the content has no padding or border, and a page of 100 percent
    // fills it to the edges.
    lv_obj_remove_style_all(tv->content);
    lv_obj_clear_flag(tv->content, LV_OBJ_FLAG_SCROLLABLE);
    // As in LVGL, the bar is the first child and the content the second,
    // wherever the bar is placed; the two never overlap.
    place_parts(obj);
}

} // namespace

const lv_obj_class_t lv_btnmatrix_class = {
    &lv_obj_class, btnm_constructor, btnm_destructor, nullptr, btnm_event, LV_PCT(100), 50,
    LV_OBJ_CLASS_EDITABLE_TRUE, LV_OBJ_CLASS_GROUP_DEF_TRUE, sizeof(lv_btnmatrix_t), "btnmatrix",
};

// No destructor is needed: bar and content are children, deleted with the view, and the names are
// freed by the bar.
const lv_obj_class_t lv_tabview_class = {
    &lv_obj_class, tv_constructor, nullptr, nullptr, tv_event, LV_PCT(100), LV_PCT(100),
    LV_OBJ_CLASS_EDITABLE_INHERIT, LV_OBJ_CLASS_GROUP_DEF_INHERIT, sizeof(lv_tabview_t), "tabview",
};

uint16_t lv_btnmatrix_get_selected_btn(const lv_obj_t* obj) { return as_btnm(obj)->btn_id_sel; }

void lv_btnmatrix_get_btn_area(const lv_obj_t* obj, uint16_t id, lv_area_t* area)
{
    const lv_btnmatrix_t* btnm = as_btnm(obj);
    lv_area_t content;
    lv_obj_get_content_coords(obj, &content);
    *area = content;
    // Without buttons the area stays the whole content area, and the division below is never
    // reached with 0.
    if (btnm->btn_cnt == 0)
        return;
    // The matrix does not know its own direction; it stacks its buttons only when its parent is a
    // tab view with the bar on the left or right.
    bool vertical = obj->parent != nullptr && lv_obj_check_type(obj->parent, &lv_tabview_class) &&
                    vertical_bar(as_tv(obj->parent));
    int32_t length = vertical ? lv_area_get_height(&content) : lv_area_get_width(&content);
    // Multiplying before dividing spreads the remainder, so the buttons fill the length without
    // gaps or overlaps: 100 pixels for 3 buttons give 0 to 32, 33 to 65 and 66 to 99.
    lv_coord_t from = static_cast<lv_coord_t>(length * id / btnm->btn_cnt);
    lv_coord_t to = static_cast<lv_coord_t>(length * (id + 1) / btnm->btn_cnt - 1);
    if (vertical) {
        area->y1 = static_cast<lv_coord_t>(content.y1 + from);
        area->y2 = static_cast<lv_coord_t>(content.y1 + to);
    } else {
        area->x1 = static_cast<lv_coord_t>(content.x1 + from);
        area->x2 = static_cast<lv_coord_t>(content.x1 + to);
    }
}

uint16_t lv_btnmatrix_get_btn_at(const lv_obj_t* obj, const lv_point_t* point)
{
    const lv_btnmatrix_t* btnm = as_btnm(obj);
    for (uint16_t i = 0; i < btnm->btn_cnt; ++i) {
        lv_area_t area;
        lv_btnmatrix_get_btn_area(obj, i, &area);
        // Both edges count as inside, matching the inclusive areas. The areas do not overlap, so
        // the first hit is the only one.
        if (point->x >= area.x1 && point->x <= area.x2 && point->y >= area.y1 && point->y <= area.y2)
            return i;
    }
    return LV_BTNMATRIX_BTN_NONE;
}

lv_obj_t* lv_tabview_create(lv_obj_t* parent, lv_dir_t tab_pos, lv_coord_t tab_size)
{
    // Has to precede the initialisation, which runs the constructor that reads both values. The
    // two variables serve every tab view, so each creation sets them anew.
    pending_pos = tab_pos;
    tabview_pending_size = tab_size;
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_tabview_class, parent);
    if (obj != nullptr)
        lv_obj_class_init_obj(obj);
    return obj;
}

lv_obj_t* lv_tabview_add_tab(lv_obj_t* obj, const char* name)
{
    lv_tabview_t* tv = as_tv(obj);
    // The page is appended as the content's last child, and its name goes to the end of the array
    // below, which gives both the same index.
    lv_obj_t* page = lv_obj_create(tv->content);
    lv_obj_set_size(page, LV_PCT(100), LV_PCT(100));
    lv_obj_set_pos(page, 0, 0);
    lv_obj_set_style_radius(page, 0, LV_PART_MAIN);
    lv_obj_set_style_border_width(page, 0, LV_PART_MAIN);
    lv_obj_set_style_bg_opa(page, LV_OPA_TRANSP, LV_PART_MAIN);
    lv_btnmatrix_t* btnm = as_btnm(tv->btns);
    // On the first tab names is null and realloc acts as malloc. Later calls may move the array of
    // pointers, but the strings stay where they are.
    char** names = static_cast<char**>(std::realloc(btnm->names, sizeof(char*) * (btnm->btn_cnt + 1u)));
    names[btnm->btn_cnt] = dup_text(name);
    btnm->names = names;
    // The two counts rise together: btn_cnt bounds drawing, hit testing and renaming, while
    // tab_cnt bounds the selection.
    btnm->btn_cnt++;
    tv->tab_cnt++;
    // Hides the new page unless its index is the current one. The first page has index 0 and so
    // shows while tab_cur is 0; later pages stay hidden until chosen.
    show_tab(tv);
    return page;
}

void lv_tabview_rename_tab(lv_obj_t* obj, uint32_t id, const char* new_name)
{
    lv_btnmatrix_t* btnm = as_btnm(as_tv(obj)->btns);
    if (id >= btnm->btn_cnt)
        return;
    std::free(btnm->names[id]);
    btnm->names[id] = dup_text(new_name);
    // The buttons share the length evenly whatever their names, so a new name needs a redraw but
    // no new layout.
    lv_obj_invalidate(as_tv(obj)->btns);
}

lv_obj_t* lv_tabview_get_content(lv_obj_t* tv) { return as_tv(tv)->content; }

lv_obj_t* lv_tabview_get_tab_btns(lv_obj_t* tv) { return as_tv(tv)->btns; }

// Sends no value-changed event, unlike a tap on the bar. The index is tested before it is narrowed
// to 16 bits, as 65536 would otherwise turn into tab 0.
void lv_tabview_set_act(lv_obj_t* obj, uint32_t id, lv_anim_enable_t)
{
    // The change is immediate either way: the pages are shown one at a time,
    // there is nothing to slide.
    if (id <= 0xFFFF)
        select_btn(obj, static_cast<uint16_t>(id), false);
}

uint16_t lv_tabview_get_tab_act(lv_obj_t* tv) { return as_tv(tv)->tab_cur; }
