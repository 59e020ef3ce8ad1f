// The refresh drawing the object tree: areas redrawn into the draw buffer,
// turned for the panel and flushed; the draw steps of boxes, labels and
// pictures taking their styles; scenes compared with reviewed pictures.
#include "ui/lvgl/draw/lv_obj_draw.h"

#include "tests/support/reference_image.h"
#include "tests/support/temp_root.h"
#include "tests/support/ui_drawn_screen.h"
#include "tests/support/ui_font_root.h"
#include "tests/ui/lvgl/ui_test_scene.h"
#include "ui/lvgl/draw/lv_disp_rotation.h"
#include "ui/lvgl/font/lv_text_layout.h"
#include "ui/lvgl/img/lv_img_decoder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr uint32_t SCREEN_BLACK = 0xFF000000;
constexpr uint32_t SCREEN_RED = 0xFFFF0000;
constexpr uint32_t SCREEN_BLUE = 0xFF0000FF;

std::string text_of(const lv_area_t& a)
{
    return "(" + std::to_string(a.x1) + "," + std::to_string(a.y1) + ")-(" + std::to_string(a.x2) + "," +
           std::to_string(a.y2) + ")";
}

std::vector<std::string> texts_of(const std::vector<lv_area_t>& areas)
{
    std::vector<std::string> out;
    for (const lv_area_t& a : areas)
        out.push_back(text_of(a));
    return out;
}

::testing::AssertionResult near(uint32_t actual, uint32_t expected, int tolerance = 3)
{
    for (int shift = 0; shift < 32; shift += 8) {
        const int d = static_cast<int>((actual >> shift) & 0xFF) - static_cast<int>((expected >> shift) & 0xFF);
        if (d > tolerance || d < -tolerance)
            return ::testing::AssertionFailure() << std::hex << "0x" << actual << " is not near 0x" << expected;
    }
    return ::testing::AssertionSuccess();
}

// A black screen with a red box in its top-left corner and a blue one in
// its bottom-left corner, 10 pixels each.
void corner_boxes()
{
    lv_obj_t* scr = lv_scr_act();
    lv_obj_set_style_bg_color(scr, lv_color_black(), 0);
    lv_obj_t* top = plain_box(scr, "top", 0, 0, 10, 10);
    lv_obj_t* bottom = plain_box(scr, "bottom", 0, 470, 10, 10);
    for (lv_obj_t* box : {top, bottom})
        lv_obj_set_style_radius(box, 0, 0);
    lv_obj_set_style_bg_color(top, lv_color_hex(0xFF0000), 0);
    lv_obj_set_style_bg_color(bottom, lv_color_hex(0x0000FF), 0);
}

// A picture of four coloured quarters (a turn tells itself from a mirror):
// red, green / blue, grey.
void write_quarters(const TempDeviceRoot& root, const std::string& device_path)
{
    std::vector<uint32_t> quarters(40 * 40);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            quarters[y * 40 + x] = y < 20 ? (x < 20 ? 0xFFE02020 : 0xFF20C020) : (x < 20 ? 0xFF2040E0 : 0xFF808080);
    root.write_file(device_path, "");
    ASSERT_TRUE(reference_image::write_png(root.path(device_path), quarters, 40, 40));
    lv_img_cache_invalidate_src(nullptr);
}

} // namespace

// The first refresh draws the whole screen and flushes it; where each screen
// pixel lands on the panel depends on the display's rotation.
TEST(RefreshDraw, WholeScreenFlushedForEachDisplay)
{
    struct Probe {
        int x, y;
        uint32_t color;
    };
    struct Case {
        const char* name;
        lv_coord_t hor, ver;
        lv_disp_rot_t rotated;
        uint32_t buffer_pixels;  // 0: the whole screen
        std::vector<std::string> flushed;
        std::vector<Probe> probes;
    };
    const Case cases[] = {
        // The panel's first pixel shows the screen's bottom-left one, the last
        // of its first row the screen's top-left one.
        {"turned by 270 degrees", 480, 272, LV_DISP_ROT_270, 0, {"(0,0)-(479,271)"},
         {{0, 0, SCREEN_BLUE},
          {479, 0, SCREEN_RED},
          {0, 271, SCREEN_BLACK},
          {470, 9, SCREEN_RED},
          {479, 10, SCREEN_BLACK}}},
        {"unrotated", 272, 480, LV_DISP_ROT_NONE, 0, {"(0,0)-(271,479)"},
         {{0, 0, SCREEN_RED}, {0, 479, SCREEN_BLUE}, {271, 0, SCREEN_BLACK}, {10, 0, SCREEN_BLACK}}},
        {"a draw buffer smaller than the screen", 480, 272, LV_DISP_ROT_270, 480 * 271, {}, {}},
        {"a rotation the renderer does not turn", 480, 272, LV_DISP_ROT_90, 0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UiDrawnScreen screen(c.hor, c.ver, c.rotated);
        if (c.buffer_pixels != 0)
            screen.ui().disp()->driver->draw_buf->size = c.buffer_pixels;
        corner_boxes();
        screen.refresh();
        EXPECT_EQ(texts_of(screen.flushed), c.flushed);
        for (const Probe& p : c.probes)
            EXPECT_EQ(screen.at(p.x, p.y), p.color) << std::hex << "at " << std::dec << p.x << "," << p.y;
    }
}

// After the first frame a change redraws and flushes only its own area.
TEST(RefreshDraw, AChangeFlushesOnlyItsArea)
{
    struct Case {
        const char* name;
        lv_coord_t hor, ver;
        lv_disp_rot_t rotated;
        std::string flushed;
        int x, y;  // a panel pixel inside the changed box
    };
    const Case cases[] = {
        {"turned by 270 degrees", 480, 272, LV_DISP_ROT_270, "(420,100)-(459,129)", 440, 110},
        {"unrotated, rows narrower than the screen", 272, 480, LV_DISP_ROT_NONE, "(100,20)-(129,59)", 110, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UiDrawnScreen screen(c.hor, c.ver, c.rotated);
        corner_boxes();
        lv_obj_t* box = plain_box(lv_scr_act(), "box", 100, 20, 30, 40);
        lv_obj_set_style_radius(box, 0, 0);
        screen.refresh();
        lv_obj_set_style_bg_color(box, lv_color_hex(0x10E060), 0);
        screen.refresh();
        EXPECT_EQ(texts_of(screen.flushed), std::vector<std::string>{c.flushed});
        EXPECT_EQ(screen.at(c.x, c.y), 0xFF10E060u);
    }
}

// A flush that reports itself done later is waited for through wait_cb
// before the next area reuses the turn buffer.
TEST(RefreshDraw, WaitsForAFlushReportedLater)
{
    UiDrawnScreen screen(480, 272, LV_DISP_ROT_270);
    static int flushes, waits;
    flushes = waits = 0;
    lv_disp_drv_t* drv = screen.ui().disp()->driver;
    drv->flush_cb = [](lv_disp_drv_t*, const lv_area_t*, lv_color_t*) { ++flushes; };
    drv->wait_cb = [](lv_disp_drv_t* d) {
        if (++waits == 3)
            lv_disp_flush_ready(d);
    };
    screen.refresh();
    EXPECT_EQ(flushes, 1);
    EXPECT_EQ(waits, 3);
    EXPECT_EQ(drv->draw_buf->flushing, 0);
}

// What an object's styles draw, seen on an unrotated 100 x 100 screen with
// a 50 x 50 box at (10, 10) over black.
TEST(ObjectDrawSteps, StylesReachThePixels)
{
    struct Probe {
        int x, y;
        uint32_t color;
    };
    struct Case {
        const char* name;
        std::function<void(lv_obj_t* box)> style;
        std::vector<Probe> probes;
    };
    const Case cases[] = {
        {"background colour", [](lv_obj_t* b) { lv_obj_set_style_bg_color(b, lv_color_hex(0x2050C0), 0); },
         {{35, 35, 0xFF2050C0}, {9, 35, SCREEN_BLACK}, {60, 35, SCREEN_BLACK}}},
        {"the object's opacity",
         [](lv_obj_t* b) {
             lv_obj_set_style_bg_color(b, lv_color_hex(0xFF0000), 0);
             lv_obj_set_style_opa(b, LV_OPA_50, 0);
         },
         {{35, 35, 0xFF7F0000}}},
        {"a transparent background", [](lv_obj_t* b) { lv_obj_set_style_bg_opa(b, LV_OPA_TRANSP, 0); },
         {{35, 35, SCREEN_BLACK}}},
        {"a border",
         [](lv_obj_t* b) {
             lv_obj_set_style_border_width(b, 4, 0);
             lv_obj_set_style_border_color(b, lv_color_hex(0x00FF00), 0);
         },
         {{11, 35, 0xFF00FF00}, {58, 35, 0xFF00FF00}, {35, 13, 0xFF00FF00}, {35, 35, 0xFFFFFFFF}}},
        {"a border on the left only",
         [](lv_obj_t* b) {
             lv_obj_set_style_border_width(b, 4, 0);
             lv_obj_set_style_border_color(b, lv_color_hex(0x00FF00), 0);
             lv_obj_set_style_border_side(b, LV_BORDER_SIDE_LEFT, 0);
         },
         {{11, 35, 0xFF00FF00}, {58, 35, 0xFFFFFFFF}, {35, 11, 0xFFFFFFFF}}},
        {"a corner radius", [](lv_obj_t* b) { lv_obj_set_style_radius(b, 20, 0); },
         {{11, 11, SCREEN_BLACK}, {35, 11, 0xFFFFFFFF}}},
        {"no corner radius", [](lv_obj_t* b) { lv_obj_set_style_radius(b, 0, 0); }, {{10, 10, 0xFFFFFFFF}}},
        {"a vertical gradient",
         [](lv_obj_t* b) {
             lv_obj_set_style_radius(b, 0, 0);
             lv_obj_set_style_bg_grad_color(b, lv_color_black(), 0);
             lv_obj_set_style_bg_grad_dir(b, LV_GRAD_DIR_VER, 0);
         },
         {{35, 10, 0xFFFAFAFA}, {35, 59, 0xFF050505}, {35, 35, 0xFF7F7F7F}}},
        {"hidden", [](lv_obj_t* b) { lv_obj_add_flag(b, LV_OBJ_FLAG_HIDDEN); }, {{35, 35, SCREEN_BLACK}}},
        {"a child clipped to its parent",
         [](lv_obj_t* b) {
             lv_obj_set_style_radius(b, 0, 0);
             lv_obj_t* child = plain_box(b, "child", 30, 30, 50, 50);
             lv_obj_set_style_radius(child, 0, 0);
             lv_obj_set_style_bg_color(child, lv_color_hex(0x0000FF), 0);
         },
         {{50, 50, SCREEN_BLUE}, {65, 65, SCREEN_BLACK}, {35, 35, 0xFFFFFFFF}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UiDrawnScreen screen(100, 100);
        lv_obj_set_style_bg_color(lv_scr_act(), lv_color_black(), 0);
        lv_obj_t* box = plain_box(lv_scr_act(), "box", 10, 10, 50, 50);
        c.style(box);
        screen.refresh();
        for (const Probe& p : c.probes)
            EXPECT_TRUE(near(screen.at(p.x, p.y), p.color, 4)) << "at " << p.x << "," << p.y;
    }
}

// A label's size follows its text in its font, and its text is drawn there
// and nowhere else.
TEST(ObjectDrawSteps, LabelsSizeAndDrawTheirText)
{
    UiFontRoot fonts({16});
    const lv_font_t* font = fonts.fonts[0];
    struct Case {
        const char* name;
        const char* text;
        lv_coord_t width;  // 0: as wide as the text
        int height_lines;  // 0: as high as the text
        lv_label_long_mode_t mode;
        bool recolor;
        int lines;          // the label's height in lines, at least
        uint32_t ink;       // a colour the text shows
    };
    const Case cases[] = {
        {"as wide as its text", "Hello", 0, 0, LV_LABEL_LONG_WRAP, false, 1, 0xFF202020},
        {"wrapped at its width", "one two three four five", 60, 0, LV_LABEL_LONG_WRAP, false, 3, 0xFF202020},
        {"Chinese wrapped at its width", "喷嘴正在加热请稍候", 60, 0, LV_LABEL_LONG_WRAP, false, 3, 0xFF202020},
        {"cut with dots", "one two three four five", 60, 1, LV_LABEL_LONG_DOT, false, 1, 0xFF202020},
        {"colour markup", "#ff0000 red# text", 0, 0, LV_LABEL_LONG_WRAP, true, 1, 0xFFFF0000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UiDrawnScreen screen(200, 120);
        lv_obj_t* label = lv_label_create(lv_scr_act());
        lv_obj_set_style_text_font(label, font, 0);
        lv_obj_set_style_text_color(label, lv_color_hex(0x202020), 0);
        lv_label_set_recolor(label, c.recolor);
        lv_label_set_long_mode(label, c.mode);
        lv_label_set_text(label, c.text);
        lv_obj_set_pos(label, 20, 30);
        if (c.width != 0)
            lv_obj_set_width(label, c.width);
        if (c.height_lines != 0)
            lv_obj_set_height(label, static_cast<lv_coord_t>(c.height_lines * font->line_height));
        lv_obj_update_layout(label);
        lv_point_t size;
        lv_txt_get_size(&size, c.text, font, 0, 0, c.width != 0 ? c.width : LV_COORD_MAX,
                        c.recolor ? LV_TEXT_FLAG_RECOLOR : LV_TEXT_FLAG_NONE);
        if (c.width == 0) {
            EXPECT_EQ(lv_obj_get_width(label), size.x);
        }
        EXPECT_EQ(lv_obj_get_height(label), c.height_lines != 0 ? c.height_lines * font->line_height : size.y);
        EXPECT_GE(lv_obj_get_height(label), c.lines * font->line_height);

        screen.refresh();
        lv_area_t area;
        lv_obj_get_coords(label, &area);
        int inside = 0, outside = 0, ink = 0;
        for (int y = 0; y < screen.panel_height; ++y)
            for (int x = 0; x < screen.panel_width; ++x) {
                const uint32_t px = screen.at(x, y);
                const bool in = x >= area.x1 && x <= area.x2 && y >= area.y1 && y <= area.y2;
                if (px != 0xFFFFFFFF)
                    ++(in ? inside : outside);
                ink += near(px, c.ink, 8) ? 1 : 0;
            }
        EXPECT_GT(inside, 0);
        EXPECT_EQ(outside, 0);
        EXPECT_GT(ink, 0);
    }
}

// A picture takes its file's size and draws zoomed and turned about its pivot.
TEST(ObjectDrawSteps, PicturesSizeAndDrawFromTheirFile)
{
    struct Probe {
        int x, y;
        uint32_t color;
    };
    struct Case {
        const char* name;
        uint16_t zoom;
        int16_t angle;
        std::vector<Probe> probes;
    };
    // The picture sits at (20, 30), 40 x 40, its pivot its centre (40, 50).
    const Case cases[] = {
        {"as it is", 256, 0, {{22, 32, 0xFFE02020}, {58, 32, 0xFF20C020}, {22, 68, 0xFF2040E0}}},
        {"zoomed to one half", 128, 0, {{32, 42, 0xFFE02020}, {22, 32, 0xFFFFFFFF}, {48, 58, 0xFF808080}}},
        {"a quarter turn", 256, 900, {{22, 32, 0xFF2040E0}, {58, 32, 0xFFE02020}, {58, 68, 0xFF20C020}}},
    };
    TempDeviceRoot root;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UiDrawnScreen screen(100, 100);
        write_quarters(root, "/app/quarters.png");
        lv_obj_t* img = lv_img_create(lv_scr_act());
        lv_img_set_src(img, "S:/app/quarters.png");
        lv_obj_set_pos(img, 20, 30);
        lv_img_set_zoom(img, c.zoom);
        lv_img_set_angle(img, c.angle);
        lv_obj_update_layout(img);
        EXPECT_EQ(lv_obj_get_width(img), 40);
        EXPECT_EQ(lv_obj_get_height(img), 40);
        screen.refresh();
        for (const Probe& p : c.probes)
            EXPECT_TRUE(near(screen.at(p.x, p.y), p.color, 8)) << "at " << p.x << "," << p.y;
    }
    lv_img_cache_invalidate_src(nullptr);
}

namespace {

// The screen as the interface drew it: the panel turned back, when turned.
std::vector<uint32_t> screen_pixels(const UiDrawnScreen& screen, bool turned, int* width, int* height)
{
    if (!turned) {
        *width = screen.panel_width;
        *height = screen.panel_height;
        return screen.panel;
    }
    *width = screen.panel_height;
    *height = screen.panel_width;
    std::vector<uint32_t> out(screen.panel.size());
    for (int y = 0; y < *height; ++y)
        for (int x = 0; x < *width; ++x) {
            const lv_point_t p = lv_disp_rot270_to_panel(lv_point_t{static_cast<lv_coord_t>(x), static_cast<lv_coord_t>(y)},
                                                         static_cast<lv_coord_t>(*height));
            out[static_cast<size_t>(y) * *width + x] = screen.at(p.x, p.y);
        }
    return out;
}

::testing::AssertionResult matches_screen_reference(const char* name, const UiDrawnScreen& screen, bool turned)
{
    int width = 0, height = 0;
    const std::vector<uint32_t> pixels = screen_pixels(screen, turned, &width, &height);
    return reference_image::matches(UI_REFERENCE_DIR, name, pixels, width, height);
}

lv_obj_t* styled_box(lv_obj_t* parent, lv_coord_t x, lv_coord_t y, lv_coord_t w, lv_coord_t h)
{
    lv_obj_t* box = lv_obj_create(parent);
    lv_obj_remove_style_all(box);
    lv_obj_set_pos(box, x, y);
    lv_obj_set_size(box, w, h);
    lv_obj_set_style_bg_opa(box, LV_OPA_COVER, 0);
    return box;
}

} // namespace

// Boxes drawn by the refresh from their styles: a rounded box with a border
// and a vertical gradient at partial opacity over another, and a box with a
// horizontal gradient and borders on two sides holding a child that
// overflows it (clipped).
TEST(ReferenceScene, ObjectBoxesThroughTheRefresh)
{
    UiDrawnScreen screen(160, 120);
    lv_obj_set_style_bg_color(lv_scr_act(), lv_color_hex(0xE0E0E0), 0);
    lv_obj_t* under = styled_box(lv_scr_act(), 10, 10, 70, 60);
    lv_obj_set_style_radius(under, 8, 0);
    lv_obj_set_style_bg_color(under, lv_color_hex(0x2050C0), 0);

    lv_obj_t* over = styled_box(lv_scr_act(), 45, 40, 80, 60);
    lv_obj_set_style_radius(over, 14, 0);
    lv_obj_set_style_bg_opa(over, LV_OPA_60, 0);
    lv_obj_set_style_bg_color(over, lv_color_hex(0xFFD000), 0);
    lv_obj_set_style_bg_grad_color(over, lv_color_hex(0x10A040), 0);
    lv_obj_set_style_bg_grad_dir(over, LV_GRAD_DIR_VER, 0);
    lv_obj_set_style_border_width(over, 3, 0);
    lv_obj_set_style_border_color(over, lv_color_hex(0x801010), 0);

    lv_obj_t* sides = styled_box(lv_scr_act(), 95, 5, 60, 30);
    lv_obj_set_style_bg_color(sides, lv_color_hex(0xFFFFFF), 0);
    lv_obj_set_style_bg_grad_color(sides, lv_color_hex(0x000000), 0);
    lv_obj_set_style_bg_grad_dir(sides, LV_GRAD_DIR_HOR, 0);
    lv_obj_set_style_border_width(sides, 2, 0);
    lv_obj_set_style_border_side(sides, LV_BORDER_SIDE_BOTTOM | LV_BORDER_SIDE_LEFT, 0);
    lv_obj_set_style_border_color(sides, lv_color_hex(0xE00000), 0);
    lv_obj_t* child = styled_box(sides, 40, 15, 40, 40);
    lv_obj_set_style_radius(child, LV_RADIUS_CIRCLE, 0);
    lv_obj_set_style_bg_color(child, lv_color_hex(0x8020C0), 0);

    screen.refresh();
    EXPECT_TRUE(matches_screen_reference("refresh_boxes", screen, false));
}

// Labels drawn by the refresh on a turned panel, the screen turned back for
// the picture: English and Chinese text wrapping, ending in dots, with
// colour markup, aligned left, centred and right.
TEST(ReferenceScene, LabelsThroughTheRefresh)
{
    UiFontRoot fonts({16});
    UiDrawnScreen screen(240, 200, LV_DISP_ROT_270);  // a 200 x 240 screen
    struct Label {
        lv_area_t area;  // x, y, width, height (0: as high as the text)
        const char* text;
        lv_label_long_mode_t mode;
        lv_text_align_t align;
        bool recolor;
    } labels[] = {
        {{5, 5, 190, 0}, "The nozzle is heating, please wait a moment.", LV_LABEL_LONG_WRAP, LV_TEXT_ALIGN_LEFT, false},
        {{5, 50, 190, 0}, "喷嘴正在加热，请稍候。打印即将开始。", LV_LABEL_LONG_WRAP, LV_TEXT_ALIGN_CENTER, false},
        {{5, 100, 120, 1}, "A file name far too long to fit", LV_LABEL_LONG_DOT, LV_TEXT_ALIGN_LEFT, false},
        {{5, 125, 120, 1}, "一个很长很长的文件名称显示不下", LV_LABEL_LONG_DOT, LV_TEXT_ALIGN_LEFT, false},
        {{5, 150, 190, 0}, "Bed #ff0000 60°C# nozzle #0060ff 210°C#\n热床 #ff0000 就绪#", LV_LABEL_LONG_WRAP,
         LV_TEXT_ALIGN_RIGHT, true},
    };
    lv_obj_set_style_text_font(lv_scr_act(), fonts.fonts[0], 0);  // inherited by the labels
    for (const Label& l : labels) {
        lv_obj_t* label = lv_label_create(lv_scr_act());
        lv_obj_set_style_text_color(label, lv_color_hex(0x202020), 0);
        lv_obj_set_style_text_align(label, l.align, 0);
        lv_label_set_recolor(label, l.recolor);
        lv_label_set_long_mode(label, l.mode);
        lv_label_set_text(label, l.text);
        lv_obj_set_pos(label, l.area.x1, l.area.y1);
        lv_obj_set_width(label, l.area.x2);
        if (l.area.y2 != 0)
            lv_obj_set_height(label, static_cast<lv_coord_t>(l.area.y2 * fonts.fonts[0]->line_height));
    }
    screen.refresh();
    EXPECT_EQ(texts_of(screen.flushed), std::vector<std::string>{"(0,0)-(239,199)"});
    EXPECT_TRUE(matches_screen_reference("refresh_labels", screen, true));
}
