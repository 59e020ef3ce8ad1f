// The widgets drawn by the refresh in their main states, each scene compared
// with its reviewed picture (tests/ui/reference; scripts/ui-references.sh
// rewrites them for review). The image buttons show pictures of the
// interface's own picture set.
#include "sim/pictures/picture_table.h"
#include "tests/support/reference_image.h"
#include "tests/support/ui_drawn_screen.h"
#include "tests/support/ui_font_root.h"
#include "ui/lvgl/img/lv_img_decoder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct WidgetScene : ::testing::Test {
    UiFontRoot fonts{16};
    UiDrawnScreen screen{240, 160};

    WidgetScene()
    {
        lv_img_cache_invalidate_src(nullptr);
        lv_obj_t* scr = lv_scr_act();
        lv_obj_set_style_bg_color(scr, lv_color_hex(0xF0F0F0), 0);
        lv_obj_set_style_text_font(scr, fonts.fonts[0], 0);  // inherited by every widget
    }
    ~WidgetScene() override { lv_img_cache_invalidate_src(nullptr); }

    // Lays a picture of the set out under the device root; its "S:" path.
    std::string picture(const char* name)
    {
        const sim_pictures::PictureSpec* spec = sim_pictures::find_picture(name);
        EXPECT_NE(spec, nullptr) << name;
        const std::string device = std::string("/app/resources/images/") + name;
        fonts.root.write_file(device, "");
        if (spec != nullptr) {
            EXPECT_TRUE(sim_pictures::write_picture(*spec, fonts.root.path(device))) << name;
        }
        return "S:" + device;
    }

    ::testing::AssertionResult drawn_as(const char* name)
    {
        screen.refresh();
        return reference_image::matches(UI_REFERENCE_DIR, name, screen.panel, screen.panel_width,
                                         screen.panel_height);
    }
};

lv_obj_t* place(lv_obj_t* obj, lv_coord_t x, lv_coord_t y, lv_coord_t w, lv_coord_t h)
{
    lv_obj_set_pos(obj, x, y);
    if (w > 0)
        lv_obj_set_size(obj, w, h);
    return obj;
}

} // namespace

// Three buttons of the default look with a label each: released, pressed
// (darker) and disabled (greyed).
TEST_F(WidgetScene, ButtonsReleasedPressedDisabled)
{
    const struct {
        const char* text;
        lv_state_t state;
    } buttons[] = {{"Print", LV_STATE_DEFAULT}, {"Pressed", LV_STATE_PRESSED}, {"Off", LV_STATE_DISABLED}};
    lv_coord_t y = 10;
    for (const auto& b : buttons) {
        lv_obj_t* btn = place(lv_btn_create(lv_scr_act()), 20, y, 200, 40);
        lv_obj_t* label = lv_label_create(btn);
        lv_label_set_text(label, b.text);
        lv_obj_center(label);
        lv_obj_add_state(btn, b.state);
        y = static_cast<lv_coord_t>(y + 50);
    }
    EXPECT_TRUE(drawn_as("widget_buttons"));
}

// Image buttons in their states. Top: the "previous" button with a
// picture for released, pressed and disabled. Below: switches as the
// screens make them (an "off" picture for released, an "on" one for
// checked-released only) in all six states: pressed and disabled fall back
// to "off", the three checked states (state 4 set from code among them) to
// "on".
TEST_F(WidgetScene, ImageButtonsInTheirStates)
{
    const std::string released = picture("35.png");
    const std::string pressed = picture("41.png");
    const std::string disabled = picture("44.png");
    const std::string off = picture("common_switch_off.png");
    const std::string on = picture("common_switch_on.png");
    const lv_imgbtn_state_t states[] = {LV_IMGBTN_STATE_RELEASED,         LV_IMGBTN_STATE_PRESSED,
                                        LV_IMGBTN_STATE_DISABLED,         LV_IMGBTN_STATE_CHECKED_RELEASED,
                                        LV_IMGBTN_STATE_CHECKED_PRESSED, LV_IMGBTN_STATE_CHECKED_DISABLED};
    for (int i = 0; i < 3; ++i) {
        lv_obj_t* btn = lv_imgbtn_create(lv_scr_act());
        lv_imgbtn_set_src(btn, LV_IMGBTN_STATE_RELEASED, nullptr, released.c_str(), nullptr);
        lv_imgbtn_set_src(btn, LV_IMGBTN_STATE_PRESSED, nullptr, pressed.c_str(), nullptr);
        lv_imgbtn_set_src(btn, LV_IMGBTN_STATE_DISABLED, nullptr, disabled.c_str(), nullptr);
        place(btn, static_cast<lv_coord_t>(4 + i * 80), 4, 0, 0);
        lv_imgbtn_set_state(btn, states[i]);
    }
    for (int i = 0; i < 6; ++i) {
        lv_obj_t* sw = lv_imgbtn_create(lv_scr_act());
        lv_imgbtn_set_src(sw, LV_IMGBTN_STATE_RELEASED, nullptr, off.c_str(), nullptr);
        lv_imgbtn_set_src(sw, LV_IMGBTN_STATE_CHECKED_RELEASED, nullptr, on.c_str(), nullptr);
        place(sw, static_cast<lv_coord_t>(20 + (i % 3) * 80), static_cast<lv_coord_t>(90 + (i / 3) * 36), 0, 0);
        lv_imgbtn_set_state(sw, states[i]);
    }
    EXPECT_TRUE(drawn_as("widget_imgbtns"));
}

// Bars at 0, 30 and 100 of their range, one with a range of its own, and a
// square-cornered one as the printing page styles its progress.
TEST_F(WidgetScene, BarsAtAFewValues)
{
    const struct {
        int32_t min, max, value;
        bool square;
    } bars[] = {{0, 100, 0, false}, {0, 100, 30, false}, {0, 100, 100, false}, {-50, 50, 25, false},
                {0, 100, 60, true}};
    lv_coord_t y = 10;
    for (const auto& b : bars) {
        lv_obj_t* bar = place(lv_bar_create(lv_scr_act()), 20, y, 200, 16);
        lv_bar_set_range(bar, b.min, b.max);
        lv_bar_set_value(bar, b.value, LV_ANIM_OFF);
        if (b.square) {
            lv_obj_set_style_radius(bar, 0, LV_PART_MAIN);
            lv_obj_set_style_radius(bar, 0, LV_PART_INDICATOR);
            lv_obj_set_style_bg_color(bar, lv_color_hex(0x30B040), LV_PART_INDICATOR);
        }
        y = static_cast<lv_coord_t>(y + 28);
    }
    EXPECT_TRUE(drawn_as("widget_bars"));
}

// One-line text areas: focused with its cursor after the text, not
// focused (no cursor), in password mode (bullets), and empty with its
// placeholder.
TEST_F(WidgetScene, TextAreasFocusedAndPassword)
{
    const struct {
        const char* text;
        bool focused;
        bool password;
        const char* placeholder;
    } areas[] = {{"Printer-5G", true, false, nullptr},
                 {"Printer-5G", false, false, nullptr},
                 {"secret12", false, true, nullptr},
                 {"", true, false, "Password"}};
    lv_coord_t y = 4;
    for (const auto& a : areas) {
        lv_obj_t* ta = place(lv_textarea_create(lv_scr_act()), 10, y, 220, 36);
        lv_textarea_set_one_line(ta, true);
        lv_textarea_set_password_mode(ta, a.password);
        if (a.placeholder != nullptr)
            lv_textarea_set_placeholder_text(ta, a.placeholder);
        lv_textarea_set_text(ta, a.text);
        if (a.focused)
            lv_obj_add_state(ta, LV_STATE_FOCUSED);
        y = static_cast<lv_coord_t>(y + 39);
    }
    EXPECT_TRUE(drawn_as("widget_textareas"));
}

// Lines: plain, dashed, with round ends, a bent one with round ends and
// joins.
TEST_F(WidgetScene, LinesDashedAndRound)
{
    static const lv_point_t straight[] = {{0, 0}, {180, 0}};
    static const lv_point_t bent[] = {{0, 30}, {60, 0}, {120, 30}, {180, 0}};
    const struct {
        const lv_point_t* points;
        uint16_t count;
        lv_coord_t width;
        lv_coord_t dash;
        bool rounded;
        uint32_t color;
    } lines[] = {{straight, 2, 4, 0, false, 0x202020},
                 {straight, 2, 4, 12, false, 0x2060E0},
                 {straight, 2, 12, 0, true, 0xE04020},
                 {bent, 4, 8, 0, true, 0x209040}};
    lv_coord_t y = 15;
    for (const auto& l : lines) {
        lv_obj_t* line = place(lv_line_create(lv_scr_act()), 30, y, 0, 0);
        lv_line_set_points(line, l.points, l.count);
        lv_obj_set_style_line_width(line, l.width, 0);
        lv_obj_set_style_line_color(line, lv_color_hex(l.color), 0);
        lv_obj_set_style_line_dash_width(line, l.dash, 0);
        lv_obj_set_style_line_dash_gap(line, l.dash, 0);
        lv_obj_set_style_line_rounded(line, l.rounded, 0);
        y = static_cast<lv_coord_t>(y + 30);
    }
    EXPECT_TRUE(drawn_as("widget_lines"));
}

// Two tab views side by side: the bar on top with the second tab active,
// the bar at the bottom with the first; the active tab's content shows.
TEST_F(WidgetScene, TabViewsWithTheirBarTopAndBottom)
{
    const struct {
        lv_dir_t pos;
        lv_coord_t x;
        uint32_t active;
    } views[] = {{LV_DIR_TOP, 4, 1}, {LV_DIR_BOTTOM, 122, 0}};
    for (const auto& v : views) {
        lv_obj_t* tv = place(lv_tabview_create(lv_scr_act(), v.pos, 32), v.x, 4, 114, 152);
        const uint32_t colors[] = {0xFFE0B0, 0xB0E0FF};
        const char* names[] = {"A", "B"};
        for (int i = 0; i < 2; ++i) {
            lv_obj_t* tab = lv_tabview_add_tab(tv, names[i]);
            lv_obj_set_style_bg_opa(tab, LV_OPA_COVER, 0);
            lv_obj_set_style_bg_color(tab, lv_color_hex(colors[i]), 0);
            lv_obj_t* label = lv_label_create(tab);
            lv_label_set_text(label, i == 0 ? "tab A" : "tab B");
        }
        lv_tabview_set_act(tv, v.active, LV_ANIM_OFF);
    }
    EXPECT_TRUE(drawn_as("widget_tabviews"));
}

// A bare message box on a backdrop of the caller's, as the popups make it,
// filled with a label and a button, over a screen with a coloured box the
// backdrop darkens.
TEST_F(WidgetScene, BareMessageBoxOnItsBackdrop)
{
    lv_obj_t* behind = place(lv_obj_create(lv_scr_act()), 0, 0, 120, 160);
    lv_obj_set_style_bg_color(behind, lv_color_hex(0xF0C000), 0);
    lv_obj_set_style_text_font(lv_layer_top(), fonts.fonts[0], 0);  // the top layer inherits from no screen
    lv_obj_t* backdrop = lv_obj_create(lv_layer_top());
    lv_obj_remove_style_all(backdrop);
    lv_obj_set_size(backdrop, LV_PCT(100), LV_PCT(100));
    lv_obj_set_style_bg_opa(backdrop, LV_OPA_50, 0);
    lv_obj_set_style_bg_color(backdrop, lv_color_black(), 0);
    lv_obj_t* box = lv_obj_class_create_obj(&lv_msgbox_class, backdrop);
    lv_obj_class_init_obj(box);
    lv_obj_set_size(box, 180, 110);
    lv_obj_center(box);
    lv_obj_t* text = lv_label_create(box);
    lv_label_set_text(text, "Remove the disk?");
    lv_obj_align(text, LV_ALIGN_TOP_MID, 0, 0);
    lv_obj_t* btn = place(lv_btn_create(box), 0, 0, 100, 36);
    lv_obj_align(btn, LV_ALIGN_BOTTOM_MID, 0, 0);
    lv_obj_t* ok = lv_label_create(btn);
    lv_label_set_text(ok, "OK");
    lv_obj_center(ok);
    EXPECT_TRUE(drawn_as("widget_msgbox"));
    lv_msgbox_close(box);
    EXPECT_TRUE(drawn_as("widget_msgbox_closed")) << "the backdrop alone stays, darkening the screen";
    lv_obj_del(backdrop);
}

// The QR code of a known text as libqrencode lays its modules out, reviewed
// by eye (three finder patterns, the timing rows between them, whole
// modules, an even light margin): dark on light, and the same text in
// other colours.
TEST_F(WidgetScene, QrCodeOfAKnownText)
{
    static const char text[] = "https://fw.test/PELK-000123";
    lv_obj_t* plain = place(lv_qrcode_create(lv_scr_act(), 110, lv_color_black(), lv_color_white()), 5, 25, 0, 0);
    lv_qrcode_update(plain, text, sizeof text - 1);
    lv_obj_t* tinted =
        place(lv_qrcode_create(lv_scr_act(), 110, lv_color_hex(0x203080), lv_color_hex(0xFFF8E0)), 125, 25, 0, 0);
    lv_qrcode_update(tinted, text, sizeof text - 1);
    EXPECT_TRUE(drawn_as("widget_qrcode"));
}
