/*
 * Keeps the style values of objects and finds the one that applies. An object carries local
 * values, references to shared styles and theme values; a read picks the best match for the part
 * and the object's state, then goes on to the parents for inherited properties, to the class's
 * size defaults and to the property's own default. The typed accessors generated at the end lead
 * to lv_obj_get_style_prop, lv_obj_set_local_style_prop and lv_style_set_prop. A change on an
 * object asks for layout where needed, a redraw and a STYLE_CHANGED event, while a change to a
 * shared style reaches the display only after lv_obj_report_style_change.
 */
#include "ui/lvgl/lv_private.h"

#include <algorithm>

namespace {

// A selector carries the part in bits 16 to 23 and the state in the low 16 bits.
lv_part_t selector_part(lv_style_selector_t selector) { return selector & 0xFF0000; }
lv_state_t selector_state(lv_style_selector_t selector) { return static_cast<lv_state_t>(selector & 0xFFFF); }

// Properties that can change a size or a place. One missing here would get a redraw but no layout,
// leaving old rectangles in use.
bool is_layout_prop(lv_style_prop_t prop)
{
    switch (prop) {
    case LV_STYLE_WIDTH:
    case LV_STYLE_MIN_WIDTH:
    case LV_STYLE_MAX_WIDTH:
    case LV_STYLE_HEIGHT:
    case LV_STYLE_MIN_HEIGHT:
    case LV_STYLE_MAX_HEIGHT:
    case LV_STYLE_X:
    case LV_STYLE_Y:
    case LV_STYLE_ALIGN:
    case LV_STYLE_TRANSLATE_X:
    case LV_STYLE_TRANSLATE_Y:
    case LV_STYLE_PAD_TOP:
    case LV_STYLE_PAD_BOTTOM:
    case LV_STYLE_PAD_LEFT:
    case LV_STYLE_PAD_RIGHT:
    case LV_STYLE_PAD_ROW:
    case LV_STYLE_PAD_COLUMN:
    case LV_STYLE_BORDER_WIDTH:
    // Font and spacing change how much room a text needs, and so the size of content-sized
    // objects.
    case LV_STYLE_TEXT_FONT:
    case LV_STYLE_TEXT_LETTER_SPACE:
    case LV_STYLE_TEXT_LINE_SPACE:
        return true;
    default:
        return false;
    }
}

// Carries no selector: that belongs to the reference an object holds, so one style can serve
// different parts and states.
struct StyleEntry {
    lv_style_prop_t prop;
    lv_style_value_t value;
};

// The list is made by the first lv_style_set_prop, so this is null for a style with nothing set.
std::vector<StyleEntry>* entries(const lv_style_t* style)
{
    return static_cast<std::vector<StyleEntry>*>(style->props);
}

// The search for a property's value on one object: the highest state the
// object has wins; among equal states the first one looked at, so the lists
// are looked at in their order of precedence.
struct Best {
    // Below the default state's 0, so even a default value beats it; still negative at the end
    // means nothing was found.
    int weight = -1;
    lv_style_value_t value{};

    void consider(lv_style_selector_t selector, lv_part_t part, lv_state_t obj_state, lv_style_value_t v)
    {
        if (selector_part(selector) != part)
            return;
        lv_state_t style_state = selector_state(selector);
        // Drops values that need a state the object lacks, and those that do not beat the best so
        // far. On an object in state 0x22, values for 0x02 and 0x20 both fit and 0x20 wins, while
        // one for 0x40 is left out.
        if ((style_state & ~obj_state) != 0 || static_cast<int>(style_state) <= weight)
            return;
        weight = style_state;
        value = v;
    }
};

// Local values come before shared styles and those before the theme, but only among equal states:
// a local background for the default state still gives way to the theme's pressed background while
// a button is held.
bool find_on(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop, lv_style_value_t* value)
{
    Best best;
    const _lv_obj_spec_attr_t* attr = obj->spec_attr;
    for (const LvLocalStyle& s : attr->local_styles)
        if (s.prop == prop)
            best.consider(s.selector, part, obj->state, s.value);
    // Runs backwards, so the style added last wins over earlier ones.
    for (auto ref = attr->shared_styles.rbegin(); ref != attr->shared_styles.rend(); ++ref) {
        const std::vector<StyleEntry>* list = entries(ref->style);
        if (list == nullptr)
            continue;
        for (const StyleEntry& e : *list)
            if (e.prop == prop)
                best.consider(ref->selector, part, obj->state, e.value);
    }
    for (const LvLocalStyle& s : attr->theme_styles)
        if (s.prop == prop)
            best.consider(s.selector, part, obj->state, s.value);
    if (best.weight < 0)
        return false;
    *value = best.value;
    return true;
}

// States must be equal here, unlike in the lookup: removing with the default state leaves the
// values for the pressed state in place, unless LV_STATE_ANY is given.
bool selector_matches(lv_style_selector_t wanted, lv_style_selector_t have)
{
    lv_part_t part = selector_part(wanted);
    lv_state_t state = selector_state(wanted);
    if (part != LV_PART_ANY && part != selector_part(have))
        return false;
    return state == LV_STATE_ANY || state == selector_state(have);
}

void refresh_all_displays()
{
    lv_private::mark_layout_dirty(nullptr);
    for (lv_disp_t* d = lv_disp_get_next(nullptr); d != nullptr; d = lv_disp_get_next(d))
        _lv_inv_area(d, nullptr);
}

// Compares the member of the union that the property uses; the others may
// hold bytes never written.
bool same_value(lv_style_prop_t prop, const lv_style_value_t& a, const lv_style_value_t& b)
{
#define LV_STYLE_SAME_num(a, b) ((a).num == (b).num)
#define LV_STYLE_SAME_color(a, b) ((a).color.full == (b).color.full)
// Pointers are compared by address, so setting the same pointer again after changing what it
// points to counts as no change.
#define LV_STYLE_SAME_ptr(a, b) ((a).ptr == (b).ptr)
// The property list names the union member in M, which picks the comparison for each case.
#define LV_STYLE_SAME_CASE_(n, N, T, M, D, I) \
    case LV_STYLE_##N:                      \
        return LV_STYLE_SAME_##M(a, b);
    switch (prop) {
        LV_STYLE_PROP_LIST(LV_STYLE_SAME_CASE_)
    default:
        // An unknown property counts as different, so its value is stored and reported.
        return false;
    }
#undef LV_STYLE_SAME_CASE_
#undef LV_STYLE_SAME_num
#undef LV_STYLE_SAME_color
#undef LV_STYLE_SAME_ptr
}

// Sets the value; false when the property already had it, which changes
// nothing.
bool set_in(std::vector<LvLocalStyle>& styles, lv_style_prop_t prop, lv_style_value_t value, lv_style_selector_t selector)
{
    // Keeps at most one entry for each pair of property and selector, so the exact lookups can
    // stop at the first hit.
    for (LvLocalStyle& s : styles) {
        if (s.prop == prop && s.selector == selector) {
            if (same_value(prop, s.value, value))
                return false;
            s.value = value;
            return true;
        }
    }
    styles.push_back(LvLocalStyle{selector, prop, value});
    return true;
}

// Call it once the value is stored, since event handlers may read the style at once.
void style_changed(lv_obj_t* obj, lv_style_prop_t prop)
{
    if (is_layout_prop(prop))
        lv_private::mark_layout_dirty(obj);
    lv_obj_invalidate(obj);
    lv_event_send(obj, LV_EVENT_STYLE_CHANGED, nullptr);
}

// Writes one member of the union and leaves the others alone, which is why values are compared by
// member.
lv_style_value_t num_value(int32_t v)
{
    lv_style_value_t value;
    value.num = v;
    return value;
}

lv_style_value_t color_value(uint32_t full)
{
    lv_style_value_t value;
    value.color.full = full;
    return value;
}

lv_style_value_t ptr_value(const void* p)
{
    lv_style_value_t value;
    value.ptr = p;
    return value;
}

// The plain default theme: our own values, no copy of any other theme.
// Objects get an opaque white background, a 2-pixel light grey border, a
// 10-pixel radius and 12 pixels of padding; buttons a blue background and
// white text, a darker blue while pressed and grey when disabled; text
// areas a white box with a light border, blue while focused; screens white without border and padding; labels and images
// nothing. Screens and widgets set what they need on top.
void theme_set(lv_obj_t* obj, lv_style_prop_t prop, lv_style_value_t value,
               lv_style_selector_t selector = LV_PART_MAIN | LV_STATE_DEFAULT)
{
    // Appends without searching and without style_changed, so a second run would pile up entries
    // while the first ones went on winning in find_on.
    obj->spec_attr->theme_styles.push_back(LvLocalStyle{selector, prop, value});
}

} // namespace

extern const lv_obj_class_t lv_btn_class;
extern const lv_obj_class_t lv_textarea_class;

namespace lv_private {

void theme_apply(lv_obj_t* obj)
{
    // A screen has the same class as a plain object and differs only in having no parent. This
    // test must come before the general one below, which would give it a border and padding.
    if (obj->class_p == &lv_obj_class && obj->parent == nullptr) {
        theme_set(obj, LV_STYLE_BG_OPA, num_value(LV_OPA_COVER));
        theme_set(obj, LV_STYLE_BG_COLOR, color_value(0xFFFFFFFF));
        theme_set(obj, LV_STYLE_TEXT_COLOR, color_value(0xFF212121));
        return;
    }
    if (obj->class_p == &lv_textarea_class) {
        // A field to type into: a white box with a light border, blue while focused.
        theme_set(obj, LV_STYLE_BG_OPA, num_value(LV_OPA_COVER));
        theme_set(obj, LV_STYLE_BG_COLOR, color_value(0xFFFFFFFF));
        theme_set(obj, LV_STYLE_RADIUS, num_value(6));
        theme_set(obj, LV_STYLE_BORDER_WIDTH, num_value(2));
        theme_set(obj, LV_STYLE_BORDER_COLOR, color_value(0xFFE0E0E0));
        // Stands beside the default border colour under its own selector and wins by its higher
        // state while the field has focus.
        theme_set(obj, LV_STYLE_BORDER_COLOR, color_value(0xFF2196F3), LV_PART_MAIN | LV_STATE_FOCUSED);
        theme_set(obj, LV_STYLE_PAD_LEFT, num_value(8));
        theme_set(obj, LV_STYLE_PAD_RIGHT, num_value(8));
        theme_set(obj, LV_STYLE_PAD_TOP, num_value(6));
        theme_set(obj, LV_STYLE_PAD_BOTTOM, num_value(6));
        return;
    }
    // Classes are compared by address, so a class derived from one of these gets nothing unless it
    // is named here too.
    if (obj->class_p == &lv_obj_class || obj->class_p == &lv_btn_class) {
        bool btn = obj->class_p == &lv_btn_class;
        theme_set(obj, LV_STYLE_BG_OPA, num_value(LV_OPA_COVER));
        theme_set(obj, LV_STYLE_BG_COLOR, color_value(btn ? 0xFF2196F3 : 0xFFFFFFFF));
        theme_set(obj, LV_STYLE_RADIUS, num_value(10));
        if (btn) {
            theme_set(obj, LV_STYLE_TEXT_COLOR, color_value(0xFFFFFFFF));
            theme_set(obj, LV_STYLE_PAD_LEFT, num_value(16));
            theme_set(obj, LV_STYLE_PAD_RIGHT, num_value(16));
            theme_set(obj, LV_STYLE_PAD_TOP, num_value(8));
            theme_set(obj, LV_STYLE_PAD_BOTTOM, num_value(8));
            // A button shows it is held (darker) and that it takes no touch (grey).
            theme_set(obj, LV_STYLE_BG_COLOR, color_value(0xFF1565C0), LV_PART_MAIN | LV_STATE_PRESSED);
            theme_set(obj, LV_STYLE_BG_COLOR, color_value(0xFFBDBDBD), LV_PART_MAIN | LV_STATE_DISABLED);
            // Text colour is inherited and each ancestor is judged by its own state, so a label
            // inside turns grey when the button is disabled, without being disabled itself.
            theme_set(obj, LV_STYLE_TEXT_COLOR, color_value(0xFF757575), LV_PART_MAIN | LV_STATE_DISABLED);
        } else {
            theme_set(obj, LV_STYLE_BORDER_WIDTH, num_value(2));
            theme_set(obj, LV_STYLE_BORDER_COLOR, color_value(0xFFE0E0E0));
            theme_set(obj, LV_STYLE_PAD_LEFT, num_value(12));
            theme_set(obj, LV_STYLE_PAD_RIGHT, num_value(12));
            theme_set(obj, LV_STYLE_PAD_TOP, num_value(12));
            theme_set(obj, LV_STYLE_PAD_BOTTOM, num_value(12));
        }
    }
}

} // namespace lv_private

bool lv_style_prop_has_flag_inherit(lv_style_prop_t prop)
{
    switch (prop) {
// Expands to one case per listed property and returns the inherit column I.
#define LV_STYLE_INHERIT_CASE_(n, N, T, M, D, I) \
    case LV_STYLE_##N:                          \
        return I;
        LV_STYLE_PROP_LIST(LV_STYLE_INHERIT_CASE_)
#undef LV_STYLE_INHERIT_CASE_
    default:
        return false;
    }
}

lv_style_value_t lv_style_prop_get_default(lv_style_prop_t prop)
{
    lv_style_value_t value;
    value.ptr = nullptr;
    value.num = 0;
    switch (prop) {
#define LV_STYLE_DEFAULT_num(D) num_value(static_cast<int32_t>(D))
#define LV_STYLE_DEFAULT_color(D) color_value(static_cast<uint32_t>(D))
// Ignores the default given in the list, so readers of a pointer property have to expect null.
#define LV_STYLE_DEFAULT_ptr(D) ptr_value(nullptr)
#define LV_STYLE_DEFAULT_CASE_(n, N, T, M, D, I) \
    case LV_STYLE_##N:                          \
        return LV_STYLE_DEFAULT_##M(D);
        LV_STYLE_PROP_LIST(LV_STYLE_DEFAULT_CASE_)
#undef LV_STYLE_DEFAULT_CASE_
    default:
        return value;
    }
}

void lv_obj_set_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop, lv_style_value_t value,
                                 lv_style_selector_t selector)
{
    // The same value again changes nothing: no layout, no redraw, no event.
    // Pages place and colour their widgets on every pass of the interface loop.
    if (set_in(obj->spec_attr->local_styles, prop, value, selector))
        style_changed(obj, prop);
}

// Finds only a local value with exactly this selector; state precedence, shared styles, theme and
// parents play no part. When nothing is found, value stays untouched.
lv_res_t lv_obj_get_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop, lv_style_value_t* value,
                                     lv_style_selector_t selector)
{
    for (const LvLocalStyle& s : obj->spec_attr->local_styles) {
        if (s.prop == prop && s.selector == selector) {
            *value = s.value;
            return LV_RES_OK;
        }
    }
    return LV_RES_INV;
}

bool lv_obj_remove_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop, lv_style_selector_t selector)
{
    auto& styles = obj->spec_attr->local_styles;
    auto end = std::remove_if(styles.begin(), styles.end(),
                              [&](const LvLocalStyle& s) { return s.prop == prop && s.selector == selector; });
    // Has to be noted before the erase, which invalidates end.
    bool removed = end != styles.end();
    styles.erase(end, styles.end());
    if (removed)
        style_changed(obj, prop);
    return removed;
}

lv_style_value_t lv_obj_get_style_prop(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop)
{
    bool inherit = lv_style_prop_has_flag_inherit(prop);
    // Tries the object itself first, then its ancestors for inherited properties. Each is searched
    // with its own state, and the nearest one with a fitting value wins.
    for (const lv_obj_t* at = obj; at != nullptr; at = at->parent) {
        lv_style_value_t value;
        if (find_on(at, part, prop, &value))
            return value;
        if (!inherit)
            break;
        // Inherited text properties come from the parent's main part.
        part = LV_PART_MAIN;
    }
    // Sizes not set anywhere: the class's default (or the nearest base's).
    if (part == LV_PART_MAIN && (prop == LV_STYLE_WIDTH || prop == LV_STYLE_HEIGHT)) {
        // A 0 in a class means it states no size, so the search goes on to its base class.
        for (const lv_obj_class_t* c = obj->class_p; c != nullptr; c = c->base_class) {
            lv_coord_t def = prop == LV_STYLE_WIDTH ? c->width_def : c->height_def;
            if (def != 0)
                return num_value(def);
        }
    }
    return lv_style_prop_get_default(prop);
}

// Overwrites the pointer without freeing a list, so a style already in use is emptied with
// lv_style_reset instead.
void lv_style_init(lv_style_t* style)
{
    style->props = nullptr;
    style->prop_cnt = 0;
}

// Objects may keep their references to the emptied style, as find_on skips a style without a list.
void lv_style_reset(lv_style_t* style)
{
    delete entries(style);
    lv_style_init(style);
}

// Changes the style alone: the objects using it get no layout, redraw or event from here.
void lv_style_set_prop(lv_style_t* style, lv_style_prop_t prop, lv_style_value_t value)
{
    if (style->props == nullptr)
        style->props = new std::vector<StyleEntry>;
    std::vector<StyleEntry>* list = entries(style);
    for (StyleEntry& e : *list) {
        if (e.prop == prop) {
            e.value = value;
            return;
        }
    }
    list->push_back(StyleEntry{prop, value});
    style->prop_cnt = static_cast<uint16_t>(list->size());
}

lv_res_t lv_style_get_prop(const lv_style_t* style, lv_style_prop_t prop, lv_style_value_t* value)
{
    if (style->props == nullptr)
        return LV_RES_INV;
    for (const StyleEntry& e : *entries(style)) {
        if (e.prop == prop) {
            *value = e.value;
            return LV_RES_OK;
        }
    }
    return LV_RES_INV;
}

// Removing the last property leaves an empty list in place, which lv_style_reset frees.
bool lv_style_remove_prop(lv_style_t* style, lv_style_prop_t prop)
{
    if (style->props == nullptr)
        return false;
    std::vector<StyleEntry>* list = entries(style);
    auto end = std::remove_if(list->begin(), list->end(), [&](const StyleEntry& e) { return e.prop == prop; });
    bool removed = end != list->end();
    list->erase(end, list->end());
    style->prop_cnt = static_cast<uint16_t>(list->size());
    return removed;
}

void lv_obj_add_style(lv_obj_t* obj, lv_style_t* style, lv_style_selector_t selector)
{
    // Only the pointer is kept, so the style must outlive the reference. Adding the same style
    // twice makes two references.
    obj->spec_attr->shared_styles.push_back(LvStyleRef{selector, style});
    // The style may hold any property, so a layout is requested without looking into it.
    lv_private::mark_layout_dirty(obj);
    lv_obj_invalidate(obj);
    lv_event_send(obj, LV_EVENT_STYLE_CHANGED, nullptr);
}

void lv_obj_remove_style(lv_obj_t* obj, lv_style_t* style, lv_style_selector_t selector)
{
    auto& shared = obj->spec_attr->shared_styles;
    shared.erase(std::remove_if(shared.begin(), shared.end(),
                                [&](const LvStyleRef& r) {
                                    // A null style matches each reference whose selector fits.
                                    return (style == nullptr || r.style == style) && selector_matches(selector, r.selector);
                                }),
                 shared.end());
    // Without a style, the object's own and the theme's values of the selector go too.
    if (style == nullptr) {
        for (std::vector<LvLocalStyle>* list : {&obj->spec_attr->local_styles, &obj->spec_attr->theme_styles})
            list->erase(std::remove_if(list->begin(), list->end(),
                                       [&](const LvLocalStyle& l) { return selector_matches(selector, l.selector); }),
                        list->end());
    }
    lv_private::mark_layout_dirty(obj);
    lv_obj_invalidate(obj);
    lv_event_send(obj, LV_EVENT_STYLE_CHANGED, nullptr);
}

// A style does not know which objects refer to it, so the argument is of no use and all displays
// are refreshed.
void lv_obj_report_style_change(lv_style_t*)
{
    refresh_all_displays();
}

// The theme's values go too, so what remains are inherited values, class sizes and property
// defaults.
void lv_obj_remove_style_all(lv_obj_t* obj)
{
    obj->spec_attr->shared_styles.clear();
    obj->spec_attr->local_styles.clear();
    obj->spec_attr->theme_styles.clear();
    lv_private::mark_layout_dirty(obj);
    lv_obj_invalidate(obj);
    lv_event_send(obj, LV_EVENT_STYLE_CHANGED, nullptr);
}

// Conversions between a property's type T and the union, picked by the member name in M. The
// colour one is a lambda called on the spot, because filling the member takes a statement and the
// macro has to be an expression.
#define LV_STYLE_TO_num(T, v) num_value(static_cast<int32_t>(v))
#define LV_STYLE_TO_color(T, v) [&] { lv_style_value_t s; s.color = v; return s; }()
#define LV_STYLE_TO_ptr(T, v) ptr_value(v)
#define LV_STYLE_FROM_num(T, s) static_cast<T>((s).num)
#define LV_STYLE_FROM_color(T, s) (s).color
#define LV_STYLE_FROM_ptr(T, s) static_cast<T>((s).ptr)
// Makes the object setter, the object getter and the shared style setter for one property: for
// width these are lv_obj_set_style_width, lv_obj_get_style_width and lv_style_set_width.
#define LV_STYLE_PROP_IMPL_(n, N, T, M, D, I)                                                   \
    void lv_obj_set_style_##n(lv_obj_t* obj, T value, lv_style_selector_t selector)        \
    {                                                                                        \
        lv_obj_set_local_style_prop(obj, LV_STYLE_##N, LV_STYLE_TO_##M(T, value), selector); \
    }                                                                                        \
    T lv_obj_get_style_##n(const lv_obj_t* obj, uint32_t part)                             \
    {                                                                                        \
        return LV_STYLE_FROM_##M(T, lv_obj_get_style_prop(obj, part, LV_STYLE_##N));        \
    }                                                                                        \
    void lv_style_set_##n(lv_style_t* style, T value)                                      \
    {                                                                                        \
        lv_style_set_prop(style, LV_STYLE_##N, LV_STYLE_TO_##M(T, value));                  \
    }
// A property added to the list gets its accessors, default, inheritance and comparison by itself;
// one that affects layout must also be added to is_layout_prop by hand.
LV_STYLE_PROP_LIST(LV_STYLE_PROP_IMPL_)
#undef LV_STYLE_PROP_IMPL_
