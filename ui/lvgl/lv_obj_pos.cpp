/*
 * Turns style values into absolute rectangles for objects, and keeps scrolling, hit testing and
 * redraw requests in step with them. The position and size setters write style properties alone;
 * the rectangles in coords follow later, when update_layout_all goes through the dirty roots of
 * each display and places children top-down from their parent's finished rectangle. Getters such
 * as lv_obj_get_x and lv_obj_get_width run that pass first, so a read right after a write gives
 * the new place. The scroll offset is subtracted from the frame children are placed in, so a
 * scroll is a relayout plus a redraw, and an animated scroll repeats the unanimated
 * lv_obj_scroll_by step by step.
 */
#include "ui/lvgl/lv_private.h"

#include <algorithm>
#include <cstdlib>

using lv_private::globals;

namespace {

// Bounds in milliseconds that start_scroll_anim puts on the duration of a scroll.
const uint32_t SCROLL_ANIM_TIME_MIN = 200;
const uint32_t SCROLL_ANIM_TIME_MAX = 400;

// Percentages are taken of parent_size and truncated: 50% of 101 is 5050 / 100 = 50. With a
// parent_size of 0 each percentage becomes 0, which content_size relies on.
lv_coord_t resolve(lv_coord_t spec, lv_coord_t parent_size)
{
    if (LV_COORD_IS_PCT(spec))
        return static_cast<lv_coord_t>(static_cast<int32_t>(LV_COORD_GET_PCT(spec)) * parent_size / 100);
    // LV_SIZE_CONTENT has no number of its own, so calc_size deals with it before calling here.
    // The percentage test has to come first, because percentages are special coordinates too.
    if (LV_COORD_IS_SPEC(spec))
        return 0;
    return spec;
}

lv_coord_t border(const lv_obj_t* obj)
{
    return lv_obj_get_style_border_width(obj, LV_PART_MAIN);
}

// Relies on the OUT_ values standing last in the enum: an inner alignment added behind them would
// be taken for an outside one.
bool align_is_out(lv_align_t align)
{
    return align >= LV_ALIGN_OUT_TOP_LEFT;
}

// Where an area of w x h lands when aligned to the reference area.
lv_point_t align_point(lv_align_t align, const lv_area_t& ref, lv_coord_t w, lv_coord_t h)
{
    // The offsets below count from the top-left corner of ref. Halves are truncated one by one: a
    // width of 51 centred in 100 gives 50 - 25 = 25, where halving the difference would give 24.
    // Changing that shifts objects by a pixel.
    int32_t rw = lv_area_get_width(&ref);
    int32_t rh = lv_area_get_height(&ref);
    int32_t x = 0, y = 0;
    switch (align) {
    case LV_ALIGN_DEFAULT:
    case LV_ALIGN_TOP_LEFT: break;
    case LV_ALIGN_TOP_MID: x = rw / 2 - w / 2; break;
    case LV_ALIGN_TOP_RIGHT: x = rw - w; break;
    case LV_ALIGN_BOTTOM_LEFT: y = rh - h; break;
    case LV_ALIGN_BOTTOM_MID: x = rw / 2 - w / 2; y = rh - h; break;
    case LV_ALIGN_BOTTOM_RIGHT: x = rw - w; y = rh - h; break;
    case LV_ALIGN_LEFT_MID: y = rh / 2 - h / 2; break;
    case LV_ALIGN_RIGHT_MID: x = rw - w; y = rh / 2 - h / 2; break;
    case LV_ALIGN_CENTER: x = rw / 2 - w / 2; y = rh / 2 - h / 2; break;
    // Outside positions touch the reference without overlapping it: with ref.y1 = 100 and h = 20
    // the area starts at 80 and its last row is 99.
    case LV_ALIGN_OUT_TOP_LEFT: y = -h; break;
    case LV_ALIGN_OUT_TOP_MID: x = rw / 2 - w / 2; y = -h; break;
    case LV_ALIGN_OUT_TOP_RIGHT: x = rw - w; y = -h; break;
    case LV_ALIGN_OUT_BOTTOM_LEFT: y = rh; break;
    case LV_ALIGN_OUT_BOTTOM_MID: x = rw / 2 - w / 2; y = rh; break;
    case LV_ALIGN_OUT_BOTTOM_RIGHT: x = rw - w; y = rh; break;
    case LV_ALIGN_OUT_LEFT_TOP: x = -w; break;
    case LV_ALIGN_OUT_LEFT_MID: x = -w; y = rh / 2 - h / 2; break;
    case LV_ALIGN_OUT_LEFT_BOTTOM: x = -w; y = rh - h; break;
    case LV_ALIGN_OUT_RIGHT_TOP: x = rw; break;
    case LV_ALIGN_OUT_RIGHT_MID: x = rw; y = rh / 2 - h / 2; break;
    case LV_ALIGN_OUT_RIGHT_BOTTOM: x = rw; y = rh - h; break;
    default: break;
    }
    return lv_point_t{static_cast<lv_coord_t>(ref.x1 + x), static_cast<lv_coord_t>(ref.y1 + y)};
}

// The area children are placed in: the content area (inside border and
// padding, moved by the scroll), or for a floating child the area inside the
// border alone, unscrolled.
lv_area_t child_frame(const lv_obj_t* parent, bool floating)
{
    lv_area_t frame = parent->coords;
    lv_coord_t bw = border(parent);
    frame.x1 = static_cast<lv_coord_t>(frame.x1 + bw);
    frame.y1 = static_cast<lv_coord_t>(frame.y1 + bw);
    frame.x2 = static_cast<lv_coord_t>(frame.x2 - bw);
    frame.y2 = static_cast<lv_coord_t>(frame.y2 - bw);
    if (floating)
        return frame;
    // The scroll is subtracted from both edges, so it moves the frame and leaves its size alone.
    // With x1 = 10, border 2, left padding 12 and scroll 30 the frame starts at 10 + 2 + 12 - 30 =
    // -6.
    const lv_point_t& scroll = parent->spec_attr->scroll;
    frame.x1 = static_cast<lv_coord_t>(frame.x1 + lv_obj_get_style_pad_left(parent, LV_PART_MAIN) - scroll.x);
    frame.y1 = static_cast<lv_coord_t>(frame.y1 + lv_obj_get_style_pad_top(parent, LV_PART_MAIN) - scroll.y);
    frame.x2 = static_cast<lv_coord_t>(frame.x2 - lv_obj_get_style_pad_right(parent, LV_PART_MAIN) - scroll.x);
    frame.y2 = static_cast<lv_coord_t>(frame.y2 - lv_obj_get_style_pad_bottom(parent, LV_PART_MAIN) - scroll.y);
    return frame;
}

// Declared ahead because calc_size and content_size call each other: a content-sized parent
// measures its children, which may be content-sized as well.
lv_coord_t calc_size(const lv_obj_t* obj, lv_coord_t parent_content, bool horizontal);

// What the children and the object's own content need, padding and border
// included. Children sized or placed in percentages count as 0 there: they
// follow the parent rather than make it.
lv_coord_t content_size(const lv_obj_t* obj, bool horizontal)
{
    // Starting at 0 keeps a child placed wholly before the start edge from giving a negative need.
    int32_t needed = 0;
    for (lv_obj_t* child : obj->spec_attr->children) {
        if (lv_obj_has_flag_any(child, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING))
            continue;
        // The parent's size is what is being worked out here, so 0 is passed in its place; this
        // breaks the circle for children given in percentages.
        int32_t size = calc_size(child, 0, horizontal);
        lv_coord_t pos_spec = horizontal ? lv_obj_get_style_x(child, LV_PART_MAIN) : lv_obj_get_style_y(child, LV_PART_MAIN);
        int32_t pos = resolve(pos_spec, 0);
        lv_align_t align = lv_obj_get_style_align(child, LV_PART_MAIN);
        // One alignment can belong to different groups on the two axes: LV_ALIGN_TOP_MID is
        // centred horizontally but at the start vertically.
        bool at_start, centred;
        if (horizontal) {
            at_start = align == LV_ALIGN_DEFAULT || align == LV_ALIGN_TOP_LEFT || align == LV_ALIGN_LEFT_MID ||
                       align == LV_ALIGN_BOTTOM_LEFT;
            centred = align == LV_ALIGN_TOP_MID || align == LV_ALIGN_CENTER || align == LV_ALIGN_BOTTOM_MID;
        } else {
            at_start = align == LV_ALIGN_DEFAULT || align == LV_ALIGN_TOP_LEFT || align == LV_ALIGN_TOP_MID ||
                       align == LV_ALIGN_TOP_RIGHT;
            centred = align == LV_ALIGN_LEFT_MID || align == LV_ALIGN_CENTER || align == LV_ALIGN_RIGHT_MID;
        }
        // For a size of 50: at the start an offset of 10 needs 60. Centred it needs 50 + 2 * 10 =
        // 70, because room added to the parent is split between both sides. At the far edge an
        // offset of -10 points inwards and needs 60. The translate offset is not counted, so it
        // can move a child without enlarging the parent.
        int32_t extent;
        if (at_start)
            extent = pos + size;
        else if (centred)
            extent = size + 2 * std::abs(pos);
        else
            extent = size - pos;
        needed = std::max(needed, extent);
    }
    // Children and own content share the same space, so the larger need counts and not the sum.
    int32_t self = horizontal ? lv_obj_get_self_width(obj) : lv_obj_get_self_height(obj);
    needed = std::max(needed, self);
    int32_t pads = horizontal ? lv_obj_get_style_pad_left(obj, LV_PART_MAIN) + lv_obj_get_style_pad_right(obj, LV_PART_MAIN)
                              : lv_obj_get_style_pad_top(obj, LV_PART_MAIN) + lv_obj_get_style_pad_bottom(obj, LV_PART_MAIN);
    // The result is an outer size: a need of 60 with 24 of padding and a border of 2 gives 60 + 24
    // + 4 = 88.
    return static_cast<lv_coord_t>(needed + pads + 2 * border(obj));
}

lv_coord_t calc_size(const lv_obj_t* obj, lv_coord_t parent_content, bool horizontal)
{
    lv_coord_t spec = horizontal ? lv_obj_get_style_width(obj, LV_PART_MAIN) : lv_obj_get_style_height(obj, LV_PART_MAIN);
    // Nothing measured here is kept: content_size descends through content-sized children on each
    // call, so nested ones are measured again at each level of the layout.
    lv_coord_t size = spec == LV_SIZE_CONTENT ? content_size(obj, horizontal) : resolve(spec, parent_content);
    lv_coord_t max = resolve(horizontal ? lv_obj_get_style_max_width(obj, LV_PART_MAIN)
                                        : lv_obj_get_style_max_height(obj, LV_PART_MAIN),
                             parent_content);
    lv_coord_t min = resolve(horizontal ? lv_obj_get_style_min_width(obj, LV_PART_MAIN)
                                        : lv_obj_get_style_min_height(obj, LV_PART_MAIN),
                             parent_content);
    // The minimum is applied last and so wins over a smaller maximum: size 50 with maximum 40 and
    // minimum 60 ends as 60.
    size = std::min(size, max);
    return std::max(size, min);
}

// Stores a new rectangle and tells the rest about it. An unchanged one costs no redraw and sends
// no event, so layout may pass over settled objects freely.
void set_coords(lv_obj_t* obj, const lv_area_t& area)
{
    lv_area_t old = obj->coords;
    if (old.x1 == area.x1 && old.y1 == area.y1 && old.x2 == area.x2 && old.y2 == area.y2)
        return;
    // Invalidation reads coords, so it is needed on both sides of the assignment: first for the
    // place being left, then for the new one. Without the first, the old image would stay on the
    // display.
    lv_obj_invalidate(obj);
    obj->coords = area;
    lv_obj_invalidate(obj);
    // A mere move sends nothing. The handler gets the old rectangle, which lives on this stack
    // frame and must not be kept, and finds the new one already in coords.
    if (lv_area_get_width(&old) != lv_area_get_width(&area) || lv_area_get_height(&old) != lv_area_get_height(&area))
        lv_event_send(obj, LV_EVENT_SIZE_CHANGED, &old);
}

void layout_children(lv_obj_t* parent)
{
    // Goes by index and reads the size anew each round, because the SIZE_CHANGED event sent from
    // set_coords can run code that adds children, which would invalidate an iterator.
    for (size_t i = 0; i < parent->spec_attr->children.size(); ++i) {
        lv_obj_t* child = parent->spec_attr->children[i];
        bool floating = lv_obj_has_flag(child, LV_OBJ_FLAG_FLOATING);
        lv_area_t frame = child_frame(parent, floating);
        // Percentages refer to this frame and not to the parent's outer size: a parent 200 wide
        // with border 2 and padding 12 on each side leaves 172, so 50% is 86.
        lv_coord_t fw = lv_area_get_width(&frame);
        lv_coord_t fh = lv_area_get_height(&frame);
        lv_coord_t w = calc_size(child, fw, true);
        lv_coord_t h = calc_size(child, fh, false);
        lv_align_t align = lv_obj_get_style_align(child, LV_PART_MAIN);
        // An OUT_ alignment without a base places the object beside its parent.
        lv_point_t at = align_point(align, align_is_out(align) ? parent->coords : frame, w, h);
        // The position may be a percentage and is resolved; the translate offset is added as it
        // stands.
        at.x = static_cast<lv_coord_t>(at.x + resolve(lv_obj_get_style_x(child, LV_PART_MAIN), fw) +
                                       lv_obj_get_style_translate_x(child, LV_PART_MAIN));
        at.y = static_cast<lv_coord_t>(at.y + resolve(lv_obj_get_style_y(child, LV_PART_MAIN), fh) +
                                       lv_obj_get_style_translate_y(child, LV_PART_MAIN));
        // Both corners belong to the area, hence the - 1: x 10 with width 50 ends at 59.
        set_coords(child, lv_area_t{at.x, at.y, static_cast<lv_coord_t>(at.x + w - 1),
                                    static_cast<lv_coord_t>(at.y + h - 1)});
        // Has to follow set_coords, since the grandchildren are placed from this child's new
        // rectangle. It also runs when that rectangle did not change, because a scroll or a style
        // deeper down may still move them.
        layout_children(child);
    }
}

// The animation gives an absolute offset, while lv_obj_scroll_by takes a movement of the content,
// which has the opposite sign: at scroll 30 a value of 50 gives dy = -20, and 30 - (-20) = 50.
// LV_ANIM_OFF matters, since otherwise each step would start another animation.
void scroll_y_anim_exec(void* var, int32_t value)
{
    lv_obj_t* obj = static_cast<lv_obj_t*>(var);
    lv_coord_t dy = static_cast<lv_coord_t>(obj->spec_attr->scroll.y - value);
    lv_obj_scroll_by(obj, 0, dy, LV_ANIM_OFF);
}

// Kept apart from the vertical one because the function's address, together with the object,
// identifies the animation in lv_anim_del and lv_anim_get; the axes can thus run and be stopped
// separately.
void scroll_x_anim_exec(void* var, int32_t value)
{
    lv_obj_t* obj = static_cast<lv_obj_t*>(var);
    lv_coord_t dx = static_cast<lv_coord_t>(obj->spec_attr->scroll.x - value);
    lv_obj_scroll_by(obj, dx, 0, LV_ANIM_OFF);
}

void scroll_anim_ready(lv_anim_t* a)
{
    lv_event_send(static_cast<lv_obj_t*>(a->var), LV_EVENT_SCROLL_END, nullptr);
}

void start_scroll_anim(lv_obj_t* obj, lv_anim_exec_xcb_t exec, int32_t from, int32_t to, lv_coord_t res)
{
    // The speed is half the resolution per second: with res 480 it is 240 pixels per second, so 60
    // pixels take 250 ms. A move of 24 pixels would take 100 ms and is raised to 200; one of 240
    // would take 1000 ms and is cut to 400.
    uint32_t t = lv_anim_speed_to_time(static_cast<uint32_t>((res * 2) >> 2), from, to);
    t = std::max(SCROLL_ANIM_TIME_MIN, std::min(SCROLL_ANIM_TIME_MAX, t));
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, obj);
    lv_anim_set_exec_cb(&a, exec);
    lv_anim_set_values(&a, from, to);
    lv_anim_set_time(&a, t);
    lv_anim_set_path_cb(&a, lv_anim_path_ease_out);
    lv_anim_set_ready_cb(&a, scroll_anim_ready);
    // Sent once per animation, so an animated scroll on both axes sends it twice. An unanimated
    // lv_obj_scroll_by sends neither this nor SCROLL_END.
    lv_event_send(obj, LV_EVENT_SCROLL_BEGIN, nullptr);
    lv_anim_start(&a);
}

} // namespace

namespace lv_private {

// When nothing is dirty the loop ends at its first test, which is why the getters can call this on
// each read.
void update_layout_all()
{
    // A handler of SIZE_CHANGED may change the layout again: a few passes.
    for (int pass = 0; pass < 4 && globals().layout_dirty; ++pass) {
        // The flags are copied and cleared before the work, so a change made by a handler during
        // the pass sets them again and earns another pass; clearing them afterwards would lose it.
        // What is still dirty after the fourth pass waits for the next call.
        bool all = globals().layout_all_dirty;
        globals().layout_dirty = false;
        globals().layout_all_dirty = false;
        for (lv_disp_t* disp : globals().displays) {
            lv_area_t full{0, 0, static_cast<lv_coord_t>(lv_disp_get_hor_res(disp) - 1),
                           static_cast<lv_coord_t>(lv_disp_get_ver_res(disp) - 1)};
            // A screen (and a layer) always covers its display, whatever size
            // or position it is given, as in LVGL: a page "smaller than the
            // screen" is laid out from the display's top-left corner.
            uint32_t count = disp->screen_cnt + 2;
            // The indexes past the screens stand for the layers: with 2 screens, 0 and 1 are
            // screens, 2 is the top layer and 3 the system layer.
            for (uint32_t i = 0; i < count; ++i) {
                lv_obj_t* root = i < disp->screen_cnt ? disp->screens[i]
                                 : i == disp->screen_cnt ? disp->top_layer
                                                         : disp->sys_layer;
                if (root == nullptr || !(all || root->spec_attr->layout_dirty))
                    continue;
                root->spec_attr->layout_dirty = false;
                set_coords(root, full);
                layout_children(root);
            }
        }
    }
}

} // namespace lv_private

// The argument is ignored: dirty trees on all displays are brought up to date.
void lv_obj_update_layout(const lv_obj_t*)
{
    lv_private::update_layout_all();
}

void lv_obj_set_pos(lv_obj_t* obj, lv_coord_t x, lv_coord_t y)
{
    lv_obj_set_x(obj, x);
    lv_obj_set_y(obj, y);
}

// Selector 0 means the main part in the default state, so a value styled for a state the object is
// in overrides what is set here.
void lv_obj_set_x(lv_obj_t* obj, lv_coord_t x) { lv_obj_set_style_x(obj, x, 0); }
void lv_obj_set_y(lv_obj_t* obj, lv_coord_t y) { lv_obj_set_style_y(obj, y, 0); }

void lv_obj_set_size(lv_obj_t* obj, lv_coord_t w, lv_coord_t h)
{
    lv_obj_set_width(obj, w);
    lv_obj_set_height(obj, h);
}

// The value is kept as given, so a percentage or LV_SIZE_CONTENT is worked out anew by calc_size
// at each layout and follows later changes.
void lv_obj_set_width(lv_obj_t* obj, lv_coord_t w) { lv_obj_set_style_width(obj, w, 0); }
void lv_obj_set_height(lv_obj_t* obj, lv_coord_t h) { lv_obj_set_style_height(obj, h, 0); }
void lv_obj_set_align(lv_obj_t* obj, lv_align_t align) { lv_obj_set_style_align(obj, align, 0); }

// The alignment stays in the style, so the object keeps it when its parent changes size. Compare
// lv_obj_align_to.
void lv_obj_align(lv_obj_t* obj, lv_align_t align, lv_coord_t x_ofs, lv_coord_t y_ofs)
{
    lv_obj_set_style_align(obj, align, 0);
    lv_obj_set_pos(obj, x_ofs, y_ofs);
}

// Places the object once: the result is stored as a fixed top-left position, so the object does
// not follow when base moves or changes size later.
void lv_obj_align_to(lv_obj_t* obj, const lv_obj_t* base, lv_align_t align, lv_coord_t x_ofs, lv_coord_t y_ofs)
{
    // Comes first because the rectangle of base is read directly below.
    lv_private::update_layout_all();
    if (base == nullptr)
        base = obj->parent;
    // A root has no parent frame to be placed in, so nothing happens.
    if (base == nullptr || obj->parent == nullptr)
        return;
    lv_point_t at = align_point(align, base->coords, lv_obj_get_width(obj), lv_obj_get_height(obj));
    lv_area_t frame = child_frame(obj->parent, lv_obj_has_flag(obj, LV_OBJ_FLAG_FLOATING));
    lv_obj_set_style_align(obj, LV_ALIGN_TOP_LEFT, 0);
    // Turns the absolute place into one relative to the parent's frame, which layout_children adds
    // back. With at.x = 160, frame.x1 = 24 and an offset of 5 the style gets 141, and 24 + 141 =
    // 165.
    lv_obj_set_pos(obj, static_cast<lv_coord_t>(at.x - frame.x1 + x_ofs),
                   static_cast<lv_coord_t>(at.y - frame.y1 + y_ofs));
}

void lv_obj_get_coords(const lv_obj_t* obj, lv_area_t* coords)
{
    lv_private::update_layout_all();
    *coords = obj->coords;
}

// Measured from the scrolled frame, so scrolling the parent does not change the result. Alignment
// and translate offsets are included; lv_obj_get_x_aligned returns the bare style value instead. A
// root gives its absolute position.
lv_coord_t lv_obj_get_x(const lv_obj_t* obj)
{
    lv_private::update_layout_all();
    if (obj->parent == nullptr)
        return obj->coords.x1;
    return static_cast<lv_coord_t>(obj->coords.x1 - child_frame(obj->parent, lv_obj_has_flag(obj, LV_OBJ_FLAG_FLOATING)).x1);
}

lv_coord_t lv_obj_get_y(const lv_obj_t* obj)
{
    lv_private::update_layout_all();
    if (obj->parent == nullptr)
        return obj->coords.y1;
    return static_cast<lv_coord_t>(obj->coords.y1 - child_frame(obj->parent, lv_obj_has_flag(obj, LV_OBJ_FLAG_FLOATING)).y1);
}

// One past the last column, unlike coords.x2: x 10 with width 50 gives 60.
lv_coord_t lv_obj_get_x2(const lv_obj_t* obj) { return static_cast<lv_coord_t>(lv_obj_get_x(obj) + lv_obj_get_width(obj)); }
lv_coord_t lv_obj_get_y2(const lv_obj_t* obj) { return static_cast<lv_coord_t>(lv_obj_get_y(obj) + lv_obj_get_height(obj)); }
lv_coord_t lv_obj_get_x_aligned(const lv_obj_t* obj) { return lv_obj_get_style_x(obj, LV_PART_MAIN); }
lv_coord_t lv_obj_get_y_aligned(const lv_obj_t* obj) { return lv_obj_get_style_y(obj, LV_PART_MAIN); }

lv_coord_t lv_obj_get_width(const lv_obj_t* obj)
{
    lv_private::update_layout_all();
    return lv_area_get_width(&obj->coords);
}

lv_coord_t lv_obj_get_height(const lv_obj_t* obj)
{
    lv_private::update_layout_all();
    return lv_area_get_height(&obj->coords);
}

void lv_obj_get_content_coords(const lv_obj_t* obj, lv_area_t* area)
{
    lv_private::update_layout_all();
    *area = child_frame(obj, false);
    // child_frame has subtracted the scroll; adding it back gives the part of the object where
    // content shows, which stays put while the content moves.
    const lv_point_t& scroll = obj->spec_attr->scroll;
    area->x1 = static_cast<lv_coord_t>(area->x1 + scroll.x);
    area->x2 = static_cast<lv_coord_t>(area->x2 + scroll.x);
    area->y1 = static_cast<lv_coord_t>(area->y1 + scroll.y);
    area->y2 = static_cast<lv_coord_t>(area->y2 + scroll.y);
}

lv_coord_t lv_obj_get_content_width(const lv_obj_t* obj)
{
    lv_area_t area;
    lv_obj_get_content_coords(obj, &area);
    return lv_area_get_width(&area);
}

lv_coord_t lv_obj_get_content_height(const lv_obj_t* obj)
{
    lv_area_t area;
    lv_obj_get_content_coords(obj, &area);
    return lv_area_get_height(&area);
}

// Asks the object's event handlers for the size of its own content; if none fills it in, it is 0.
// content_size calls this in the middle of a layout, so no layout is started here.
lv_coord_t lv_obj_get_self_width(const lv_obj_t* obj)
{
    lv_point_t p{0, 0};
    lv_event_send(const_cast<lv_obj_t*>(obj), LV_EVENT_GET_SELF_SIZE, &p);
    return p.x;
}

lv_coord_t lv_obj_get_self_height(const lv_obj_t* obj)
{
    lv_point_t p{0, 0};
    lv_event_send(const_cast<lv_obj_t*>(obj), LV_EVENT_GET_SELF_SIZE, &p);
    return p.y;
}

void lv_obj_set_ext_click_area(lv_obj_t* obj, lv_coord_t size)
{
    obj->spec_attr->ext_click_pad = size;
}

void lv_obj_get_click_area(const lv_obj_t* obj, lv_area_t* area)
{
    lv_private::update_layout_all();
    // The pad widens only the area that takes presses; a negative one would narrow it.
    lv_coord_t pad = obj->spec_attr->ext_click_pad;
    *area = lv_area_t{static_cast<lv_coord_t>(obj->coords.x1 - pad), static_cast<lv_coord_t>(obj->coords.y1 - pad),
                      static_cast<lv_coord_t>(obj->coords.x2 + pad), static_cast<lv_coord_t>(obj->coords.y2 + pad)};
}

bool lv_obj_hit_test(lv_obj_t* obj, const lv_point_t* point)
{
    if (!lv_obj_has_flag(obj, LV_OBJ_FLAG_CLICKABLE))
        return false;
    // A disabled object takes no press; the press lands on what lies under it.
    if (lv_obj_has_state(obj, LV_STATE_DISABLED))
        return false;
    lv_area_t area;
    lv_obj_get_click_area(obj, &area);
    if (!lv_private::area_is_point_on(&area, point))
        return false;
    if (!lv_obj_has_flag(obj, LV_OBJ_FLAG_ADV_HITTEST))
        return true;
    // The answer starts as true, so a handler has to act only to refuse the point. The structure
    // and the point are good only during the event.
    lv_hit_test_info_t info{point, true};
    lv_event_send(obj, LV_EVENT_HIT_TEST, &info);
    return info.res;
}

// ---- Scrolling ----

lv_coord_t lv_obj_get_scroll_x(const lv_obj_t* obj) { return obj->spec_attr->scroll.x; }
lv_coord_t lv_obj_get_scroll_y(const lv_obj_t* obj) { return obj->spec_attr->scroll.y; }
lv_coord_t lv_obj_get_scroll_top(lv_obj_t* obj) { return obj->spec_attr->scroll.y; }
lv_coord_t lv_obj_get_scroll_left(lv_obj_t* obj) { return obj->spec_attr->scroll.x; }

// How far the content can still move up. Child rectangles already include the scroll: an end at
// 450 against an inner edge at 300 leaves 150, and after scrolling by 50 it leaves 100.
lv_coord_t lv_obj_get_scroll_bottom(lv_obj_t* obj)
{
    lv_private::update_layout_all();
    // LV_COORD_MIN stands for no child that counts.
    int32_t child_end = LV_COORD_MIN;
    for (lv_obj_t* child : obj->spec_attr->children) {
        if (lv_obj_has_flag_any(child, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING))
            continue;
        child_end = std::max<int32_t>(child_end, child->coords.y2);
    }
    int32_t inner_end = obj->coords.y2 - lv_obj_get_style_pad_bottom(obj, LV_PART_MAIN) - border(obj);
    int32_t beyond = child_end == LV_COORD_MIN ? 0 : child_end - inner_end;
    // Own content has no rectangle that moves, so the scroll is subtracted by hand: 500 high in
    // 300 with scroll 50 leaves 150.
    int32_t self_beyond = lv_obj_get_self_height(obj) - lv_obj_get_content_height(obj) - obj->spec_attr->scroll.y;
    return static_cast<lv_coord_t>(std::max(0, std::max(beyond, self_beyond)));
}

// The horizontal counterpart of lv_obj_get_scroll_bottom, with the same rules.
lv_coord_t lv_obj_get_scroll_right(lv_obj_t* obj)
{
    lv_private::update_layout_all();
    int32_t child_end = LV_COORD_MIN;
    for (lv_obj_t* child : obj->spec_attr->children) {
        if (lv_obj_has_flag_any(child, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING))
            continue;
        child_end = std::max<int32_t>(child_end, child->coords.x2);
    }
    int32_t inner_end = obj->coords.x2 - lv_obj_get_style_pad_right(obj, LV_PART_MAIN) - border(obj);
    int32_t beyond = child_end == LV_COORD_MIN ? 0 : child_end - inner_end;
    int32_t self_beyond = lv_obj_get_self_width(obj) - lv_obj_get_content_width(obj) - obj->spec_attr->scroll.x;
    return static_cast<lv_coord_t>(std::max(0, std::max(beyond, self_beyond)));
}

// Positive values move the content right and down, which lowers the offset. No limits are applied
// here; lv_obj_scroll_to_x and lv_obj_scroll_to_y clamp before they call. With LV_ANIM_ON this
// returns before the offset has changed.
void lv_obj_scroll_by(lv_obj_t* obj, lv_coord_t dx, lv_coord_t dy, lv_anim_enable_t anim_en)
{
    if (dx == 0 && dy == 0)
        return;
    lv_point_t& scroll = obj->spec_attr->scroll;
    if (anim_en == LV_ANIM_ON) {
        lv_disp_t* disp = lv_obj_get_disp(obj);
        if (dy != 0)
            start_scroll_anim(obj, scroll_y_anim_exec, scroll.y, scroll.y - dy, lv_disp_get_ver_res(disp));
        if (dx != 0)
            start_scroll_anim(obj, scroll_x_anim_exec, scroll.x, scroll.x - dx, lv_disp_get_hor_res(disp));
        return;
    }
    lv_obj_invalidate(obj);
    scroll.x = static_cast<lv_coord_t>(scroll.x - dx);
    scroll.y = static_cast<lv_coord_t>(scroll.y - dy);
    // The new offset reaches the children only through a layout. It runs before the event, so
    // handlers see the children in their new places.
    lv_private::mark_layout_dirty(obj);
    lv_private::update_layout_all();
    lv_obj_invalidate(obj);
    lv_event_send(obj, LV_EVENT_SCROLL, nullptr);
}

void lv_obj_scroll_to(lv_obj_t* obj, lv_coord_t x, lv_coord_t y, lv_anim_enable_t anim_en)
{
    lv_obj_scroll_to_x(obj, x, anim_en);
    lv_obj_scroll_to_y(obj, y, anim_en);
}

void lv_obj_scroll_to_x(lv_obj_t* obj, lv_coord_t x, lv_anim_enable_t anim_en)
{
    // A running animation is stopped first, or its next step would pull the offset away from the
    // new target.
    lv_anim_del(obj, scroll_x_anim_exec);
    // What is hidden on the left plus what is hidden on the right is the whole range: 50 + 100
    // lets x reach 150, so 999 becomes 150 and -5 becomes 0.
    int32_t max = lv_obj_get_scroll_left(obj) + lv_obj_get_scroll_right(obj);
    int32_t target = std::max(0, std::min<int32_t>(x, max));
    lv_obj_scroll_by(obj, static_cast<lv_coord_t>(obj->spec_attr->scroll.x - target), 0, anim_en);
}

void lv_obj_scroll_to_y(lv_obj_t* obj, lv_coord_t y, lv_anim_enable_t anim_en)
{
    lv_anim_del(obj, scroll_y_anim_exec);
    int32_t max = lv_obj_get_scroll_top(obj) + lv_obj_get_scroll_bottom(obj);
    int32_t target = std::max(0, std::min<int32_t>(y, max));
    lv_obj_scroll_by(obj, 0, static_cast<lv_coord_t>(obj->spec_attr->scroll.y - target), anim_en);
}

// Sees animated scrolls alone; direct calls of lv_obj_scroll_by without animation leave no trace
// here.
bool lv_obj_is_scrolling(const lv_obj_t* obj)
{
    void* var = const_cast<lv_obj_t*>(obj);
    return lv_anim_get(var, scroll_y_anim_exec) != nullptr || lv_anim_get(var, scroll_x_anim_exec) != nullptr;
}

// ---- Invalidation ----

void lv_obj_invalidate_area(const lv_obj_t* obj, const lv_area_t* area)
{
    // Hidden objects ask for no redraw, and an area outside the object's draw area is cut away
    // before it reaches the display.
    if (!lv_obj_is_visible(obj))
        return;
    lv_area_t drawn;
    lv_obj_get_draw_area(obj, &drawn);
    lv_area_t clipped;
    if (!lv_private::area_intersect(&clipped, area, &drawn))
        return;
    _lv_inv_area(lv_obj_get_disp(obj), &clipped);
}

void lv_obj_invalidate(const lv_obj_t* obj)
{
    lv_area_t drawn;
    lv_obj_get_draw_area(obj, &drawn);
    lv_obj_invalidate_area(obj, &drawn);
}

// Handlers report through ext how far they draw beyond the rectangle. The redraw on both sides of
// the assignment covers a reach that shrinks as well as one that grows.
void lv_obj_refresh_ext_draw_size(lv_obj_t* obj)
{
    lv_coord_t ext = 0;
    lv_event_send(obj, LV_EVENT_REFR_EXT_DRAW_SIZE, &ext);
    if (ext == obj->spec_attr->ext_draw_size)
        return;
    lv_obj_invalidate(obj);  // the old reach
    obj->spec_attr->ext_draw_size = ext;
    lv_obj_invalidate(obj);
}

// Uses coords as they stand and starts no layout, because set_coords gets here through
// lv_obj_invalidate while a layout is running.
void lv_obj_get_draw_area(const lv_obj_t* obj, lv_area_t* area)
{
    const lv_coord_t ext = obj->spec_attr->ext_draw_size;
    *area = obj->coords;
    if (ext > 0) {
        area->x1 = static_cast<lv_coord_t>(area->x1 - ext);
        area->y1 = static_cast<lv_coord_t>(area->y1 - ext);
        area->x2 = static_cast<lv_coord_t>(area->x2 + ext);
        area->y2 = static_cast<lv_coord_t>(area->y2 + ext);
    }
}
