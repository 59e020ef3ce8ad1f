/*
 * Builds the language screen and switches the interface language when one of its two rows is
 * tapped. A row's index is also its ui_language value, so the order of the rows must match the
 * language numbers. A tap stores the index and then announces the change, which comes back through
 * on_language() to renew the title. The widgets are kept in file-level variables, so the code
 * serves one instance of the page.
 */
#include "screens/settings/ui_language_page.h"

#include "screens/ui_services.h"
#include "screens/ui_texts.h"

namespace {

constexpr const char* BACK_ICON = "S:/app/resources/images/setting_back_icon.png";
constexpr const char* SELECT_MARK = "S:/app/resources/images/language_select.png";
constexpr int TEXT_LANGUAGE = 0;

struct Row {
    lv_obj_t* button;
    lv_obj_t* mark;
};
Row rows[2];
lv_obj_t* title = nullptr;

lv_obj_t* black_box(lv_obj_t* parent, lv_coord_t w, lv_coord_t h)
{
    lv_obj_t* box = lv_obj_create(parent);
    lv_obj_set_size(box, w, h);
    lv_obj_set_style_pad_all(box, 0, 0);
    lv_obj_set_style_border_width(box, 0, 0);
    lv_obj_set_style_radius(box, 0, 0);
    // lv_color_hex uses the low 24 bits only; the leading FF has no effect.
    lv_obj_set_style_bg_color(box, lv_color_hex(0xFF000000), 0);
    lv_obj_clear_flag(box, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_add_flag(box, LV_OBJ_FLAG_FLOATING);
    return box;
}

lv_obj_t* white_label(lv_obj_t* parent, const char* text)
{
    lv_obj_t* label = lv_label_create(parent);
    // Without a font of this size the label keeps the one it inherits.
    if (const lv_font_t* font = ui_font(16))
        lv_obj_set_style_text_font(label, font, 0);
    lv_obj_set_style_text_color(label, lv_color_hex(0xFFFFFFFF), 0);
    lv_label_set_text(label, text);
    lv_obj_center(label);
    return label;
}

lv_obj_t* clear_button(lv_obj_t* parent, lv_coord_t w, lv_coord_t h)
{
    lv_obj_t* button = lv_btn_create(parent);
    lv_obj_set_size(button, w, h);
    lv_obj_set_pos(button, 0, 0);
    // Transparent but still clickable: the button only catches taps, and what the user sees are
    // the label and pictures placed with it.
    lv_obj_set_style_opa(button, LV_OPA_TRANSP, 0);
    return button;
}

void on_language(int /*unused*/)
{
    lv_label_set_text(title, ui_text(TEXT_LANGUAGE));
}

void on_load(lv_event_t* event)
{
    if (lv_event_get_code(event) != LV_EVENT_SCREEN_LOAD_START)
        return;
    // Done on each load because the language may have changed since the page was built. A value
    // other than 0 or 1 leaves both marks hidden.
    for (int i = 0; i < 2; ++i) {
        if (i == ui_language)
            lv_obj_clear_flag(rows[i].mark, LV_OBJ_FLAG_HIDDEN);
        else
            lv_obj_add_flag(rows[i].mark, LV_OBJ_FLAG_HIDDEN);
    }
}

void on_select(lv_event_t* event)
{
    if (lv_event_get_code(event) != LV_EVENT_CLICKED)
        return;
    ui_key_beep(event);
    lv_obj_t* clicked = lv_event_get_target(event);
    for (int i = 0; i < 2; ++i) {
        if (clicked == rows[i].button) {
            lv_obj_clear_flag(rows[i].mark, LV_OBJ_FLAG_HIDDEN);
            // Stored before ui_language_change() is called below, so listeners that fetch their
            // texts find the new language.
            ui_language = i;
        } else {
            lv_obj_add_flag(rows[i].mark, LV_OBJ_FLAG_HIDDEN);
        }
    }
    ui_language_change(0);
}

void on_back(lv_event_t* event)
{
    if (lv_event_get_code(event) != LV_EVENT_CLICKED)
        return;
    ui_key_beep(event);
    // Loading another screen this way does not delete this one, so the stored widget pointers stay
    // valid for the next visit.
    lv_disp_load_scr(ui_main_screen_obj());
}

} // namespace

lv_obj_t* ui_language_page_create()
{
    // A screen covers the display from its top-left corner whatever size it
    // is given: the page's own 272 x 412 box is what stands centred on it.
    lv_obj_t* root = ui_screen_root_create(272, 412);
    lv_obj_add_event_cb(root, on_load, LV_EVENT_SCREEN_LOAD_START, nullptr);
    lv_obj_t* page = black_box(root, 272, 412);
    lv_obj_clear_flag(page, LV_OBJ_FLAG_FLOATING);
    lv_obj_align(page, LV_ALIGN_CENTER, 0, 0);

    lv_obj_t* header = black_box(page, 272, 50);
    lv_obj_align(header, LV_ALIGN_TOP_LEFT, 0, 34);
    lv_obj_t* back = clear_button(header, 100, 50);
    lv_obj_add_event_cb(back, on_back, LV_EVENT_CLICKED, nullptr);
    lv_obj_t* icon = lv_img_create(header);
    lv_img_set_src(icon, BACK_ICON);
    lv_obj_set_size(icon, 50, 50);
    lv_obj_set_pos(icon, 0, 0);
    title = white_label(header, ui_text(TEXT_LANGUAGE));

    // The row texts name each language in itself and never change.
    const char* names[2] = {"简体中文", "English"};
    // Offsets from the top of the page: the first row covers 180 to 240 and the second starts at
    // 257, leaving a gap of 17.
    const lv_coord_t ys[2] = {180, 257};
    for (int i = 0; i < 2; ++i) {
        lv_obj_t* row = black_box(page, 272, 60);
        lv_obj_align(row, LV_ALIGN_TOP_MID, 0, ys[i]);
        white_label(row, names[i]);
        rows[i].button = clear_button(row, 272, 60);
        lv_obj_add_event_cb(rows[i].button, on_select, LV_EVENT_CLICKED, nullptr);
        // Lies over the whole button, but LVGL images are not clickable by default, so taps still
        // reach the button beneath.
        rows[i].mark = lv_img_create(row);
        lv_img_set_src(rows[i].mark, SELECT_MARK);
        lv_obj_set_size(rows[i].mark, 272, 60);
        lv_obj_set_pos(rows[i].mark, 0, 0);
        lv_obj_add_flag(rows[i].mark, LV_OBJ_FLAG_HIDDEN);
    }
    // Registered after the title exists, since on_language() writes to it without a null test.
    ui_language_listen(on_language);
    return root;
}
