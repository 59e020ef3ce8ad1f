// The numeric keypad (temperatures). Its text always holds at least "0" and
// only digits (or the sign of a negative opening value), so the number it
// hands back on confirm is always one the opener can bound and apply.
#include "screens/popups/ui_keypad.h"

#include "screens/popups/ui_entry_screen.h"
#include "screens/ui_services.h"

#include <cstdlib>
#include <cstring>

lv_obj_t* ui_keypad_screen = nullptr;
// Read when the screen starts to load, so a change made while the keypad is up doesn't reach the
// text.
int ui_keypad_value = 0;
int ui_keypad_field = 0;
int ui_keypad_result = 0;
// Written only on confirm. The back button leaves it and the number alone, so a cancelled entry
// hands nothing over.
int ui_keypad_result_field = 0;

namespace {

constexpr int KEYS = 12;
// "10" and "11" aren't numbers but the codes of the confirm and delete keys. Every digit key has a
// single character, so the two can't be mistaken for typed digits.
constexpr const char* KEY_TEXTS[KEYS] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "0", "11"};
constexpr const char* CONFIRM_IMG = "S:/app/resources/images/69.png";
constexpr const char* CONFIRM_PRESSED_IMG = "S:/app/resources/images/210.png";
constexpr const char* DELETE_IMG = "S:/app/resources/images/68.png";
constexpr const char* DELETE_PRESSED_IMG = "S:/app/resources/images/211.png";
constexpr uint32_t BLACK = 0xFF000000;
constexpr uint32_t BLUE = 0xFF438DFF;
constexpr uint32_t GREEN = 0xFF1ED690;

lv_obj_t* keys[KEYS];

// The key's colour in every state: the theme's pressed look would hide
// the colour set while a finger is on it.
void set_key_colour(lv_obj_t* key, uint32_t colour)
{
    lv_obj_set_style_bg_color(key, lv_color_hex(colour), 0);
    lv_obj_set_style_bg_color(key, lv_color_hex(colour), LV_STATE_PRESSED);
}
// Null until ui_keypad_create has run; the key and load handlers use it without a check.
lv_obj_t* area = nullptr;

// The confirm and delete keys hold their picture as the second child.
void set_key_image(lv_obj_t* key, const char* src)
{
    // Child 0 is the label, and digit keys have nothing else, so for them this does nothing.
    if (lv_obj_get_child_cnt(key) > 1)
        lv_img_set_src(lv_obj_get_child(key, 1), src);
}

// Handles one tap by the key's text. A digit replaces a lone "0" and is otherwise appended: "0"
// then 7 gives "7", and "20" then 0 gives "200". Beyond the text area's three characters a further
// digit is refused.
void on_click(const char* text)
{
    if (std::strcmp(text, "11") == 0) {
        lv_textarea_del_char(area);
        // Deleting the last digit puts "0" back, so "5" becomes "0" and not an empty text. From
        // "-5" the sign remains, and confirming a lone "-" reads as 0.
        if (lv_textarea_get_text(area)[0] == '\0')
            lv_textarea_add_text(area, "0");
    } else if (std::strcmp(text, "10") == 0) {
        // The number, its field and then the screen change: by the time the opener's screen loads,
        // the pair is complete.
        ui_keypad_result = static_cast<int>(std::strtol(lv_textarea_get_text(area), nullptr, 10));
        ui_keypad_result_field = ui_keypad_field;
        if (ui_entry_return_screen != nullptr)
            lv_disp_load_scr(ui_entry_return_screen);
    } else {
        const bool zero_shown = std::strcmp(lv_textarea_get_text(area), "0") == 0;
        // A second zero would only make "00", so the tap is dropped.
        if (std::strcmp(text, "0") == 0 && zero_shown)
            return;
        if (zero_shown)
            lv_textarea_set_text(area, "");
        lv_textarea_add_text(area, text);
    }
}

} // namespace

lv_obj_t* ui_keypad_create()
{
    lv_obj_t* root = ui_screen_root_create();
    lv_obj_set_pos(root, 0, 0);
    // Each load rewrites the text from ui_keypad_value, so digits from an earlier, cancelled entry
    // don't come back.
    lv_obj_add_event_cb(root, ui_keypad_on_load, LV_EVENT_SCREEN_LOAD_START, nullptr);
    ui_keypad_screen = root;

    lv_obj_t* panel = lv_obj_create(root);
    lv_obj_set_pos(panel, -1, 158);
    lv_obj_set_size(panel, 274, 480);
    lv_obj_set_style_pad_all(panel, 0, 0);
    lv_obj_set_style_border_width(panel, 1, 0);
    lv_obj_set_style_radius(panel, 0, 0);
    lv_obj_set_style_border_color(panel, lv_color_hex(0xFF808080), 0);
    lv_obj_set_style_bg_color(panel, lv_color_hex(BLACK), 0);
    lv_obj_set_style_bg_opa(panel, LV_OPA_COVER, 0);
    lv_obj_clear_flag(panel, LV_OBJ_FLAG_SCROLLABLE);

    ui_entry_back_button(root, 100, 56);

    // The limit of three counts a minus sign too, so "-10" just fits.
    area = ui_entry_textarea(panel, 3);
    lv_obj_set_pos(area, 6, 20);
    // The unit is a label lying on the text area, not part of its text, so the conversion on
    // confirm never meets it.
    lv_obj_t* unit = lv_label_create(area);
    lv_label_set_text(unit, "°C");
    lv_obj_set_style_text_color(unit, lv_color_hex(0xFFCCCCCC), 0);
    if (const lv_font_t* font = ui_font(18))
        lv_obj_set_style_text_font(unit, font, 0);
    lv_obj_align(unit, LV_ALIGN_RIGHT_MID, -10, 0);

    for (int i = 0; i < KEYS; ++i) {
        lv_obj_t* key = lv_btn_create(panel);
        lv_obj_set_size(key, 82, 50);
        // Three columns 89 apart and rows 57 apart: key 10, the "0", is column 1 of row 3, so it
        // sits at x 95, y 261.
        lv_obj_set_pos(key, (i % 3) * 89 + 6, (i / 3) * 57 + 90);
        lv_obj_set_style_border_width(key, 1, 0);
        lv_obj_set_style_border_color(key, lv_color_hex(0xFF808080), 0);
        lv_obj_set_style_shadow_opa(key, 0, 0);
        set_key_colour(key, BLACK);
        lv_obj_set_style_bg_opa(key, LV_OPA_COVER, 0);
        lv_obj_set_style_radius(key, 6, 0);
        // The cast only fits the user data type; the handler reads the text back as const.
        lv_obj_add_event_cb(key, ui_keypad_key_handler, LV_EVENT_ALL, const_cast<char*>(KEY_TEXTS[i]));
        lv_obj_t* label = lv_label_create(key);
        lv_label_set_text(label, KEY_TEXTS[i]);
        lv_obj_set_style_text_color(label, lv_color_hex(0xFFFFFFFF), 0);
        if (const lv_font_t* font = ui_font(24))
            lv_obj_set_style_text_font(label, font, 0);
        lv_obj_center(label);
        const bool confirm = std::strcmp(KEY_TEXTS[i], "10") == 0;
        const bool del = std::strcmp(KEY_TEXTS[i], "11") == 0;
        if (confirm || del) {
            // The label is hidden but kept, so that the picture made after it is child 1, where
            // set_key_image looks.
            lv_obj_add_flag(label, LV_OBJ_FLAG_HIDDEN);
            lv_obj_t* img = lv_img_create(key);
            lv_img_set_src(img, confirm ? CONFIRM_IMG : DELETE_IMG);
            lv_obj_center(img);
        }
        keys[i] = key;
    }
    return root;
}

void ui_keypad_on_load(lv_event_t* /*event*/)
{
    char text[16];
    // The longest int takes 11 characters with its sign, so 16 bytes hold any value.
    std::snprintf(text, sizeof text, "%d", ui_keypad_value);
    lv_textarea_set_text(area, text);
}

void ui_keypad_key_handler(lv_event_t* event)
{
    const char* text = static_cast<const char*>(lv_event_get_user_data(event));
    lv_obj_t* key = lv_event_get_current_target(event);
    const bool confirm = std::strcmp(text, "10") == 0;
    const bool del = std::strcmp(text, "11") == 0;
    switch (lv_event_get_code(event)) {
    case LV_EVENT_CLICKED:
        ui_key_beep(event);
        on_click(text);
        break;
    case LV_EVENT_PRESSED:
        // Confirm turns green; the digits and delete turn blue.
        set_key_colour(key, confirm ? GREEN : BLUE);
        if (confirm)
            set_key_image(key, CONFIRM_PRESSED_IMG);
        else if (del)
            set_key_image(key, DELETE_PRESSED_IMG);
        break;
    case LV_EVENT_RELEASED:
        if (confirm)
            set_key_image(key, CONFIRM_IMG);
        else if (del)
            set_key_image(key, DELETE_IMG);
        set_key_colour(key, BLACK);
        break;
    default:
        break;
    }
}

lv_obj_t* ui_keypad_key(int index)
{
    // Null for an index outside 0 to 11.
    return index >= 0 && index < KEYS ? keys[index] : nullptr;
}

lv_obj_t* ui_keypad_textarea()
{
    return area;
}

void ui_keypad_open(int field, int value, lv_obj_t* return_screen)
{
    if (ui_keypad_screen == nullptr)
        return;
    // Everything is stored before the load, because the load itself triggers ui_keypad_on_load,
    // which reads the value. A call refused above leaves the other screen's return target
    // untouched.
    ui_entry_return_screen = return_screen;
    ui_keypad_field = field;
    ui_keypad_value = value;
    lv_disp_load_scr(ui_keypad_screen);
}
