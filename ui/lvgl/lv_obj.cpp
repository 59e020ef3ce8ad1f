/*
 * Keeps the tree of UI objects and carries events through it. An object is allocated and linked
 * first, then themed and constructed from base class to derived class. An event goes through the
 * class chain, then the object's callbacks, and may climb to the parent. Deletion detaches a
 * subtree at once but parks its memory in a graveyard, which is emptied when no dispatch is
 * running. Dispatch and deletion share the global event list, the depth counter and the graveyard,
 * so a handler may delete the very object it is handling.
 */
#include "ui/lvgl/lv_private.h"

#include "ui/lvgl/draw/lv_obj_draw.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

using lv_private::globals;

// The screens name these by number.
static_assert(LV_EVENT_PRESSED == 1 && LV_EVENT_CLICKED == 7 && LV_EVENT_RELEASED == 8, "input event numbers");
static_assert(LV_EVENT_VALUE_CHANGED == 28 && LV_EVENT_REFRESH == 30, "value event numbers");
static_assert(LV_EVENT_SCREEN_LOAD_START == 38 && LV_EVENT_GET_SELF_SIZE == 44, "screen event numbers");

namespace {

void lv_obj_constructor(const lv_obj_class_t*, lv_obj_t* obj)
{
    // A plain assignment, so flags set before construction do not survive. Constructors of derived
    // classes run later and can add or clear their own on top of these.
    obj->flags = LV_OBJ_FLAG_CLICKABLE | LV_OBJ_FLAG_SNAPPABLE | LV_OBJ_FLAG_CLICK_FOCUSABLE |
                 LV_OBJ_FLAG_SCROLLABLE | LV_OBJ_FLAG_SCROLL_ELASTIC | LV_OBJ_FLAG_SCROLL_MOMENTUM |
                 LV_OBJ_FLAG_SCROLL_WITH_ARROW;
    // These flags concern what passes between an object and its parent, so a screen goes without
    // them.
    if (obj->parent != nullptr)
        obj->flags |= LV_OBJ_FLAG_PRESS_LOCK | LV_OBJ_FLAG_SCROLL_CHAIN | LV_OBJ_FLAG_GESTURE_BUBBLE;
}

// The base class's handling of input: the pressed state, and the checked
// state of a checkable object toggled on release, before VALUE_CHANGED, so
// that its handlers see the new state. A press that slid off its object
// (the device reports the press lost) toggles nothing. On DRAW_MAIN its draw
// step paints its background, border and outline from its styles, under
// whatever a derived class draws after it.
void lv_obj_event(const lv_obj_class_t*, lv_event_t* e)
{
    lv_obj_t* obj = e->current_target;
    switch (e->code) {
    case LV_EVENT_PRESSED:
        lv_obj_add_state(obj, LV_STATE_PRESSED);
        break;
    case LV_EVENT_PRESS_LOST:
        lv_obj_clear_state(obj, LV_STATE_PRESSED);
        break;
    case LV_EVENT_FOCUSED:
        lv_obj_add_state(obj, LV_STATE_FOCUSED);
        break;
    case LV_EVENT_DRAW_MAIN:
        lv_obj_draw_step(obj, e);
        break;
    case LV_EVENT_DEFOCUSED:
        // Losing the focus also ends key focus and editing, which make no sense without it.
        lv_obj_clear_state(obj, LV_STATE_FOCUSED | LV_STATE_FOCUS_KEY | LV_STATE_EDITED);
        break;
    case LV_EVENT_RELEASED: {
        lv_obj_clear_state(obj, LV_STATE_PRESSED);
        lv_indev_t* indev = lv_event_get_indev(e);
        // A RELEASED event sent without an input device as its parameter counts as a normal
        // release, so it toggles a checkable object too.
        bool lost = indev != nullptr && indev->proc.press_lost;
        if (!lost && lv_obj_has_flag(obj, LV_OBJ_FLAG_CHECKABLE)) {
            if (lv_obj_has_state(obj, LV_STATE_CHECKED))
                lv_obj_clear_state(obj, LV_STATE_CHECKED);
            else
                lv_obj_add_state(obj, LV_STATE_CHECKED);
            if (lv_event_send(obj, LV_EVENT_VALUE_CHANGED, nullptr) != LV_RES_OK)
                return;
        }
        break;
    }
    default:
        break;
    }
}

// Recurses to the root class before running its own constructor, so each constructor finds its
// base part ready. The callback gets the class of its own level, not the object's final class.
void construct(const lv_obj_class_t* class_p, lv_obj_t* obj)
{
    if (class_p->base_class != nullptr)
        construct(class_p->base_class, obj);
    if (class_p->constructor_cb != nullptr)
        class_p->constructor_cb(class_p, obj);
}

// Runs in the opposite order to construct: the object's own class first, the root class last, so a
// derived destructor can still use what its bases set up.
void destruct(lv_obj_t* obj)
{
    for (const lv_obj_class_t* c = obj->class_p; c != nullptr; c = c->base_class)
        if (c->destructor_cb != nullptr)
            c->destructor_cb(c, obj);
}

// Each part is released the way it was obtained: descriptors and spec_attr came from new, the
// object itself from calloc. It runs no destructors; free_graveyard has done that before.
void free_obj(lv_obj_t* obj)
{
    for (lv_event_dsc_t* dsc : obj->spec_attr->events)
        delete dsc;
    delete obj->spec_attr;
    std::free(obj);
}

// Every event in flight for the object is marked, so the dispatch stops
// before it touches the object again.
void mark_events_deleted(lv_obj_t* obj)
{
    // The events are locals of the lv_event_send calls still running, linked from the innermost
    // outwards. The original target is compared as well, so an event that has bubbled up to a
    // parent also stops when the object it was sent to goes.
    for (lv_event_t* e = globals().event_head; e != nullptr; e = e->prev)
        if (e->current_target == obj || e->target == obj)
            e->deleted = 1;
}

void detach_from_parent(lv_obj_t* obj)
{
    // Only an object without a parent carries a display pointer, so a child leaves its parent's
    // list and a screen leaves its display.
    if (obj->parent != nullptr) {
        auto& siblings = obj->parent->spec_attr->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), obj), siblings.end());
    } else if (obj->spec_attr->disp != nullptr) {
        lv_private::disp_forget_screen(obj->spec_attr->disp, obj);
    }
}

// Takes a subtree out of use without freeing it. DELETE goes out first, while the children are
// still attached and events are still accepted. Each child then removes itself from the list
// through detach_from_parent, which is what ends the loop. Since an object is queued after its
// children, the graveyard holds children before parents.
void delete_tree(lv_obj_t* obj)
{
    obj->spec_attr->deleting = true;
    lv_event_send(obj, LV_EVENT_DELETE, nullptr);
    while (!obj->spec_attr->children.empty())
        delete_tree(obj->spec_attr->children.back());
    lv_anim_del(obj, nullptr);
    lv_private::indev_forget_obj(obj);
    mark_events_deleted(obj);
    detach_from_parent(obj);
    // From here on lv_event_send refuses the object, although its memory remains until
    // free_graveyard.
    obj->spec_attr->deleted = true;
    globals().graveyard.push_back(obj);
}

// Decides whether the event climbs one level. The flag is read from the object that has just
// handled it, so every object on the way up needs LV_OBJ_FLAG_EVENT_BUBBLE. The codes listed
// concern one object's own drawing, size, style or lifetime and would mislead a parent's handlers.
bool event_is_bubbled(lv_event_t* e)
{
    if (e->stop_bubbling)
        return false;
    if (!lv_obj_has_flag(e->current_target, LV_OBJ_FLAG_EVENT_BUBBLE))
        return false;
    switch (e->code) {
    case LV_EVENT_HIT_TEST:
    case LV_EVENT_COVER_CHECK:
    case LV_EVENT_REFR_EXT_DRAW_SIZE:
    case LV_EVENT_DRAW_MAIN_BEGIN:
    case LV_EVENT_DRAW_MAIN:
    case LV_EVENT_DRAW_MAIN_END:
    case LV_EVENT_DRAW_POST_BEGIN:
    case LV_EVENT_DRAW_POST:
    case LV_EVENT_DRAW_POST_END:
    case LV_EVENT_DRAW_PART_BEGIN:
    case LV_EVENT_DRAW_PART_END:
    case LV_EVENT_REFRESH:
    case LV_EVENT_DELETE:
    case LV_EVENT_CHILD_CREATED:
    case LV_EVENT_CHILD_DELETED:
    case LV_EVENT_CHILD_CHANGED:
    case LV_EVENT_SIZE_CHANGED:
    case LV_EVENT_STYLE_CHANGED:
    case LV_EVENT_GET_SELF_SIZE:
        return false;
    default:
        return true;
    }
}

// Makes one pass over the object's callbacks in the order they were added, taking either those
// marked LV_EVENT_PREPROCESS or the others. LV_RES_INV means that the object or the event's target
// was deleted and nothing more may be done with it.
lv_res_t run_callbacks(lv_event_t* e, bool preprocess)
{
    // Indexed, since a callback may add or remove callbacks; the object's
    // memory stays valid while any dispatch runs.
    auto& events = e->current_target->spec_attr->events;
    for (size_t i = 0; i < events.size(); ++i) {
        // A copy, because the callback may remove its own descriptor, which frees it.
        lv_event_dsc_t dsc = *events[i];
        if (dsc.cb == nullptr)
            continue;
        bool is_pre = (dsc.filter & LV_EVENT_PREPROCESS) != 0;
        if (is_pre != preprocess)
            continue;
        // With the marker bit removed the filter is a plain code. For example, 0x87 runs in the
        // preprocess pass for code 7, CLICKED, while 0x80 alone leaves 0, LV_EVENT_ALL, and
        // matches every code.
        int filter = dsc.filter & ~LV_EVENT_PREPROCESS;
        if (filter != LV_EVENT_ALL && filter != e->code)
            continue;
        e->user_data = dsc.user_data;
        dsc.cb(e);
        if (e->deleted)
            return LV_RES_INV;
        // Still LV_RES_OK: stopping the callbacks is no deletion, and the event may go on to the
        // parent.
        if (e->stop_processing)
            return LV_RES_OK;
    }
    return LV_RES_OK;
}

// Handles the event at one object, then calls itself for the parent if the event bubbles. The
// class chain comes before the callbacks, so these see the state it has set.
lv_res_t send_core(lv_event_t* e)
{
    e->user_data = nullptr;
    lv_res_t res = lv_obj_event_base(nullptr, e);
    if (e->deleted)
        return LV_RES_INV;
    if (res == LV_RES_OK && !e->stop_processing)
        res = run_callbacks(e, true);
    if (res == LV_RES_OK && !e->stop_processing)
        res = run_callbacks(e, false);
    if (res != LV_RES_OK || e->deleted)
        return LV_RES_INV;
    if (e->current_target->parent != nullptr && event_is_bubbled(e)) {
        e->current_target = e->current_target->parent;
        // A stop request holds for one object only, so the parent's callbacks start afresh. The
        // stop_bubbling bit needs no reset, since once set it keeps the event from getting here.
        e->stop_processing = 0;
        return send_core(e);
    }
    return LV_RES_OK;
}

} // namespace

// The root of the class chain: its null base_class ends the walks over the classes. Since it
// answers the editable question with FALSE, a derived class that only inherits gets that answer.
const lv_obj_class_t lv_obj_class = {
    nullptr, lv_obj_constructor, nullptr, nullptr, lv_obj_event, 130, 130,
    LV_OBJ_CLASS_EDITABLE_FALSE, LV_OBJ_CLASS_GROUP_DEF_FALSE, sizeof(lv_obj_t), "obj",
};

namespace lv_private {

void free_graveyard()
{
    // Destructors first (children before their parents, the order of
    // deletion), then the memory, so a destructor may still look upwards.
    std::vector<lv_obj_t*> dead;
    // Taking the list over first means that anything a destructor deletes goes into a fresh list,
    // not into the one being walked.
    dead.swap(globals().graveyard);
    for (lv_obj_t* obj : dead)
        destruct(obj);
    for (lv_obj_t* obj : dead)
        free_obj(obj);
}

// Deletes without the checks of lv_obj_del. The object is invalidated while it is still in the
// tree and its screen can be found. The raised depth matters because delete_tree sends events: at
// depth zero the first one to return after a child was queued would free that child in the middle
// of the walk.
void obj_del_now(lv_obj_t* obj)
{
    lv_obj_t* parent = obj->parent;
    lv_obj_invalidate(obj);
    globals().dispatch_depth++;  // keeps the memory until the whole tree is detached
    delete_tree(obj);
    globals().dispatch_depth--;
    mark_layout_dirty(parent);
    if (parent != nullptr && lv_obj_is_valid(parent))
        lv_event_send(parent, LV_EVENT_CHILD_DELETED, nullptr);
    // For a deleted screen there is no parent to notify, so no later event would empty the
    // graveyard. Inside a dispatch this is left to the outermost lv_event_send.
    if (globals().dispatch_depth == 0)
        free_graveyard();
}

// A layer is built as a parentless object, which takes its display and size from the default
// display. That is why the default is switched for the call and put back right after.
lv_obj_t* layer_create(lv_disp_t* disp)
{
    lv_disp_t* saved = globals().default_disp;
    globals().default_disp = disp;
    lv_obj_t* layer = lv_obj_create(nullptr);
    globals().default_disp = saved;
    lv_private::disp_forget_screen(disp, layer);  // a layer is no screen
    layer->spec_attr->disp = disp;
    lv_obj_remove_style_all(layer);
    // Not clickable, so a press on an empty part of the layer is not taken by the layer itself.
    lv_obj_clear_flag(layer, LV_OBJ_FLAG_CLICKABLE | LV_OBJ_FLAG_SCROLLABLE);
    return layer;
}

// Records that a layout is due, for the screen or layer that holds the object. Null stands for no
// particular root, as after deleting a screen, and marks everything.
void mark_layout_dirty(const lv_obj_t* obj)
{
    globals().layout_dirty = true;
    if (obj == nullptr) {
        globals().layout_all_dirty = true;
        return;
    }
    lv_obj_get_screen(obj)->spec_attr->layout_dirty = true;
}

} // namespace lv_private

// First half of creation: allocates and links the object, but runs no constructor and sends no
// event. The caller must follow with lv_obj_class_init_obj. Returns null only for a screen when
// there is no default display.
lv_obj_t* lv_obj_class_create_obj(const lv_obj_class_t* class_p, lv_obj_t* parent)
{
    lv_disp_t* disp = parent == nullptr ? lv_disp_get_default() : nullptr;
    if (parent == nullptr && disp == nullptr)
        return nullptr;  // a screen needs a display
    // An instance is never smaller than the base object, even if its class leaves instance_size at
    // zero.
    size_t size = class_p->instance_size < sizeof(lv_obj_t) ? sizeof(lv_obj_t) : class_p->instance_size;
    lv_obj_t* obj = static_cast<lv_obj_t*>(std::calloc(1, size));
    obj->class_p = class_p;
    obj->parent = parent;
    obj->spec_attr = new _lv_obj_spec_attr_t;
    if (parent == nullptr) {
        obj->spec_attr->disp = disp;
        disp->screens = static_cast<lv_obj_t**>(std::realloc(disp->screens, sizeof(lv_obj_t*) * (disp->screen_cnt + 1)));
        disp->screens[disp->screen_cnt++] = obj;
        // The end coordinates belong to the area, hence the minus one: a display 800 wide gives a
        // screen from 0 to 799.
        obj->coords = lv_area_t{0, 0, static_cast<lv_coord_t>(lv_disp_get_hor_res(disp) - 1),
                                static_cast<lv_coord_t>(lv_disp_get_ver_res(disp) - 1)};
    } else {
        // No area until the layout places it, so nothing is redrawn where it was not.
        obj->coords = lv_area_t{0, 0, -1, -1};
        parent->spec_attr->children.push_back(obj);
    }
    return obj;
}

// Second half of creation. The parent is told last, so its handlers meet a fully constructed
// child, passed as the event's parameter.
void lv_obj_class_init_obj(lv_obj_t* obj)
{
    lv_private::theme_apply(obj);
    construct(obj->class_p, obj);
    lv_private::mark_layout_dirty(obj);
    if (obj->parent != nullptr) {
        lv_event_send(obj->parent, LV_EVENT_CHILD_CHANGED, obj);
        lv_event_send(obj->parent, LV_EVENT_CHILD_CREATED, obj);
    }
}

// The nearest class with an answer of its own decides; classes set to INHERIT are passed over.
bool lv_obj_is_editable(lv_obj_t* obj)
{
    for (const lv_obj_class_t* c = obj->class_p; c != nullptr; c = c->base_class)
        if (c->editable != LV_OBJ_CLASS_EDITABLE_INHERIT)
            return c->editable == LV_OBJ_CLASS_EDITABLE_TRUE;
    return false;
}

lv_obj_t* lv_obj_create(lv_obj_t* parent)
{
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_obj_class, parent);
    if (obj != nullptr)
        lv_obj_class_init_obj(obj);
    return obj;
}

void lv_obj_del(lv_obj_t* obj)
{
    // Deleting what is being deleted (from a DELETE handler) does nothing more.
    if (obj == nullptr || !lv_obj_is_valid(obj) || obj->spec_attr->deleting)
        return;
    lv_private::obj_del_now(obj);
}

static void del_async_cb(void* obj)
{
    lv_obj_del(static_cast<lv_obj_t*>(obj));
}

void lv_obj_del_async(lv_obj_t* obj)
{
    // Goes through lv_obj_del when the call comes due, so an object that has left the tree by then
    // is skipped.
    lv_async_call(del_async_cb, obj);
}

void lv_obj_clean(lv_obj_t* obj)
{
    while (lv_obj_is_valid(obj) && !obj->spec_attr->children.empty())
        lv_obj_del(obj->spec_attr->children.back());
}

// Moves the object to the end of the new parent's children, on top of them. Screens cannot be
// moved, and an object cannot be made a screen this way.
void lv_obj_set_parent(lv_obj_t* obj, lv_obj_t* parent)
{
    if (obj->parent == nullptr || parent == nullptr || obj->parent == parent)
        return;
    // Invalidated before the move, so the place it leaves is redrawn.
    lv_obj_invalidate(obj);
    lv_obj_t* old_parent = obj->parent;
    auto& siblings = old_parent->spec_attr->children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), obj), siblings.end());
    parent->spec_attr->children.push_back(obj);
    obj->parent = parent;
    // The two parents may be on different screens, and each keeps its own dirty mark.
    lv_private::mark_layout_dirty(old_parent);
    lv_private::mark_layout_dirty(obj);
    lv_event_send(old_parent, LV_EVENT_CHILD_CHANGED, obj);
    lv_event_send(parent, LV_EVENT_CHILD_CHANGED, obj);
}

lv_obj_t* lv_obj_get_parent(const lv_obj_t* obj)
{
    return obj == nullptr ? nullptr : obj->parent;
}

// Climbs to the object without a parent, which for anything on a layer is the layer. The argument
// must not be null.
lv_obj_t* lv_obj_get_screen(const lv_obj_t* obj)
{
    const lv_obj_t* at = obj;
    while (at->parent != nullptr)
        at = at->parent;
    return const_cast<lv_obj_t*>(at);
}

lv_disp_t* lv_obj_get_disp(const lv_obj_t* obj)
{
    return lv_obj_get_screen(obj)->spec_attr->disp;
}

lv_obj_t* lv_obj_get_child(const lv_obj_t* obj, int32_t id)
{
    const auto& children = obj->spec_attr->children;
    int32_t count = static_cast<int32_t>(children.size());
    // With three children, -1 becomes 2, the last one, while -4 becomes -1 and gives null.
    if (id < 0)
        id += count;
    if (id < 0 || id >= count)
        return nullptr;
    return children[static_cast<size_t>(id)];
}

uint32_t lv_obj_get_child_cnt(const lv_obj_t* obj)
{
    return static_cast<uint32_t>(obj->spec_attr->children.size());
}

// A screen gives 0, the same as a first child.
uint32_t lv_obj_get_index(const lv_obj_t* obj)
{
    if (obj->parent == nullptr)
        return 0;
    const auto& siblings = obj->parent->spec_attr->children;
    return static_cast<uint32_t>(std::find(siblings.begin(), siblings.end(), obj) - siblings.begin());
}

void lv_obj_move_to_index(lv_obj_t* obj, int32_t index)
{
    if (obj->parent == nullptr)
        return;
    auto& siblings = obj->parent->spec_attr->children;
    int32_t count = static_cast<int32_t>(siblings.size());
    if (index < 0)
        index += count;
    // Out-of-range positions are clamped, not refused. With three siblings, 7 becomes 2, and -5
    // becomes -2 and then 0.
    index = std::max(0, std::min(index, count - 1));
    siblings.erase(std::find(siblings.begin(), siblings.end(), obj));
    siblings.insert(siblings.begin() + index, obj);
    lv_obj_invalidate(obj->parent);
    lv_event_send(obj->parent, LV_EVENT_CHILD_CHANGED, obj);
}

void lv_obj_move_foreground(lv_obj_t* obj)
{
    lv_obj_move_to_index(obj, -1);
}

void lv_obj_move_background(lv_obj_t* obj)
{
    lv_obj_move_to_index(obj, 0);
}

void lv_obj_swap(lv_obj_t* obj1, lv_obj_t* obj2)
{
    if (obj1->parent == nullptr || obj2->parent == nullptr)
        return;
    auto& list1 = obj1->parent->spec_attr->children;
    auto& list2 = obj2->parent->spec_attr->children;
    *std::find(list1.begin(), list1.end(), obj1) = obj2;
    *std::find(list2.begin(), list2.end(), obj2) = obj1;
    std::swap(obj1->parent, obj2->parent);
    lv_private::mark_layout_dirty(obj1);
    lv_private::mark_layout_dirty(obj2);
    lv_obj_invalidate(obj1);
    lv_obj_invalidate(obj2);
}

// Walks the tree: a pointer that is not in it is never dereferenced.
static bool tree_holds(const lv_obj_t* root, const lv_obj_t* obj)
{
    if (root == nullptr)
        return false;
    if (root == obj)
        return true;
    for (const lv_obj_t* child : root->spec_attr->children)
        if (tree_holds(child, obj))
            return true;
    return false;
}

// Searches the screens and layers of every display, so its cost grows with the number of objects.
// An object waiting in the graveyard is already detached and is not found; one whose deletion has
// begun is still found until it is detached, which is why lv_obj_del also looks at the deleting
// flag.
bool lv_obj_is_valid(const lv_obj_t* obj)
{
    if (obj == nullptr)
        return false;
    for (lv_disp_t* disp : globals().displays) {
        for (uint32_t i = 0; i < disp->screen_cnt; ++i)
            if (tree_holds(disp->screens[i], obj))
                return true;
        if (tree_holds(disp->top_layer, obj) || tree_holds(disp->sys_layer, obj))
            return true;
    }
    return false;
}

// Matches the exact class only; lv_obj_has_class also accepts a class derived from the one given.
bool lv_obj_check_type(const lv_obj_t* obj, const lv_obj_class_t* class_p)
{
    return obj != nullptr && obj->class_p == class_p;
}

bool lv_obj_has_class(const lv_obj_t* obj, const lv_obj_class_t* class_p)
{
    for (const lv_obj_class_t* c = obj->class_p; c != nullptr; c = c->base_class)
        if (c == class_p)
            return true;
    return false;
}

const lv_obj_class_t* lv_obj_get_class(const lv_obj_t* obj)
{
    return obj->class_p;
}

void lv_obj_add_flag(lv_obj_t* obj, lv_obj_flag_t f)
{
    bool was_hidden = lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN);
    // Invalidated before the flag is set, and in lv_obj_clear_flag after it is cleared, so both
    // times the object counts as shown when its area is marked.
    if (f & LV_OBJ_FLAG_HIDDEN)
        lv_obj_invalidate(obj);
    obj->flags |= f;
    if ((f & LV_OBJ_FLAG_HIDDEN) && !was_hidden)
        lv_private::mark_layout_dirty(obj);
    if (f & (LV_OBJ_FLAG_FLOATING | LV_OBJ_FLAG_IGNORE_LAYOUT))
        lv_private::mark_layout_dirty(obj);
}

void lv_obj_clear_flag(lv_obj_t* obj, lv_obj_flag_t f)
{
    bool was_hidden = lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN);
    obj->flags &= ~f;
    if ((f & LV_OBJ_FLAG_HIDDEN) && was_hidden) {
        lv_private::mark_layout_dirty(obj);
        lv_obj_invalidate(obj);
    }
    if (f & (LV_OBJ_FLAG_FLOATING | LV_OBJ_FLAG_IGNORE_LAYOUT))
        lv_private::mark_layout_dirty(obj);
}

// True only if every bit in f is set. LV_OBJ_FLAG_SCROLL_CHAIN holds two bits, so an object with
// just the horizontal one fails here but passes lv_obj_has_flag_any.
bool lv_obj_has_flag(const lv_obj_t* obj, lv_obj_flag_t f)
{
    return (obj->flags & f) == f;
}

bool lv_obj_has_flag_any(const lv_obj_t* obj, lv_obj_flag_t f)
{
    return (obj->flags & f) != 0;
}

static void set_state(lv_obj_t* obj, lv_state_t state)
{
    // Setting the same state again costs neither a layout nor a redraw.
    if (obj->state == state)
        return;
    obj->state = state;
    // Any property may differ in the new state: sizes and positions too.
    lv_private::mark_layout_dirty(obj);
    lv_obj_invalidate(obj);
}

void lv_obj_add_state(lv_obj_t* obj, lv_state_t state)
{
    set_state(obj, static_cast<lv_state_t>(obj->state | state));
}

void lv_obj_clear_state(lv_obj_t* obj, lv_state_t state)
{
    // Other state bits stay: clearing PRESSED (0x0020) from 0x0021 leaves CHECKED (0x0001).
    set_state(obj, static_cast<lv_state_t>(obj->state & ~state));
}

lv_state_t lv_obj_get_state(const lv_obj_t* obj)
{
    return obj->state;
}

// One common bit is enough, unlike in lv_obj_has_flag. LV_STATE_DEFAULT has no bits and so always
// gives false.
bool lv_obj_has_state(const lv_obj_t* obj, lv_state_t state)
{
    return (obj->state & state) != 0;
}

bool lv_obj_is_visible(const lv_obj_t* obj)
{
    const lv_obj_t* at = obj;
    for (; at->parent != nullptr; at = at->parent)
        if (lv_obj_has_flag(at, LV_OBJ_FLAG_HIDDEN))
            return false;
    // The loop stops at the root without testing it, so the root's own flag is checked here.
    if (lv_obj_has_flag(at, LV_OBJ_FLAG_HIDDEN))
        return false;
    lv_disp_t* disp = at->spec_attr->disp;
    // A screen that exists but is not the active one shows nothing, so its objects are not
    // visible.
    return disp != nullptr && (at == disp->act_scr || at == disp->top_layer || at == disp->sys_layer);
}

// ---- Events ----

lv_res_t lv_event_send(lv_obj_t* obj, lv_event_code_t event_code, void* param)
{
    // The deleted mark is read from the object, so its memory must still be held; the graveyard
    // ensures this while a dispatch runs.
    if (obj == nullptr || obj->spec_attr->deleted)
        return LV_RES_INV;
    lv_event_t e{};
    e.target = obj;
    e.current_target = obj;
    e.code = event_code;
    e.param = param;
    e.prev = globals().event_head;
    globals().event_head = &e;
    // The depth keeps deleted objects in memory. If a click handler deletes its own button, the
    // depth is 1 on entry and 1 again after obj_del_now, so nothing is freed. The event is then
    // found marked, LV_RES_INV comes back, and the memory goes once the depth reaches 0 below.
    globals().dispatch_depth++;
    lv_res_t res = send_core(&e);
    globals().dispatch_depth--;
    globals().event_head = e.prev;
    if (globals().dispatch_depth == 0 && !globals().graveyard.empty())
        lv_private::free_graveyard();
    return res;
}

lv_res_t lv_obj_event_base(const lv_obj_class_t* class_p, lv_event_t* e)
{
    // The first class above class_p (or the object's own class, for null)
    // that handles events.
    const lv_obj_class_t* base = class_p == nullptr ? e->current_target->class_p : class_p->base_class;
    while (base != nullptr && base->event_cb == nullptr)
        base = base->base_class;
    if (base == nullptr)
        return LV_RES_OK;
    // The handler gets the class it belongs to and can pass that on here to reach the next class
    // up. On LV_RES_INV the calling handler must leave the object alone.
    base->event_cb(base, e);
    return e->deleted ? LV_RES_INV : LV_RES_OK;
}

// The object owns the descriptor; the returned pointer holds until the callback is removed or the
// object is freed. A callback added during a dispatch can still receive the current event, because
// run_callbacks reads the list's size anew at each step.
lv_event_dsc_t* lv_obj_add_event_cb(lv_obj_t* obj, lv_event_cb_t event_cb, lv_event_code_t filter, void* user_data)
{
    lv_event_dsc_t* dsc = new lv_event_dsc_t{event_cb, user_data, filter};
    obj->spec_attr->events.push_back(dsc);
    return dsc;
}

// Removes and frees the first match only, so a callback added twice needs two calls. Returns false
// if nothing matched.
template <typename Match>
static bool remove_event_dsc_if(lv_obj_t* obj, Match match)
{
    auto& events = obj->spec_attr->events;
    for (size_t i = 0; i < events.size(); ++i) {
        if (match(events[i])) {
            delete events[i];
            events.erase(events.begin() + static_cast<long>(i));
            return true;
        }
    }
    return false;
}

bool lv_obj_remove_event_cb(lv_obj_t* obj, lv_event_cb_t event_cb)
{
    // A null event_cb matches any callback, so it removes the one added first.
    return remove_event_dsc_if(obj, [&](lv_event_dsc_t* d) { return event_cb == nullptr || d->cb == event_cb; });
}

bool lv_obj_remove_event_cb_with_user_data(lv_obj_t* obj, lv_event_cb_t event_cb, const void* user_data)
{
    return remove_event_dsc_if(obj, [&](lv_event_dsc_t* d) {
        // The user data must match exactly, null included, even when event_cb is null.
        return (event_cb == nullptr || d->cb == event_cb) && d->user_data == user_data;
    });
}

bool lv_obj_remove_event_dsc(lv_obj_t* obj, lv_event_dsc_t* event_dsc)
{
    // Only the pointer is compared, so one that is not in the list is not dereferenced.
    return remove_event_dsc_if(obj, [&](lv_event_dsc_t* d) { return d == event_dsc; });
}

// Answers for the first entry with this callback. Null can mean either no such callback or one
// added without user data.
void* lv_obj_get_event_user_data(lv_obj_t* obj, lv_event_cb_t event_cb)
{
    for (lv_event_dsc_t* d : obj->spec_attr->events)
        if (d->cb == event_cb)
            return d->user_data;
    return nullptr;
}

lv_obj_t* lv_event_get_target(lv_event_t* e) { return e->target; }
lv_obj_t* lv_event_get_current_target(lv_event_t* e) { return e->current_target; }
lv_event_code_t lv_event_get_code(lv_event_t* e) { return static_cast<lv_event_code_t>(e->code & ~LV_EVENT_PREPROCESS); }
void* lv_event_get_param(lv_event_t* e) { return e->param; }
void* lv_event_get_user_data(lv_event_t* e) { return e->user_data; }
// The current object's remaining callbacks still run; only the climb to the parent is stopped.
void lv_event_stop_bubbling(lv_event_t* e) { e->stop_bubbling = 1; }
// Skips the current object's remaining callbacks but does not keep the event from the parent.
void lv_event_stop_processing(lv_event_t* e) { e->stop_processing = 1; }

// The parameter is read as an input device only for the codes below, so whoever sends one of them
// must pass a device or null. The base class's RELEASED handling dereferences the result.
lv_indev_t* lv_event_get_indev(lv_event_t* e)
{
    switch (e->code) {
    case LV_EVENT_PRESSED:
    case LV_EVENT_PRESSING:
    case LV_EVENT_PRESS_LOST:
    case LV_EVENT_SHORT_CLICKED:
    case LV_EVENT_LONG_PRESSED:
    case LV_EVENT_LONG_PRESSED_REPEAT:
    case LV_EVENT_CLICKED:
    case LV_EVENT_RELEASED:
        return static_cast<lv_indev_t*>(e->param);
    default:
        return nullptr;
    }
}
