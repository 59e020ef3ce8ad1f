// The text keyboard and the numeric keypad, pressed through the panel's
// path as a finger would, from the screen that opens them and back.
#include "screens/popups/ui_entry_screen.h"
#include "screens/popups/ui_keyboard.h"
#include "screens/popups/ui_keypad.h"

#include "tests/screens/ui_popup_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Both screens take their input and hand back their result through globals, so the helpers put
// those in place before the screen is loaded. The main screen is set as the one to return to,
// which is why the tests expect screens.shown() to be "main" after leaving.
struct UiEntryScreensTest : UiPopupFixture {
    // The opening value must be set before the load, because the text area is compared with it as
    // soon as this returns. Clearing ui_keypad_result_field makes a later nonzero field proof of a
    // confirm. ui_keypad_result is not touched here; a caller that compares it across several
    // openings clears it first.
    void open_keypad(int value, int field)
    {
        ui_entry_return_screen = ui_main_screen_obj();
        ui_keypad_value = value;
        ui_keypad_field = field;
        ui_keypad_result_field = 0;
        lv_disp_load_scr(ui_keypad_screen);
        screens.ui.advance(10);
    }
    // Starts from an empty text and an unconfirmed flag, so a confirm from an earlier opening
    // cannot be taken for a new one. The mode is left as it is: a test that needs a certain mode
    // sets ui_keyboard_mode and calls ui_keyboard_build_keys() first.
    void open_keyboard()
    {
        ui_entry_return_screen = ui_main_screen_obj();
        lv_textarea_set_text(ui_keyboard_textarea, "");
        ui_keyboard_confirmed = 0;
        lv_disp_load_scr(ui_keyboard_screen);
        screens.ui.advance(10);
    }
    void tap(lv_obj_t* obj) { screens.ui.tap(UiHarness::centre(obj)); }
    // The shown candidates' letters, in order.
    static std::string candidates()
    {
        std::string out;
        for (int i = 0; i < UI_KEYBOARD_CANDIDATES; ++i) {
            // A hidden candidate may still carry letters of an earlier group, so the flag decides
            // and not the label. With all of them hidden the result is "", which the tests read as
            // no group showing.
            lv_obj_t* c = ui_keyboard_candidate(i);
            if (!lv_obj_has_flag(c, LV_OBJ_FLAG_HIDDEN))
                out += lv_label_get_text(lv_obj_get_child(c, 0));
        }
        return out;
    }
};

// Keypad keys by what they say: digits, "ok" (confirm) and "del".
int keypad_index(const std::string& key)
{
    // The index follows the keypad's grid and not the digit: 1 to 9 are keys 0 to 8, then come
    // "ok" at 9, 0 at 10 and "del" at 11.
    if (key == "ok")
        return 9;
    if (key == "del")
        return 11;
    if (key == "0")
        return 10;
    // "7" gives key 6. Text that is no number would make std::stoi throw, so the named keys are
    // handled before this.
    return std::stoi(key) - 1;
}

struct KeypadStep {
    const char* key;
    const char* shown;
};

// One opening of the keypad: the steps run in order, then either "ok" or the back button ends it.
// The result is compared only when confirm is true.
struct KeypadCase {
    const char* name;
    int value;
    std::vector<KeypadStep> steps;
    bool confirm;
    int result;
};

TEST_F(UiEntryScreensTest, KeypadTypesAWholeNumberOfAtMostThreeDigits)
{
    // In the first row 210 shrinks to 21, to 2 and then to 0, as deleting the last digit leaves a
    // 0 and not an empty field; the 5 then replaces that 0. In the third row 12 takes a 3 to
    // become 123, and the 4 changes nothing.
    const KeypadCase cases[] = {
        {"210: deleted down to 0, then 5", 210, {{"del", "21"}, {"del", "2"}, {"del", "0"}, {"5", "5"}}, true, 5},
        {"0: a 0 keeps 0, a 7 replaces it", 0, {{"0", "0"}, {"7", "7"}}, true, 7},
        {"a fourth digit is refused", 12, {{"3", "123"}, {"4", "123"}}, true, 123},
        {"delete on 0 keeps 0", 5, {{"del", "0"}, {"del", "0"}}, true, 0},
        {"a negative opening value converts", -5, {}, true, -5},
        {"back returns without a result", 60, {{"9", "609"}}, false, 0},
    };
    for (const KeypadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the number confirmed by the row before, such as the 123 that would otherwise still
        // stand when the delete row starts.
        ui_keypad_result = 0;
        open_keypad(c.value, UI_KEYPAD_FIELD_PREHEAT_NOZZLE);
        EXPECT_STREQ(lv_textarea_get_text(ui_keypad_textarea()), std::to_string(c.value).c_str());
        for (const KeypadStep& step : c.steps) {
            tap(ui_keypad_key(keypad_index(step.key)));
            EXPECT_STREQ(lv_textarea_get_text(ui_keypad_textarea()), step.shown) << step.key;
        }
        if (c.confirm) {
            tap(ui_keypad_key(keypad_index("ok")));
            EXPECT_EQ(ui_keypad_result, c.result);
            EXPECT_EQ(ui_keypad_result_field, UI_KEYPAD_FIELD_PREHEAT_NOZZLE);
        } else {
            // The back button is found by its place among the screen's children, so a change in
            // the order they are created in must be followed here and in the keyboard test.
            lv_obj_t* back = lv_obj_get_child(ui_keypad_screen, 1);
            tap(back);
            EXPECT_EQ(ui_keypad_result_field, 0);
        }
        EXPECT_STREQ(screens.shown(), "main");
    }
}

// Pressing a key colours it (confirm green, others blue) and swaps the
// confirm and delete pictures; releasing puts both back.
TEST_F(UiEntryScreensTest, KeypadKeysShowTheirPressedLook)
{
    // One opening serves all three rows, so their order matters: "del" turns 1 into 0, "5"
    // replaces the 0, and "ok" confirms 5 and leaves the screen. "ok" therefore has to stay last.
    open_keypad(1, UI_KEYPAD_FIELD_EXTRUDE);
    const struct {
        const char* key;
        uint32_t colour;
        const char* pressed_img;
        const char* released_img;
    } cases[] = {{"del", 0xFF438DFF, "S:/app/resources/images/211.png", "S:/app/resources/images/68.png"},
                 {"5", 0xFF438DFF, nullptr, nullptr},
                 {"ok", 0xFF1ED690, "S:/app/resources/images/210.png", "S:/app/resources/images/69.png"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        lv_obj_t* key = ui_keypad_key(keypad_index(c.key));
        // Press and release are separate calls here, because the pressed colour and picture can be
        // seen only while the finger is down.
        screens.ui.press(UiHarness::centre(key));
        EXPECT_EQ(lv_obj_get_style_bg_color(key, LV_PART_MAIN).full, c.colour);
        if (c.pressed_img != nullptr) {
            EXPECT_STREQ(static_cast<const char*>(lv_img_get_src(lv_obj_get_child(key, 1))), c.pressed_img);
        }
        screens.ui.release();
        EXPECT_EQ(lv_obj_get_style_bg_color(key, LV_PART_MAIN).full, 0xFF000000u);
        if (c.released_img != nullptr) {
            EXPECT_STREQ(static_cast<const char*>(lv_img_get_src(lv_obj_get_child(key, 1))), c.released_img);
        }
        // The other two keys leave the keypad open without a result, so there is nothing more to
        // compare for them.
        if (std::string(c.key) != "ok")
            continue;
        EXPECT_EQ(ui_keypad_result, 5);
        EXPECT_EQ(ui_keypad_result_field, UI_KEYPAD_FIELD_EXTRUDE);
    }
}

// Keyboard steps: a key by its index ("k2") or a candidate ("c1"), and
// what shows after it.
struct KeyboardStep {
    const char* press;
    const char* text;
    const char* candidates;
    // The mode after the press: 0 lower case, 1 upper case, 2 digits, 3 symbols.
    int mode;
};

struct KeyboardCase {
    const char* name;
    std::vector<KeyboardStep> steps;
};

TEST_F(UiEntryScreensTest, KeyboardTypesThroughCandidatesAndModes)
{
    // What an index does depends on the mode in force. Key 1 switches the case in modes 0 and 1
    // but types "1" in mode 2, and key 14 is a space in mode 0 but "0" in mode 2. So in the third
    // row k7, k4, k1, k14, k0 opens "mno", goes to digits, types "10" and returns to letters.
    const KeyboardCase cases[] = {
        {"a group typed twice, return hides it",
         {{"k2", "", "abc", 0}, {"c1", "b", "abc", 0}, {"c1", "bb", "abc", 0}, {"k12", "bb", "", 0}}},
        {"four letters, upper case; a mode key hides the group",
         {{"k1", "", "", 1}, {"k9", "", "PQRS", 1}, {"c3", "S", "PQRS", 1}, {"k1", "S", "", 0}}},
        {"the digits key hides the letters; digits type at once",
         {{"k7", "", "mno", 0}, {"k4", "", "", 2}, {"k1", "1", "", 2}, {"k14", "10", "", 2}, {"k0", "10", "", 0}}},
        {"symbols", {{"k8", "", "", 3}, {"k6", "", "_,.~", 3}, {"c3", "~", "_,.~", 3}, {"k1", "~", "`!@", 3}}},
        {"space and backspace", {{"k14", " ", "", 0}, {"k14", "  ", "", 0}, {"k13", " ", "", 0}}},
    };
    for (const KeyboardCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The mode outlasts a row, and the symbols row ends in mode 3. It is put back to 0 and the
        // keys are rebuilt for it before the screen is shown.
        ui_keyboard_mode = 0;
        ui_keyboard_build_keys();
        open_keyboard();
        for (const KeyboardStep& step : c.steps) {
            SCOPED_TRACE(step.press);
            // Skips the leading letter, so "k12" gives 12.
            int index = std::stoi(step.press + 1);
            tap(step.press[0] == 'k' ? ui_keyboard_key(index) : ui_keyboard_candidate(index));
            EXPECT_STREQ(lv_textarea_get_text(ui_keyboard_textarea), step.text);
            EXPECT_EQ(candidates(), step.candidates);
            EXPECT_EQ(ui_keyboard_mode, step.mode);
        }
    }
}

// "capslock" toggles between the cases in mode 0 and 1 and goes back to
// lower case from digits and symbols; the keys take the mode's pictures.
TEST_F(UiEntryScreensTest, CapslockInEachMode)
{
    // Digits and symbols both lead to mode 0 and not to 1, so a single press from there gives
    // lower case.
    const struct {
        int mode;
        int after;
        const char* key2_picture;
    } cases[] = {{0, 1, "S:/app/resources/images/134.png"},
                 {1, 0, "S:/app/resources/images/107.png"},
                 {2, 0, "S:/app/resources/images/107.png"},
                 {3, 0, "S:/app/resources/images/107.png"}};
    // The capslock key is in the key map of modes 0 and 1 only; modes 2 and
    // 3 put other keys there, so the handler is driven with its text.
    lv_obj_t* scratch = lv_obj_create(ui_keyboard_screen);
    // The handler takes the key's text from the event's user data, and the check below reads the
    // same data back from a real key. The cast is needed because LVGL takes a plain void pointer.
    lv_obj_add_event_cb(scratch, ui_keyboard_special_handler, LV_EVENT_ALL, const_cast<char*>("capslock"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        ui_keyboard_mode = c.mode;
        ui_keyboard_build_keys();
        lv_event_send(scratch, LV_EVENT_CLICKED, nullptr);
        EXPECT_EQ(ui_keyboard_mode, c.after);
        EXPECT_STREQ(static_cast<const char*>(lv_imgbtn_get_src_middle(ui_keyboard_key(2), LV_IMGBTN_STATE_RELEASED)),
                     c.key2_picture);
        // The picture and the text a key acts on must change together; a key that showed one mode
        // and typed another would pass the picture check alone.
        EXPECT_STREQ(static_cast<const char*>(lv_obj_get_event_user_data(ui_keyboard_key(2), ui_keyboard_special_handler)),
                     ui_keyboard_maps[c.after][2]);
    }
    lv_obj_del(scratch);
}

// "ok" confirms even an empty text and goes back; the back button goes back
// without confirming; showing the keyboard again hides the candidates but
// keeps mode and text.
TEST_F(UiEntryScreensTest, KeyboardOkBackAndReopen)
{
    ui_keyboard_mode = 0;
    ui_keyboard_build_keys();
    open_keyboard();
    tap(ui_keyboard_key(15));
    EXPECT_EQ(ui_keyboard_confirmed, 1);
    EXPECT_STREQ(screens.shown(), "main");

    open_keyboard();
    tap(ui_keyboard_key(1));  // upper case
    // In upper case key 3 offers "DEF" and candidate 0 is the "D" that the last check expects to
    // find again.
    tap(ui_keyboard_key(3));
    tap(ui_keyboard_candidate(0));
    EXPECT_EQ(candidates(), "DEF");
    lv_obj_t* back = lv_obj_get_child(ui_keyboard_screen, 1);
    screens.ui.press(UiHarness::centre(back));
    EXPECT_STREQ(static_cast<const char*>(lv_img_get_src(lv_obj_get_child(back, 0))),
                 "S:/app/resources/images/47.png");
    screens.ui.release();
    EXPECT_STREQ(static_cast<const char*>(lv_img_get_src(lv_obj_get_child(back, 0))),
                 "S:/app/resources/images/46.png");
    EXPECT_EQ(ui_keyboard_confirmed, 0);
    EXPECT_STREQ(screens.shown(), "main");

    // Loads the screen directly, because open_keyboard() would empty the text that has to survive.
    lv_disp_load_scr(ui_keyboard_screen);
    screens.ui.advance(10);
    EXPECT_EQ(candidates(), "");
    EXPECT_EQ(ui_keyboard_mode, 1);
    EXPECT_STREQ(lv_textarea_get_text(ui_keyboard_textarea), "D");
}

TEST_F(UiEntryScreensTest, KeyboardTextStopsAt64Characters)
{
    // Key 14 is the space in mode 0. Of the 70 taps the last six must change nothing, which leaves
    // 64 spaces.
    open_keyboard();
    for (int i = 0; i < 70; ++i)
        tap(ui_keyboard_key(14));
    EXPECT_EQ(std::string(lv_textarea_get_text(ui_keyboard_textarea)), std::string(64, ' '));
}

} // namespace
