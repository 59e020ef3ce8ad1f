// The text keyboard (Wi-Fi passwords). Keys carry a group of characters or
// a command; a group shows as candidate buttons, and a candidate stays up
// after a press so that letters of one group can be typed again.
#include "screens/popups/ui_keyboard.h"

#include "screens/popups/ui_entry_screen.h"
#include "screens/ui_services.h"

#include <cstdio>
#include <cstring>

lv_obj_t* ui_keyboard_screen = nullptr;
lv_obj_t* ui_keyboard_textarea = nullptr;
// Only "ok" writes this, and nothing here sets it back to 0. Whoever reads it has to clear it to
// tell a new confirmation from an old one.
int ui_keyboard_confirmed = 0;
// Used unchecked as the row of both the text and the picture tables, so it must stay within 0 to
// 3.
int ui_keyboard_mode = 0;

// Rows are modes and columns are keys, row by row from the top left. The handler tells commands by
// their name and groups by their length, so a group must have three or four characters and must
// not spell a command. The strings are static, which lets the keys hold plain pointers to them as
// user data.
const char* const ui_keyboard_maps[4][UI_KEYBOARD_KEYS] = {
    {"englishkb", "capslock", "abc", "def", "numkb", "ghi", "jkl", "mno", "speckb", "pqrs", "tuv", "wxyz", "return",
     "backspace", " ", "ok"},
    {"englishkb", "capslock", "ABC", "DEF", "numkb", "GHI", "JKL", "MNO", "speckb", "PQRS", "TUV", "WXYZ", "return",
     "backspace", " ", "ok"},
    {"englishkb", "1", "2", "3", "numkb", "4", "5", "6", "speckb", "7", "8", "9", "return", "backspace", "0", "ok"},
    {"englishkb", "`!@", "#$%", "^&*", "numkb", "+-=", "_,.~", "()[]", "speckb", "{}/\\", "><;'", ":\"|?", "return",
     "backspace", " ", "ok"},
};

namespace {

// The pictures of each key, released and pressed, by mode.
constexpr int KEY_IMAGES[4][2][UI_KEYBOARD_KEYS] = {
    {{156, 106, 107, 108, 151, 109, 110, 111, 152, 112, 113, 114, 115, 116, 117, 118},
     {153, 121, 122, 123, 154, 124, 125, 126, 155, 127, 128, 129, 130, 131, 132, 133}},
    {{156, 105, 134, 135, 151, 136, 137, 138, 152, 139, 140, 141, 115, 116, 117, 118},
     {153, 120, 142, 143, 154, 144, 145, 146, 155, 147, 148, 149, 130, 131, 132, 133}},
    {{150, 159, 160, 161, 157, 162, 163, 164, 152, 165, 166, 167, 115, 116, 168, 118},
     {153, 169, 170, 171, 154, 172, 173, 174, 155, 175, 176, 177, 130, 131, 178, 133}},
    {{150, 179, 180, 181, 151, 182, 183, 184, 158, 185, 186, 187, 115, 116, 117, 118},
     {153, 188, 189, 190, 154, 191, 192, 193, 155, 194, 195, 196, 130, 131, 132, 133}},
};

constexpr uint32_t BLUE = 0xFF438DFF;
constexpr uint32_t WHITE = 0xFFFFFFFF;

lv_obj_t* keys[UI_KEYBOARD_KEYS];
// The button and the label at one index belong together, and that index is what the candidate's
// handler receives.
lv_obj_t* candidates[UI_KEYBOARD_CANDIDATES];
lv_obj_t* candidate_labels[UI_KEYBOARD_CANDIDATES];

void image_path(char* out, size_t size, int number)
{
    // The key pictures are numbered files of the images folder.
    static const char* const FOLDER = "S:/app/resources/images/";
    // For example, key 1 in mode 0 has released picture 106, which gives
    // "S:/app/resources/images/106.png": 31 characters and the terminator.
    std::snprintf(out, size, "%s%d.png", FOLDER, number);
}

// Shows one button for each character of the group and hides the rest. "abc" puts three buttons at
// x 34, 114 and 194 and hides the fourth; "pqrs" puts four at 1, 71, 141 and 211. THREE has no
// fourth entry, but it is read only while i is below n, which is then 3.
void show_candidates(const char* group)
{
    const size_t n = std::strlen(group);
    static const lv_coord_t THREE[3] = {34, 114, 194};
    static const lv_coord_t FOUR[4] = {1, 71, 141, 211};
    for (size_t i = 0; i < UI_KEYBOARD_CANDIDATES; ++i) {
        if (i < n) {
            // The label copies its text, so this short-lived buffer is enough.
            char one[2] = {group[i], '\0'};
            lv_label_set_text(candidate_labels[i], one);
            lv_obj_set_pos(candidates[i], n == 3 ? THREE[i] : FOUR[i], 60);
            lv_obj_clear_flag(candidates[i], LV_OBJ_FLAG_HIDDEN);
        } else {
            lv_obj_add_flag(candidates[i], LV_OBJ_FLAG_HIDDEN);
        }
    }
}

// Empties the labels as well as hiding the buttons, unlike ui_keyboard_hide_keys, which leaves the
// old texts in place.
void clear_candidates()
{
    for (int i = 0; i < UI_KEYBOARD_CANDIDATES; ++i) {
        lv_label_set_text(candidate_labels[i], "");
        lv_obj_add_flag(candidates[i], LV_OBJ_FLAG_HIDDEN);
    }
}

// Another mode's keys: the candidates of a group of the mode left would
// type its characters on a keyboard that no longer shows them.
void set_mode(int mode)
{
    // The mode goes first, since ui_keyboard_build_keys reads it to choose texts and pictures.
    ui_keyboard_mode = mode;
    ui_keyboard_build_keys();
    clear_candidates();
}

} // namespace

// Makes the keys bare and the candidates hidden, then lets ui_keyboard_build_keys fill in the
// texts and pictures of the current mode. That call has to come last, because it walks the keys
// array filled here.
lv_obj_t* ui_keyboard_create()
{
    lv_obj_t* root = ui_screen_root_create();
    lv_obj_set_pos(root, 0, 0);
    // Runs as the load starts, so candidates left from the last visit are gone before the screen
    // shows.
    lv_obj_add_event_cb(root, ui_keyboard_hide_keys, LV_EVENT_SCREEN_LOAD_START, nullptr);
    ui_keyboard_screen = root;

    lv_obj_t* panel = lv_obj_create(root);
    lv_obj_set_pos(panel, 0, 164);
    lv_obj_set_size(panel, 272, 480);
    lv_obj_set_style_pad_all(panel, 0, 0);
    lv_obj_set_style_border_width(panel, 0, 0);
    lv_obj_set_style_radius(panel, 0, 0);
    lv_obj_set_style_bg_color(panel, lv_color_hex(0xFF000000), 0);
    lv_obj_set_style_bg_opa(panel, LV_OPA_COVER, 0);
    lv_obj_clear_flag(panel, LV_OBJ_FLAG_SCROLLABLE);

    ui_entry_back_button(root, 100, 62);

    ui_keyboard_textarea = ui_entry_textarea(panel, 64);
    lv_obj_set_pos(ui_keyboard_textarea, 6, 11);

    for (int i = 0; i < UI_KEYBOARD_KEYS; ++i) {
        lv_obj_t* key = lv_imgbtn_create(panel);
        lv_obj_set_size(key, 60, 36);
        // Four columns 67 apart and rows 46 apart: key 13, backspace, is column 1 of row 3, so it
        // sits at x 73, y 268. No handler is added here, as its user data depends on the mode.
        lv_obj_set_pos(key, (i % 4) * 67 + 6, (i / 4) * 46 + 130);
        lv_obj_set_style_border_width(key, 1, 0);
        lv_obj_set_style_border_color(key, lv_color_hex(0xFF808080), 0);
        lv_obj_set_style_shadow_opa(key, 0, 0);
        lv_obj_set_style_bg_opa(key, 0, 0);
        lv_obj_clear_flag(key, LV_OBJ_FLAG_SCROLLABLE);
        keys[i] = key;
    }
    for (int i = 0; i < UI_KEYBOARD_CANDIDATES; ++i) {
        lv_obj_t* candidate = lv_imgbtn_create(panel);
        lv_obj_set_size(candidate, 60, 60);
        lv_obj_set_pos(candidate, 1 + 70 * i, 60);
        lv_obj_set_style_border_width(candidate, 0, 0);
        lv_obj_set_style_shadow_opa(candidate, 0, 0);
        lv_obj_set_style_bg_opa(candidate, 0, 0);
        lv_obj_add_flag(candidate, LV_OBJ_FLAG_HIDDEN);
        lv_obj_clear_flag(candidate, LV_OBJ_FLAG_SCROLLABLE);
        // The index itself travels in the user data pointer, so nothing has to be stored for it.
        // It doesn't depend on the mode, so this handler is added once and stays.
        lv_obj_add_event_cb(candidate, ui_keyboard_key_handler, LV_EVENT_ALL,
                            reinterpret_cast<void*>(static_cast<intptr_t>(i)));
        lv_obj_t* label = lv_label_create(candidate);
        if (const lv_font_t* font = ui_font(20))
            lv_obj_set_style_text_font(label, font, 0);
        lv_obj_set_style_text_color(label, lv_color_hex(WHITE), 0);
        lv_label_set_text(label, " ");
        lv_obj_center(label);
        candidates[i] = candidate;
        candidate_labels[i] = label;
    }
    ui_keyboard_build_keys();
    return root;
}

void ui_keyboard_build_keys()
{
    char released[48];
    char pressed[48];
    for (int i = 0; i < UI_KEYBOARD_KEYS; ++i) {
        // Adding a callback doesn't replace an earlier one. Without this removal every mode change
        // would leave one more handler on the key, and a single tap would act several times, with
        // texts of old modes too. On the first build there is nothing to remove.
        lv_obj_remove_event_cb(keys[i], ui_keyboard_special_handler);
        lv_obj_add_event_cb(keys[i], ui_keyboard_special_handler, LV_EVENT_ALL,
                            const_cast<char*>(ui_keyboard_maps[ui_keyboard_mode][i]));
        image_path(released, sizeof released, KEY_IMAGES[ui_keyboard_mode][0][i]);
        image_path(pressed, sizeof pressed, KEY_IMAGES[ui_keyboard_mode][1][i]);
        lv_imgbtn_set_src(keys[i], LV_IMGBTN_STATE_RELEASED, nullptr, released, nullptr);
        lv_imgbtn_set_src(keys[i], LV_IMGBTN_STATE_PRESSED, nullptr, pressed, nullptr);
    }
}

void ui_keyboard_hide_keys(lv_event_t* /*event*/)
{
    // Hidden objects get no touches, so the old label texts left behind can't be typed.
    for (lv_obj_t* candidate : candidates)
        lv_obj_add_flag(candidate, LV_OBJ_FLAG_HIDDEN);
}

// Names are compared first and lengths last, so the space key is handled before the test for
// single characters. A mode key rebuilds the handlers while this one runs; the text stays valid
// because it points into the static table.
void ui_keyboard_special_handler(lv_event_t* event)
{
    if (lv_event_get_code(event) != LV_EVENT_CLICKED)
        return;
    ui_key_beep(event);
    const char* text = static_cast<const char*>(lv_event_get_user_data(event));
    if (std::strcmp(text, "englishkb") == 0) {
        set_mode(0);
    } else if (std::strcmp(text, "numkb") == 0) {
        set_mode(2);
    } else if (std::strcmp(text, "speckb") == 0) {
        set_mode(3);
    } else if (std::strcmp(text, "capslock") == 0) {
        // Only the two letter modes have this key, so it toggles between 0 and 1.
        set_mode(ui_keyboard_mode == 0 ? 1 : 0);
    } else if (std::strcmp(text, "return") == 0) {
        // Despite its name this key adds no line break and doesn't leave the screen; it only puts
        // the candidates away.
        clear_candidates();
    } else if (std::strcmp(text, "backspace") == 0) {
        // Removes the character before the cursor and does nothing on an empty text. The
        // candidates stay up.
        lv_textarea_del_char(ui_keyboard_textarea);
    } else if (std::strcmp(text, " ") == 0) {
        lv_textarea_add_char(ui_keyboard_textarea, ' ');
    } else if (std::strcmp(text, "ok") == 0) {
        // Set before the load, so the return screen's load handlers already find it set. It is set
        // even when there is no screen to return to.
        ui_keyboard_confirmed = 1;
        if (ui_entry_return_screen != nullptr)
            lv_disp_load_scr(ui_entry_return_screen);
    } else if (std::strlen(text) == 1 && ui_keyboard_mode == 2) {
        clear_candidates();
        // The cast keeps a char from being sign-extended into the wide character code that the
        // text area takes.
        lv_textarea_add_char(ui_keyboard_textarea, static_cast<uint8_t>(text[0]));
    } else if (std::strlen(text) == 3 || std::strlen(text) == 4) {
        // A group key types nothing itself; the character comes from the candidate tapped next.
        show_candidates(text);
    }
}

void ui_keyboard_key_handler(lv_event_t* event)
{
    // Turns the pointer back into the index stored by ui_keyboard_create, 0 to 3.
    int index = static_cast<int>(reinterpret_cast<intptr_t>(lv_event_get_user_data(event)));
    lv_obj_t* label = candidate_labels[index];
    switch (lv_event_get_code(event)) {
    case LV_EVENT_PRESSED:
        lv_obj_set_style_text_color(label, lv_color_hex(BLUE), 0);
        break;
    case LV_EVENT_CLICKED:
        ui_key_beep(event);
        // The label is the only record of which character the button stands for, so what is typed
        // is exactly what is shown. The text area refuses it once the length limit is reached.
        lv_textarea_add_text(ui_keyboard_textarea, lv_label_get_text(label));
        break;
    case LV_EVENT_RELEASED:
        lv_obj_set_style_text_color(label, lv_color_hex(WHITE), 0);
        break;
    default:
        break;
    }
}

lv_obj_t* ui_keyboard_key(int index)
{
    return index >= 0 && index < UI_KEYBOARD_KEYS ? keys[index] : nullptr;
}

lv_obj_t* ui_keyboard_candidate(int index)
{
    // Null for an index out of range, and also before the screen has been built.
    return index >= 0 && index < UI_KEYBOARD_CANDIDATES ? candidates[index] : nullptr;
}
