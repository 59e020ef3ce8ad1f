/*
 * Checks which picture an image button shows for a state, set from code or reached by touch, and
 * that lookup by source follows the picture shown. The fixture writes one PNG per state, each a
 * pixel wider than the last, and the tests build buttons with some of those pictures left out. The
 * button's width then tells which picture was really loaded, apart from what the widget reports.
 */
#include "tests/ui/lvgl/ui_test_scene.h"

#include "tests/support/reference_image.h"
#include "tests/support/temp_root.h"
#include "ui/lvgl/img/lv_fs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Pictures of different widths, so the button's size tells which it shows.
struct ImgBtnPictures : ::testing::Test {
    // Declared before the harness, so destroyed after it: the files' root outlives the widgets.
    TempDeviceRoot root;
    UiHarness ui;

    ImgBtnPictures()
    {
        lv_fs_stdio_init();
        // Null drops every cached image, so nothing decoded earlier from the same paths is reused.
        lv_img_cache_invalidate_src(nullptr);
        for (int i = 0; i < _LV_IMGBTN_STATE_NUM; ++i)
            write_png(path(i), 10 + i, 8);
    }
    ~ImgBtnPictures() override { lv_img_cache_invalidate_src(nullptr); }

    static std::string path(int state) { return "S:/app/resources/images/state" + std::to_string(state) + ".png"; }

    // Kept out of the constructor because ASSERT_TRUE needs a function returning void. A failure
    // leaves only this call; the constructor's loop goes on.
    void write_png(const std::string& src, int w, int h)
    {
        // Cuts the drive prefix "S:", leaving the device path that the root maps to a real file.
        std::string device = src.substr(2);
        root.write_file(device, "");
        std::vector<uint32_t> pixels(static_cast<size_t>(w) * h, 0xFF438DFFu);
        ASSERT_TRUE(reference_image::write_png(root.path(device), pixels, w, h));
    }

    lv_obj_t* button_with(const std::vector<lv_imgbtn_state_t>& given)
    {
        lv_obj_t* btn = lv_imgbtn_create(lv_scr_act());
        // Only the middle picture is given, so the button's width is that picture's alone. The
        // path string is a temporary that ends with the call.
        for (lv_imgbtn_state_t s : given)
            lv_imgbtn_set_src(btn, s, nullptr, path(s).c_str(), nullptr);
        return btn;
    }
};

} // namespace

// A state without a picture shows the nearest one given: the switches give
// released and checked-released only, and are set to CHECKED_PRESSED from
// code, which shows "on" and counts as checked.
TEST_F(ImgBtnPictures, StateFallsBackToTheNearestPicture)
{
    using S = lv_imgbtn_state_t;
    const S R = LV_IMGBTN_STATE_RELEASED, P = LV_IMGBTN_STATE_PRESSED, D = LV_IMGBTN_STATE_DISABLED,
            CR = LV_IMGBTN_STATE_CHECKED_RELEASED, CP = LV_IMGBTN_STATE_CHECKED_PRESSED,
            CD = LV_IMGBTN_STATE_CHECKED_DISABLED;
    struct Case {
        const char* name;
        std::vector<S> given;
        S set;
        S shown;
        bool checked;
    };
    // The checked flag follows the state set, not the picture: CP with only R given shows the
    // released picture yet counts as checked. With R and P given, CP takes P, so released is the
    // last resort.
    const Case cases[] = {
        {"switch set on from code", {R, CR}, CP, CR, true},
        {"switch set off", {R, CR}, R, R, false},
        {"switch checked-disabled", {R, CR}, CD, CR, true},
        {"checked-pressed with a pressed picture only", {R, P}, CP, P, true},
        {"checked-pressed with nothing near", {R}, CP, R, true},
        {"page button disabled", {R, P, D}, D, D, false},
        {"pressed without its picture", {R, D}, P, R, false},
        {"every picture given", {R, P, D, CR, CP, CD}, CP, CP, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lv_obj_t* btn = button_with(c.given);
        lv_imgbtn_set_state(btn, c.set);
        EXPECT_EQ(lv_imgbtn_get_state(btn), c.set);
        EXPECT_EQ(lv_imgbtn_get_shown_state(btn), c.shown);
        EXPECT_EQ(lv_obj_has_state(btn, LV_STATE_CHECKED), c.checked);
        EXPECT_EQ(lv_obj_get_width(btn), 10 + c.shown) << "sized to the picture shown";
        EXPECT_EQ(lv_obj_get_height(btn), 8);
        // One harness serves all the rows, so each button goes before the next is made.
        lv_obj_del(btn);
    }
}

// Through the real input path: the pressed picture while held, and a
// checkable switch toggled by a tap shows its checked picture and tells
// VALUE_CHANGED with the new state.
TEST_F(ImgBtnPictures, PressAndToggleByTouch)
{
    lv_obj_t* btn = button_with({LV_IMGBTN_STATE_RELEASED, LV_IMGBTN_STATE_PRESSED, LV_IMGBTN_STATE_CHECKED_RELEASED});
    lv_obj_add_flag(btn, LV_OBJ_FLAG_CHECKABLE);
    lv_obj_set_pos(btn, 100, 100);
    // Static because a lambda passed as a C callback cannot capture; reset below since it outlives
    // a run of the test.
    static bool checked_seen;
    checked_seen = false;
    lv_obj_add_event_cb(
        btn, [](lv_event_t* e) { checked_seen = lv_obj_has_state(lv_event_get_target(e), LV_STATE_CHECKED); },
        LV_EVENT_VALUE_CHANGED, nullptr);
    lv_point_t centre = UiHarness::centre(btn);
    ui.press(centre);
    EXPECT_EQ(lv_imgbtn_get_shown_state(btn), LV_IMGBTN_STATE_PRESSED);
    ui.release();
    EXPECT_TRUE(checked_seen);
    EXPECT_EQ(lv_imgbtn_get_shown_state(btn), LV_IMGBTN_STATE_CHECKED_RELEASED);
    // The centre is taken again because the button has grown from 10 to 13 px wide, moving it from
    // x 104 to 106. The flag was true, so reading false proves the handler ran a second time.
    ui.tap(UiHarness::centre(btn));
    EXPECT_FALSE(checked_seen);
    EXPECT_EQ(lv_imgbtn_get_shown_state(btn), LV_IMGBTN_STATE_RELEASED);
}

// The screens' tests find an image button by the picture it shows now.
TEST_F(ImgBtnPictures, FoundByThePictureItShows)
{
    lv_obj_t* btn = button_with({LV_IMGBTN_STATE_RELEASED, LV_IMGBTN_STATE_CHECKED_RELEASED});
    EXPECT_EQ(UiHarness::find_by_img_src(path(LV_IMGBTN_STATE_RELEASED).c_str()), btn);
    EXPECT_EQ(UiHarness::find_by_img_src(path(LV_IMGBTN_STATE_CHECKED_RELEASED).c_str()), nullptr);
    // This state has no picture of its own, so the lookup must match the fallback.
    lv_imgbtn_set_state(btn, LV_IMGBTN_STATE_CHECKED_PRESSED);
    EXPECT_EQ(UiHarness::find_by_img_src(path(LV_IMGBTN_STATE_CHECKED_RELEASED).c_str()), btn);
    EXPECT_NE(UiHarness::dump_tree(lv_scr_act()).find("imgbtn"), std::string::npos);
    EXPECT_NE(UiHarness::dump_tree(lv_scr_act()).find(path(LV_IMGBTN_STATE_CHECKED_RELEASED)), std::string::npos);
}
