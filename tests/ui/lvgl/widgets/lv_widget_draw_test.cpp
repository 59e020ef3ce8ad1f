/*
 * Draws single LVGL widgets and checks chosen pixels, first by sending the draw events by hand,
 * then, for the line's reach, through a real refresh. The table tests build an object, hand it to
 * draw_widget with a fresh white canvas, compare pixels and delete the object, so that no case
 * sees the widgets of another. The WidgetDraw fixture supplies the file drive, a screen and
 * one-colour pictures under a temporary device root. The image cache outlives a fixture, which
 * therefore empties it at both ends.
 */
#include "tests/ui/lvgl/ui_test_scene.h"

#include "tests/support/reference_image.h"
#include "tests/support/temp_root.h"
#include "tests/support/ui_canvas.h"
#include "tests/support/ui_drawn_screen.h"
#include "tests/support/ui_font_root.h"
#include "ui/lvgl/img/lv_fs.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

// The widgets' own draw steps (LV_EVENT_DRAW_MAIN with a draw context, as
// the refresh hands it), drawn alone onto a white canvas and probed at the
// pixels that tell whether each part landed where it belongs. The base
// object's background is not part of these steps.
namespace {

constexpr uint32_t WHITE = 0xFFFFFFFF;
constexpr uint32_t RED = 0xFFFF0000;
constexpr uint32_t GREEN = 0xFF00FF00;
constexpr uint32_t BLUE = 0xFF0000FF;
constexpr uint32_t BLACK = 0xFF000000;

struct Probe {
    int x;
    int y;
    uint32_t color;
};

// Positions and sizes take effect in the layout pass, so it has to come before the draw events.
// The events go to obj alone; its children do not draw.
void draw_widget(lv_obj_t* obj, UiCanvas* canvas)
{
    lv_obj_update_layout(obj);
    lv_event_send(obj, LV_EVENT_DRAW_MAIN, &canvas->ctx);
    lv_event_send(obj, LV_EVENT_DRAW_POST, &canvas->ctx);
}

// Members are destroyed in reverse order after the destructor body, so the cache is emptied while
// the harness and the root still exist, and the root goes last.
struct WidgetDraw : ::testing::Test {
    TempDeviceRoot root;
    UiHarness ui;
    lv_obj_t* scr;

    WidgetDraw()
    {
        lv_fs_stdio_init();
        // A null source drops every cached picture; one cached under the same path by an earlier
        // test could otherwise be shown.
        lv_img_cache_invalidate_src(nullptr);
        scr = named_screen("scr");
        lv_disp_load_scr(scr);
    }
    ~WidgetDraw() override { lv_img_cache_invalidate_src(nullptr); }

    // Writes an empty file at the device path, then the PNG over it at the matching host path. A
    // failed ASSERT returns from this helper only; the calling test runs on.
    void write_png(const std::string& device, uint32_t color, int w, int h)
    {
        root.write_file(device, "");
        std::vector<uint32_t> pixels(static_cast<size_t>(w) * h, color);
        ASSERT_TRUE(reference_image::write_png(root.path(device), pixels, w, h));
    }
};

} // namespace

TEST_F(WidgetDraw, PartsLandWhereTheyBelong)
{
    write_png("/app/resources/images/off.png", RED, 20, 10);
    write_png("/app/resources/images/on.png", GREEN, 20, 10);
    struct Case {
        const char* name;
        std::function<lv_obj_t*()> build;
        std::vector<Probe> probes;
    };
    // LVGL's line keeps the pointer to its points, not a copy, so the array must outlive the lines
    // built from it.
    static const lv_point_t line_points[] = {{0, 5}, {100, 5}};
    const Case cases[] = {
        {"bar at half: the indicator covers the left half of the content",
         [&] {
             // The bar spans x 10 to 109, so a value of 50 out of 100 ends the indicator near x
             // 60: 58 is red, 62 white.
             lv_obj_t* bar = lv_bar_create(scr);
             lv_obj_set_pos(bar, 10, 5);
             lv_obj_set_size(bar, 100, 10);
             lv_obj_set_style_radius(bar, 0, LV_PART_INDICATOR);
             lv_obj_set_style_bg_color(bar, lv_color_hex(0xFF0000), LV_PART_INDICATOR);
             lv_bar_set_value(bar, 50, LV_ANIM_OFF);
             return bar;
         },
         {{12, 10, RED}, {58, 10, RED}, {62, 10, WHITE}, {105, 10, WHITE}, {30, 2, WHITE}}},
        {"line: width, place and dashes",
         [&] {
             // The object's position adds to the points: the stroke lies on y 15 from x 10. Dashes
             // and gaps of 10 give blue at 10 to 19, nothing at 20 to 29 and blue again from 30.
             lv_obj_t* line = lv_line_create(scr);
             lv_obj_set_pos(line, 10, 10);
             lv_line_set_points(line, line_points, 2);
             lv_obj_set_style_line_width(line, 4, 0);
             lv_obj_set_style_line_color(line, lv_color_hex(0x0000FF), 0);
             lv_obj_set_style_line_dash_width(line, 10, 0);
             lv_obj_set_style_line_dash_gap(line, 10, 0);
             return line;
         },
         {{15, 15, BLUE}, {25, 15, WHITE}, {35, 15, BLUE}, {15, 25, WHITE}}},
        {"line with round ends: the cap reaches past the end point",
         [&] {
             // Width 10 gives a cap of radius 5 around the start point (20, 25), so x 17 is
             // covered, while y 34 is 9 below the centre and outside the stroke.
             lv_obj_t* line = lv_line_create(scr);
             lv_obj_set_pos(line, 20, 20);
             lv_line_set_points(line, line_points, 2);
             lv_obj_set_style_line_width(line, 10, 0);
             lv_obj_set_style_line_color(line, lv_color_hex(0x0000FF), 0);
             lv_obj_set_style_line_rounded(line, true, 0);
             return line;
         },
         {{17, 25, BLUE}, {122 - 4, 25, BLUE}, {20, 34, WHITE}}},
        {"line with square ends: nothing past the end point",
         [&] {
             lv_obj_t* line = lv_line_create(scr);
             lv_obj_set_pos(line, 20, 20);
             lv_line_set_points(line, line_points, 2);
             lv_obj_set_style_line_width(line, 10, 0);
             lv_obj_set_style_line_color(line, lv_color_hex(0x0000FF), 0);
             return line;
         },
         {{17, 25, WHITE}, {21, 25, BLUE}}},
        {"QR code: 21 modules at 2 pixels, finder corner dark, separator light",
         [&] {
             // 42 pixels over 21 modules make 2 pixels each: pixel (13, 13) is module (6, 6), the
             // far corner of the first finder pattern, and (15, 1) is module (7, 0) in the
             // separator. The 11 is the text's length without its terminator.
             lv_obj_t* qr = lv_qrcode_create(scr, 42, lv_color_black(), lv_color_white());
             lv_obj_set_pos(qr, 0, 0);
             lv_qrcode_update(qr, "PELK-000123", 11);
             return qr;
         },
         {{0, 0, BLACK}, {13, 13, BLACK}, {3, 3, WHITE}, {15, 1, WHITE}, {41, 1, BLACK}, {1, 41, BLACK}}},
        {"image button checked-pressed shows its checked picture",
         [&] {
             // The checked-pressed state has no picture of its own, so the checked-released one
             // stands in. It covers x 30 to 49, which leaves 52 white.
             lv_obj_t* btn = lv_imgbtn_create(scr);
             lv_imgbtn_set_src(btn, LV_IMGBTN_STATE_RELEASED, nullptr, "S:/app/resources/images/off.png", nullptr);
             lv_imgbtn_set_src(btn, LV_IMGBTN_STATE_CHECKED_RELEASED, nullptr, "S:/app/resources/images/on.png",
                               nullptr);
             lv_obj_set_pos(btn, 30, 10);
             lv_imgbtn_set_state(btn, LV_IMGBTN_STATE_CHECKED_PRESSED);
             return btn;
         },
         {{31, 11, GREEN}, {48, 18, GREEN}, {52, 12, WHITE}}},
        {"image button released",
         [&] {
             lv_obj_t* btn = lv_imgbtn_create(scr);
             lv_imgbtn_set_src(btn, LV_IMGBTN_STATE_RELEASED, nullptr, "S:/app/resources/images/off.png", nullptr);
             lv_imgbtn_set_src(btn, LV_IMGBTN_STATE_CHECKED_RELEASED, nullptr, "S:/app/resources/images/on.png",
                               nullptr);
             lv_obj_set_pos(btn, 30, 10);
             return btn;
         },
         {{31, 11, RED}, {48, 18, RED}}},
        {"tab bar: the active item underlined, the other bare",
         [&] {
             // Two tabs share 120 pixels, so x 30 and 90 are their centres. The object returned is
             // the bar inside the view, 20 rows high, with the underline at its lower edge.
             lv_obj_t* tv = lv_tabview_create(scr, LV_DIR_TOP, 20);
             lv_obj_set_size(tv, 120, 50);
             lv_tabview_add_tab(tv, "");
             lv_tabview_add_tab(tv, "");
             return lv_tabview_get_tab_btns(tv);
         },
         {{30, 18, 0xFF2196F3}, {30, 5, WHITE}, {90, 18, WHITE}}},
        {"tab bar at the bottom: the active item marked on its top edge, towards the content",
         [&] {
             // The view is 50 high and the bar takes rows 30 to 49, so y 31 is at its top edge and
             // 48 at its bottom.
             lv_obj_t* tv = lv_tabview_create(scr, LV_DIR_BOTTOM, 20);
             lv_obj_set_size(tv, 120, 50);
             lv_tabview_add_tab(tv, "");
             lv_tabview_add_tab(tv, "");
             return lv_tabview_get_tab_btns(tv);
         },
         {{30, 31, 0xFF2196F3}, {30, 48, WHITE}, {90, 31, WHITE}}},
        {"tab bar: the main screen's checked style takes the underline away",
         [&] {
             lv_obj_t* tv = lv_tabview_create(scr, LV_DIR_TOP, 20);
             lv_obj_set_size(tv, 120, 50);
             lv_tabview_add_tab(tv, "");
             lv_tabview_add_tab(tv, "");
             lv_obj_t* bar = lv_tabview_get_tab_btns(tv);
             // The selector joins part and state, so only the checked item is affected. Activating
             // the second tab afterwards shows the style following the checked state.
             lv_obj_set_style_border_opa(bar, LV_OPA_TRANSP, LV_PART_ITEMS | LV_STATE_CHECKED);
             lv_obj_set_style_bg_opa(bar, LV_OPA_TRANSP, LV_PART_ITEMS | LV_STATE_CHECKED);
             lv_tabview_set_act(tv, 1, LV_ANIM_OFF);
             return bar;
         },
         {{30, 18, WHITE}, {90, 18, WHITE}}},
        {"text area focused: the cursor at the start of its text",
         [&] {
             // Without styles there is no padding, so the cursor of the empty text stands at the
             // object's left edge, x 20, in the text colour.
             lv_obj_t* ta = lv_textarea_create(scr);
             lv_obj_remove_style_all(ta);
             lv_obj_set_style_text_color(ta, lv_color_hex(0x0000FF), 0);
             lv_obj_set_pos(ta, 20, 10);
             lv_obj_set_size(ta, 100, 30);
             lv_obj_add_state(ta, LV_STATE_FOCUSED);
             return ta;
         },
         {{20, 15, BLUE}, {24, 15, WHITE}}},
        {"text area not focused: no cursor",
         [&] {
             lv_obj_t* ta = lv_textarea_create(scr);
             lv_obj_remove_style_all(ta);
             lv_obj_set_style_text_color(ta, lv_color_hex(0x0000FF), 0);
             lv_obj_set_pos(ta, 20, 10);
             lv_obj_set_size(ta, 100, 30);
             return ta;
         },
         {{20, 15, WHITE}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lv_obj_t* obj = c.build();
        UiCanvas canvas(120, 50, WHITE);
        draw_widget(obj, &canvas);
        for (const Probe& p : c.probes)
            EXPECT_EQ(canvas.at(p.x, p.y), p.color) << "at (" << p.x << ", " << p.y << ")";
        // A button matrix here is a tab view's bar, so its parent is deleted and takes the bar
        // along; deleting the bar alone would leave the view on the screen for later cases.
        lv_obj_del(lv_obj_check_type(obj, &lv_btnmatrix_class) ? lv_obj_get_parent(obj) : obj);
    }
}

// An empty text area shows its placeholder in the placeholder part's colour;
// typed text, or no placeholder, shows none of it.
TEST(TextAreaDraw, PlaceholderOnlyWhileEmpty)
{
    UiFontRoot fonts({16});
    UiHarness ui;
    struct Case {
        const char* name;
        const char* text;
        const char* placeholder;
        bool shown;
    };
    const Case cases[] = {
        {"empty with a placeholder", "", "Password", true},
        {"typed text hides it", "ab", "Password", false},
        {"empty without one", "", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lv_obj_t* ta = lv_textarea_create(lv_scr_act());
        lv_obj_remove_style_all(ta);
        lv_obj_set_style_text_font(ta, fonts.fonts[0], 0);
        lv_obj_set_style_text_color(ta, lv_color_hex(0x0000FF), 0);
        // Text is blue and the placeholder red, so counting red pixels singles out the
        // placeholder.
        lv_obj_set_style_text_color(ta, lv_color_hex(0xFF0000), LV_PART_TEXTAREA_PLACEHOLDER);
        lv_obj_set_size(ta, 120, 30);
        if (c.placeholder != nullptr)
            lv_textarea_set_placeholder_text(ta, c.placeholder);
        lv_textarea_set_text(ta, c.text);
        UiCanvas canvas(120, 30, WHITE);
        draw_widget(ta, &canvas);
        int reddish = 0;
        // Counts pixels that are mostly red. A glyph edge covering a quarter of a white pixel
        // gives 0xFFBFBF and is left out; three quarters gives 0xFF4040 and counts. Blue text
        // blended with white keeps its blue byte at 0xFF and never counts.
        for (uint32_t px : canvas.finish())
            reddish += ((px >> 16) & 0xFF) > 0xC0 && (px & 0xFF) < 0x80 && ((px >> 8) & 0xFF) < 0x80 ? 1 : 0;
        EXPECT_EQ(reddish > 10, c.shown) << reddish << " placeholder-coloured pixels";
        lv_obj_del(ta);
    }
}

// A line draws half its width past its points, so a horizontal line, whose
// area is one pixel high, shows whole through the refresh; a wider stroke
// set later redraws its new reach.
TEST(LineDraw, TheStrokeReachesPastTheArea)
{
    static const lv_point_t points[] = {{0, 0}, {60, 0}};
    UiDrawnScreen screen(100, 40);
    lv_obj_t* line = lv_line_create(lv_scr_act());
    lv_obj_set_pos(line, 20, 20);
    lv_line_set_points(line, points, 2);
    lv_obj_set_style_line_color(line, lv_color_hex(0x0000FF), 0);
    // Width 6 around y 20 reaches about 3 rows each way, so 18 and 21 are covered and 14 is not.
    lv_obj_set_style_line_width(line, 6, 0);
    screen.refresh();
    EXPECT_EQ(screen.at(40, 18), BLUE) << "above the line's area";
    EXPECT_EQ(screen.at(40, 21), BLUE) << "below it";
    EXPECT_EQ(screen.at(40, 14), WHITE);

    // Width 16 reaches about 8 rows each way. Rows 13 and 27 lay outside the first stroke, so they
    // turn blue only if the style change invalidates the new reach, not just the old one.
    lv_obj_set_style_line_width(line, 16, 0);
    screen.refresh();
    EXPECT_EQ(screen.at(40, 13), BLUE) << "the wider stroke's new reach was redrawn";
    EXPECT_EQ(screen.at(40, 27), BLUE);
}
