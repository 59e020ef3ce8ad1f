/*
 * Builds a dialog from ordinary child objects and keeps pointers to its parts for the getters.
 * Creation works from top to bottom: a header row for the title and close button, then the text,
 * then the buttons. Without a parent the box is put on a full-size backdrop on the top layer.
 * Closing looks at the parent's class to decide whether the backdrop goes, taking the box with it,
 * or the box alone.
 */
#include "ui/lvgl/widgets/lv_msgbox.h"

#include "ui/lvgl/lv_disp.h"
#include "ui/lvgl/lv_obj_style.h"
#include "ui/lvgl/widgets/lv_btn.h"
#include "ui/lvgl/widgets/lv_label.h"

#include <initializer_list>

namespace {

lv_msgbox_t* as_mbox(const lv_obj_t* obj)
{
    return reinterpret_cast<lv_msgbox_t*>(const_cast<lv_obj_t*>(obj));
}

void mbox_constructor(const lv_obj_class_t*, lv_obj_t* obj)
{
    // The bare box: a panel with the default look; the parts come with
    // lv_msgbox_create.
    lv_obj_set_style_bg_opa(obj, LV_OPA_COVER, LV_PART_MAIN);
    lv_obj_set_style_bg_color(obj, lv_color_white(), LV_PART_MAIN);
    lv_obj_set_style_radius(obj, 10, LV_PART_MAIN);
    lv_obj_set_style_pad_all(obj, 12, LV_PART_MAIN);
    lv_obj_clear_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
}

void mbox_event(const lv_obj_class_t* class_p, lv_event_t* e)
{
    if (lv_obj_event_base(class_p, e) != LV_RES_OK)
        return;
    // Forget parts deleted on their own.
    if (e->code == LV_EVENT_CHILD_DELETED) {
        lv_msgbox_t* mbox = as_mbox(e->current_target);
        // Each stored part is tested for being alive, whichever child the event was about. The
        // text label is a child of the content and not of the box, so its pointer is dropped
        // together with the content below.
        for (lv_obj_t** part : {&mbox->title, &mbox->close_btn, &mbox->content, &mbox->btns})
            if (*part != nullptr && !lv_obj_is_valid(*part))
                *part = nullptr;
        if (mbox->content == nullptr)
            mbox->text = nullptr;
    }
}

void backdrop_constructor(const lv_obj_class_t*, lv_obj_t* obj)
{
    lv_obj_set_size(obj, LV_PCT(100), LV_PCT(100));
    lv_obj_set_style_bg_opa(obj, LV_OPA_50, LV_PART_MAIN);
    lv_obj_set_style_bg_color(obj, lv_color_hex(0x404040), LV_PART_MAIN);
    // Being clickable and covering its whole parent, the backdrop takes the presses that would
    // otherwise reach the screen beneath; this is what makes the box modal.
    lv_obj_add_flag(obj, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_clear_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
}

void close_clicked(lv_event_t* e)
{
    // The box arrives as user data, because the event itself belongs to the close button.
    lv_obj_t* mbox = static_cast<lv_obj_t*>(lv_event_get_user_data(e));
    lv_msgbox_close(mbox);
}

} // namespace

const lv_obj_class_t lv_msgbox_class = {
    &lv_obj_class, mbox_constructor, nullptr, nullptr, mbox_event, 260, LV_SIZE_CONTENT,
    LV_OBJ_CLASS_EDITABLE_INHERIT, LV_OBJ_CLASS_GROUP_DEF_INHERIT, sizeof(lv_msgbox_t), "msgbox",
};

const lv_obj_class_t lv_msgbox_backdrop_class = {
    &lv_obj_class, backdrop_constructor, nullptr, nullptr, nullptr, LV_PCT(100), LV_PCT(100),
    LV_OBJ_CLASS_EDITABLE_INHERIT, LV_OBJ_CLASS_GROUP_DEF_INHERIT, sizeof(lv_obj_t), "msgbox_backdrop",
};

lv_obj_t* lv_msgbox_create(lv_obj_t* parent, const char* title, const char* txt, const char* btn_txts[],
                           bool add_close_btn)
{
    if (parent == nullptr) {
        parent = lv_obj_class_create_obj(&lv_msgbox_backdrop_class, lv_layer_top());
        lv_obj_class_init_obj(parent);
    }
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_msgbox_class, parent);
    lv_obj_class_init_obj(obj);
    lv_msgbox_t* mbox = as_mbox(obj);
    // Only a box on a backdrop is centred; under any other parent its position is left to the
    // caller.
    if (parent->class_p == &lv_msgbox_backdrop_class)
        lv_obj_center(obj);
    lv_coord_t y = 0;
    if (title != nullptr && title[0] != 0) {
        mbox->title = lv_label_create(obj);
        lv_label_set_text(mbox->title, title);
        lv_obj_set_pos(mbox->title, 0, 0);
        // The title reserves a row of 30 pixels. A close button shares that row, so it adds 30
        // only when there is no title; with both, the content still starts at 30, and with neither
        // at 0.
        y = static_cast<lv_coord_t>(y + 30);
    }
    if (add_close_btn) {
        mbox->close_btn = lv_btn_create(obj);
        lv_obj_align(mbox->close_btn, LV_ALIGN_TOP_RIGHT, 0, 0);
        lv_obj_t* x = lv_label_create(mbox->close_btn);
        lv_label_set_text(x, "X");
        lv_obj_add_event_cb(mbox->close_btn, close_clicked, LV_EVENT_CLICKED, obj);
        if (y == 0)
            y = 30;
    }
    mbox->content = lv_obj_create(obj);
    lv_obj_remove_style_all(mbox->content);
    lv_obj_set_size(mbox->content, LV_PCT(100), LV_SIZE_CONTENT);
    lv_obj_set_pos(mbox->content, 0, y);
    mbox->text = lv_label_create(mbox->content);
    // A null text would tell the label to keep what it has, so it is turned into an empty one. The
    // label exists either way and can be filled later through lv_msgbox_get_text.
    lv_label_set_text(mbox->text, txt == nullptr ? "" : txt);
    lv_obj_set_width(mbox->text, LV_PCT(100));
    if (btn_txts != nullptr && btn_txts[0] != nullptr && btn_txts[0][0] != 0) {
        mbox->btns = lv_obj_create(obj);
        lv_obj_remove_style_all(mbox->btns);
        lv_obj_set_size(mbox->btns, LV_PCT(100), LV_SIZE_CONTENT);
        // The row hangs 10 pixels below the content, whose height follows the text, so the text
        // has to be set before this.
        lv_obj_align_to(mbox->btns, mbox->content, LV_ALIGN_OUT_BOTTOM_LEFT, 0, 10);
        lv_coord_t x = 0;
        // The list ends at a null pointer or an empty text, whichever comes first.
        for (int i = 0; btn_txts[i] != nullptr && btn_txts[i][0] != 0; ++i) {
            lv_obj_t* btn = lv_btn_create(mbox->btns);
            lv_obj_set_pos(btn, x, 0);
            // Clicks bubble up to the row, so one handler on the object from lv_msgbox_get_btns
            // can serve all the buttons.
            lv_obj_add_flag(btn, LV_OBJ_FLAG_EVENT_BUBBLE);
            lv_obj_t* label = lv_label_create(btn);
            lv_label_set_text(label, btn_txts[i]);
            // The label is filled before the width is read, so the width can take it into account.
            // Buttons 60 and 70 wide stand at 0 and 68, and the next would start at 146.
            x = static_cast<lv_coord_t>(x + lv_obj_get_width(btn) + 8);
        }
    }
    return obj;
}

lv_obj_t* lv_msgbox_get_title(lv_obj_t* mbox) { return as_mbox(mbox)->title; }
lv_obj_t* lv_msgbox_get_close_btn(lv_obj_t* mbox) { return as_mbox(mbox)->close_btn; }
lv_obj_t* lv_msgbox_get_text(lv_obj_t* mbox) { return as_mbox(mbox)->text; }
lv_obj_t* lv_msgbox_get_content(lv_obj_t* mbox) { return as_mbox(mbox)->content; }
lv_obj_t* lv_msgbox_get_btns(lv_obj_t* mbox) { return as_mbox(mbox)->btns; }

void lv_msgbox_close(lv_obj_t* mbox)
{
    lv_obj_t* parent = lv_obj_get_parent(mbox);
    if (parent != nullptr && parent->class_p == &lv_msgbox_backdrop_class)
        lv_obj_del(parent);
    else
        lv_obj_del(mbox);
}

// Picks the object to delete as lv_msgbox_close does, but defers the deletion, so the box still
// exists when this returns and the calling event handler can finish with it.
void lv_msgbox_close_async(lv_obj_t* mbox)
{
    lv_obj_t* parent = lv_obj_get_parent(mbox);
    if (parent != nullptr && parent->class_p == &lv_msgbox_backdrop_class)
        lv_obj_del_async(parent);
    else
        lv_obj_del_async(mbox);
}
