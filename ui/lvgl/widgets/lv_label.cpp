/*
 * Holds a label's text, either as its own copy or as a pointer to the caller's, and passes size
 * and draw events on to the text code. The static_txt flag tells which kind it is and so whether
 * the text may be freed. Changes to the text or its layout options end in text_changed, except
 * that setting an equal text on an own copy returns early.
 */
#include "ui/lvgl/widgets/lv_label.h"

#include "ui/lvgl/draw/lv_obj_draw.h"
#include "ui/lvgl/lv_private.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Shared by all labels; while it is null, a label adds no text size of its own.
lv_label_measure_cb_t measure = nullptr;

lv_label_t* as_label(const lv_obj_t* obj)
{
    return reinterpret_cast<lv_label_t*>(const_cast<lv_obj_t*>(obj));
}

// Leaves static_txt as it was, so a caller that stores a new text must set the flag with it.
void free_text(lv_label_t* label)
{
    if (!label->static_txt)
        std::free(label->text);
    label->text = nullptr;
}

// A label's own copy already holds this text: the pages set their values on
// every pass of the interface loop, and a text that did not change must not
// lay out the whole screen again.
bool holds_own_copy_of(const lv_label_t* label, const char* text)
{
    return !label->static_txt && label->text != nullptr && std::strcmp(label->text, text) == 0;
}

void text_changed(lv_obj_t* obj)
{
    // The content size may have changed: the label's own and its parents'.
    lv_private::mark_layout_dirty(obj);
    lv_obj_invalidate(obj);
}

void lv_label_constructor(const lv_obj_class_t*, lv_obj_t* obj)
{
    lv_label_t* label = as_label(obj);
    label->long_mode = LV_LABEL_LONG_WRAP;
    lv_obj_clear_flag(obj, LV_OBJ_FLAG_CLICKABLE | LV_OBJ_FLAG_SCROLLABLE);
    // Reads text and static_txt before they are set, so the object's memory must start zeroed.
    lv_label_set_text(obj, "Text");
}

void lv_label_destructor(const lv_obj_class_t*, lv_obj_t* obj)
{
    free_text(as_label(obj));
}

void lv_label_event(const lv_obj_class_t* class_p, lv_event_t* e)
{
    if (lv_obj_event_base(class_p, e) != LV_RES_OK)
        return;
    if (e->code == LV_EVENT_GET_SELF_SIZE && measure != nullptr) {
        lv_obj_t* obj = e->current_target;
        lv_point_t size{0, 0};
        measure(obj, as_label(obj)->text, &size);
        lv_point_t* p = static_cast<lv_point_t*>(e->param);
        // The point is only raised, never lowered, so a larger size from the base class stays.
        if (size.x > p->x)
            p->x = size.x;
        if (size.y > p->y)
            p->y = size.y;
    }
    if (e->code == LV_EVENT_DRAW_MAIN)
        lv_label_draw_step(e->current_target, e);
}

} // namespace

const lv_obj_class_t lv_label_class = {
    &lv_obj_class, lv_label_constructor, lv_label_destructor, nullptr, lv_label_event, LV_SIZE_CONTENT,
    LV_SIZE_CONTENT, LV_OBJ_CLASS_EDITABLE_INHERIT, LV_OBJ_CLASS_GROUP_DEF_FALSE, sizeof(lv_label_t), "label",
};

lv_obj_t* lv_label_create(lv_obj_t* parent)
{
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_label_class, parent);
    if (obj != nullptr)
        lv_obj_class_init_obj(obj);
    return obj;
}

void lv_label_set_text(lv_obj_t* obj, const char* text)
{
    lv_label_t* label = as_label(obj);
    // The label's own pointer is let through to text_changed, so a text edited in place is laid
    // out again. A null keeps the text and does the same.
    if (text != nullptr && text != label->text && holds_own_copy_of(label, text))
        return;
    if (text != nullptr && text != label->text) {
        // Copied before the old text is freed, as the new one may point into it.
        char* copy = static_cast<char*>(std::malloc(std::strlen(text) + 1));
        std::strcpy(copy, text);
        free_text(label);
        label->text = copy;
        label->static_txt = 0;
    }
    text_changed(obj);
}

void lv_label_set_text_fmt(lv_obj_t* obj, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    va_list again;
    // The first vsnprintf, which only measures, uses up args, so the second needs its own copy.
    // "%d%%" with 45 measures 3 and gets 4 bytes.
    va_copy(again, args);
    int length = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    char* text = static_cast<char*>(std::malloc(static_cast<size_t>(length < 0 ? 0 : length) + 1));
    std::vsnprintf(text, static_cast<size_t>(length < 0 ? 0 : length) + 1, fmt, again);
    va_end(again);
    lv_label_t* label = as_label(obj);
    if (holds_own_copy_of(label, text)) {
        std::free(text);
        return;
    }
    // Freed only after formatting, so the arguments may include the label's current text.
    free_text(label);
    label->text = text;
    label->static_txt = 0;
    text_changed(obj);
}

// The text is not copied and must stay valid while the label uses it. There is no test for an
// equal text, so calling this again after changing the buffer lays the label out anew.
void lv_label_set_text_static(lv_obj_t* obj, const char* text)
{
    lv_label_t* label = as_label(obj);
    if (text != nullptr) {
        free_text(label);
        label->text = const_cast<char*>(text);
        label->static_txt = 1;
    }
    text_changed(obj);
}

// The label's live buffer, not a copy; setting another text can free it.
char* lv_label_get_text(const lv_obj_t* obj)
{
    return as_label(obj)->text;
}

void lv_label_set_long_mode(lv_obj_t* obj, lv_label_long_mode_t long_mode)
{
    as_label(obj)->long_mode = long_mode;
    text_changed(obj);
}

lv_label_long_mode_t lv_label_get_long_mode(const lv_obj_t* obj)
{
    return as_label(obj)->long_mode;
}

void lv_label_set_recolor(lv_obj_t* obj, bool en)
{
    as_label(obj)->recolor = en ? 1 : 0;
    text_changed(obj);
}

bool lv_label_get_recolor(const lv_obj_t* obj)
{
    return as_label(obj)->recolor != 0;
}

// Does not mark existing labels for layout; they use the new function when their size is next
// asked for.
void lv_label_set_measure_cb(lv_label_measure_cb_t measure_cb)
{
    measure = measure_cb;
}
