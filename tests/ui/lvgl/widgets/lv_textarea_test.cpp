#include "tests/ui/lvgl/ui_test_scene.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

lv_obj_t* one_line_area(uint32_t max_length)
{
    lv_obj_t* ta = lv_textarea_create(lv_scr_act());
    lv_textarea_set_one_line(ta, true);
    lv_textarea_set_max_length(ta, max_length);
    return ta;
}

} // namespace

// The keyboard's area takes 64 characters, the keypad's 3: whatever goes
// beyond is refused, a character at a time, wherever the cursor is.
TEST(TextArea, MaximumLengthRefusesTheRest)
{
    struct Case {
        const char* name;
        uint32_t max;
        std::vector<std::string> typed;  // one add_text each
        std::string text;
        uint32_t cursor;
    };
    const std::string sixty_four(64, 'a');
    const Case cases[] = {
        {"the 65th character", 64, {sixty_four, "b"}, sixty_four, 64},
        {"65 characters in one go", 64, {sixty_four + "b"}, sixty_four, 64},
        {"the 4th digit", 3, {"1", "2", "3", "4"}, "123", 3},
        {"a group longer than what is left", 3, {"1", "abc"}, "1ab", 3},
        {"characters, not bytes", 3, {"°C", "é", "x"}, "°Cé", 3},
        {"no maximum", 0, {sixty_four, "bc"}, sixty_four + "bc", 66},
        {"new line refused on one line", 0, {"a\nb"}, "ab", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UiHarness ui;
        lv_obj_t* ta = one_line_area(c.max);
        for (const std::string& t : c.typed)
            lv_textarea_add_text(ta, t.c_str());
        EXPECT_EQ(lv_textarea_get_text(ta), c.text);
        EXPECT_EQ(lv_textarea_get_cursor_pos(ta), c.cursor);
        EXPECT_STREQ(lv_label_get_text(lv_textarea_get_label(ta)), c.text.c_str());
    }
}

// Insertion at the cursor and deletion before it, as the keypad edits "0".
TEST(TextArea, InsertAndDeleteAtTheCursor)
{
    struct Case {
        const char* name;
        const char* start;
        int32_t cursor;
        int deletes;
        const char* insert;
        const char* text;
        uint32_t cursor_after;
    };
    const Case cases[] = {
        {"delete the last", "210", LV_TEXTAREA_CURSOR_LAST, 1, "", "21", 2},
        {"delete at the start does nothing", "21", 0, 1, "", "21", 0},
        {"delete in the middle, then insert", "abc", 2, 1, "X", "aXc", 2},
        {"delete a two-byte character", "a°", LV_TEXTAREA_CURSOR_LAST, 1, "", "a", 1},
        {"everything deleted", "12", LV_TEXTAREA_CURSOR_LAST, 5, "0", "0", 1},
        {"insert at the start", "23", 0, 0, "1", "123", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UiHarness ui;
        lv_obj_t* ta = one_line_area(0);
        lv_textarea_set_text(ta, c.start);
        lv_textarea_set_cursor_pos(ta, c.cursor);
        for (int i = 0; i < c.deletes; ++i)
            lv_textarea_del_char(ta);
        lv_textarea_add_text(ta, c.insert);
        EXPECT_STREQ(lv_textarea_get_text(ta), c.text);
        EXPECT_EQ(lv_textarea_get_cursor_pos(ta), c.cursor_after);
    }
}

// Setting the text goes through the maximum too (the keypad shows "%d" of a
// value), and every change tells VALUE_CHANGED.
TEST(TextArea, SetTextKeepsTheMaximumAndTells)
{
    UiHarness ui;
    lv_obj_t* ta = one_line_area(3);
    static int changes;
    changes = 0;
    lv_obj_add_event_cb(ta, [](lv_event_t*) { ++changes; }, LV_EVENT_VALUE_CHANGED, nullptr);
    lv_textarea_set_text(ta, "12345");
    EXPECT_STREQ(lv_textarea_get_text(ta), "123");
    lv_textarea_add_char(ta, '9');  // refused: no change
    lv_textarea_del_char(ta);
    EXPECT_EQ(changes, 2);
}

// The cursor is shown while the area is focused, as the keyboard sets it.
TEST(TextArea, CursorShownWhileFocused)
{
    UiHarness ui;
    lv_obj_t* ta = one_line_area(64);
    EXPECT_FALSE(lv_textarea_cursor_is_shown(ta));
    lv_obj_add_state(ta, LV_STATE_FOCUSED);
    EXPECT_TRUE(lv_textarea_cursor_is_shown(ta));
    lv_obj_clear_state(ta, LV_STATE_FOCUSED);
    EXPECT_FALSE(lv_textarea_cursor_is_shown(ta));
}

// Password mode: bullets, the character just typed readable for the show
// time; the text itself stays the real one.
TEST(TextArea, PasswordModeHidesAfterTheShowTime)
{
    UiHarness ui;
    lv_obj_t* ta = one_line_area(64);
    lv_textarea_set_password_mode(ta, true);
    lv_obj_t* label = lv_textarea_get_label(ta);
    lv_textarea_add_text(ta, "ab");
    EXPECT_STREQ(lv_label_get_text(label), "\xE2\x80\xA2" "b");
    ui.advance(LV_TEXTAREA_DEF_PWD_SHOW_TIME - 100);
    EXPECT_STREQ(lv_label_get_text(label), "\xE2\x80\xA2" "b");
    ui.advance(200);
    EXPECT_STREQ(lv_label_get_text(label), "\xE2\x80\xA2\xE2\x80\xA2");
    EXPECT_STREQ(lv_textarea_get_text(ta), "ab");
    lv_textarea_set_password_bullet(ta, "*");
    EXPECT_STREQ(lv_label_get_text(label), "**");
    lv_textarea_del_char(ta);
    EXPECT_STREQ(lv_label_get_text(label), "*") << "a deletion reveals nothing";
    lv_textarea_set_password_mode(ta, false);
    EXPECT_STREQ(lv_label_get_text(label), "a");
}

// A text area whose children are cleaned away keeps its text and takes more.
TEST(TextArea, CleanedTextAreaKeepsWorking)
{
    UiHarness ui;
    lv_obj_t* ta = one_line_area(3);
    lv_textarea_add_text(ta, "12");
    lv_obj_clean(ta);
    EXPECT_EQ(lv_textarea_get_label(ta), nullptr);
    lv_textarea_add_text(ta, "34");
    EXPECT_STREQ(lv_textarea_get_text(ta), "123");
}

// A password cleared from the area leaves nothing of itself in the buffer
// the area keeps: emptying wipes the whole text in place.
TEST(TextArea, EmptyingWipesTheTextInPlace)
{
    UiHarness ui;
    for (bool password : {true, false}) {
        SCOPED_TRACE(password);
        lv_obj_t* ta = one_line_area(64);
        lv_textarea_set_password_mode(ta, password);
        lv_textarea_set_text(ta, "s3cret-pass");
        const lv_textarea_t* area = reinterpret_cast<const lv_textarea_t*>(ta);
        const char* kept = area->text;
        const size_t length = std::string(kept).size();
        lv_textarea_set_text(ta, "");
        ASSERT_EQ(area->text, kept) << "emptying keeps the buffer";
        for (size_t i = 0; i < length; ++i)
            EXPECT_EQ(kept[i], '\0') << i;
        lv_obj_del(ta);
    }
}
