// Small scenes drawn and compared with their reviewed pictures in
// tests/ui/reference (scripts/ui-references.sh rewrites them for review).
#include "ui/lvgl/draw/lv_draw.h"

#include "tests/support/reference_image.h"
#include "tests/support/ui_canvas.h"
#include "tests/support/ui_font_root.h"
#include "ui/lvgl/font/lv_text_layout.h"
#include "ui/lvgl/img/lv_fs.h"
#include "ui/lvgl/img/lv_img_decoder.h"

#include <gtest/gtest.h>

namespace {

::testing::AssertionResult matches_reference(const char* name, UiCanvas& canvas)
{
    return reference_image::matches(UI_REFERENCE_DIR, name, canvas.finish(), canvas.width, canvas.height);
}

} // namespace

// Draw order matters here: the box at partial opacity goes on after the blue one, so the picture
// shows blending where they overlap, x 40 to 69 and y 30 to 59.
TEST(ReferenceScene, RoundedGradientBoxOverAnother)
{
    UiCanvas canvas(120, 90, 0xFFE0E0E0);
    lv_draw_rect_dsc_t under;
    lv_draw_rect_dsc_init(&under);
    under.radius = 8;
    under.bg_color = lv_color_hex(0x2050C0);
    const lv_area_t under_area{10, 10, 69, 59};
    lv_draw_rect(&canvas.ctx, &under, &under_area);

    lv_draw_rect_dsc_t over;
    lv_draw_rect_dsc_init(&over);
    over.radius = 14;
    over.bg_opa = LV_OPA_60;
    over.bg_grad.dir = LV_GRAD_DIR_VER;
    over.bg_grad.stops[0].color = lv_color_hex(0xFFD000);
    over.bg_grad.stops[1].color = lv_color_hex(0x10A040);
    over.border_width = 3;
    over.border_color = lv_color_hex(0x801010);
    const lv_area_t over_area{40, 30, 109, 79};
    lv_draw_rect(&canvas.ctx, &over, &over_area);

    // Borders on chosen sides only, and a horizontal gradient.
    lv_draw_rect_dsc_t sides;
    lv_draw_rect_dsc_init(&sides);
    sides.bg_grad.dir = LV_GRAD_DIR_HOR;
    sides.bg_grad.stops[0].color = lv_color_hex(0xFFFFFF);
    sides.bg_grad.stops[1].color = lv_color_hex(0x000000);
    sides.border_width = 2;
    sides.border_side = LV_BORDER_SIDE_BOTTOM | LV_BORDER_SIDE_LEFT;
    sides.border_color = lv_color_hex(0xE00000);
    const lv_area_t sides_area{80, 5, 114, 24};
    lv_draw_rect(&canvas.ctx, &sides, &sides_area);
    EXPECT_TRUE(matches_reference("rounded_box", canvas));
}

TEST(ReferenceScene, DashedAndRoundedLines)
{
    UiCanvas canvas(120, 60);
    lv_draw_line_dsc_t dashed;
    lv_draw_line_dsc_init(&dashed);
    dashed.width = 3;
    // Dash and gap repeat every 12 pixels. Neither line is a whole number of repeats (100 pixels
    // is 8 and 4 left over, 35 is 2 and 11 left over), so the picture also fixes how a line ends.
    dashed.dash_width = 8;
    dashed.dash_gap = 4;
    dashed.color = lv_color_hex(0x303030);
    const lv_point_t a{10, 10}, b{110, 10};
    lv_draw_line(&canvas.ctx, &dashed, &a, &b);
    const lv_point_t c{10, 20}, d{10, 55};
    lv_draw_line(&canvas.ctx, &dashed, &c, &d);

    lv_draw_line_dsc_t round;
    lv_draw_line_dsc_init(&round);
    round.width = 6;
    round.round_start = 1;
    round.round_end = 1;
    round.color = lv_color_hex(0x1060E0);
    const lv_point_t e{30, 50}, f{105, 25};
    lv_draw_line(&canvas.ctx, &round, &e, &f);
    EXPECT_TRUE(matches_reference("dashed_line", canvas));
}

TEST(ReferenceScene, PictureZoomedToHalfAndTurned)
{
    TempDeviceRoot root;
    lv_fs_stdio_init();
    // Null drops all cached pictures, so one decoded earlier under the same path cannot stand in
    // for the file written below.
    lv_img_cache_invalidate_src(nullptr);
    // Four coloured quarters tell a turn from a mirror.
    std::vector<uint32_t> quarters(40 * 40);
    // Stored row by row: red and green above, blue and half-transparent black below, the last one
    // showing that alpha is blended. Pixel (25, 30) is index 1225 and falls in that quarter.
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            quarters[y * 40 + x] = y < 20 ? (x < 20 ? 0xFFE02020 : 0xFF20C020) : (x < 20 ? 0xFF2040E0 : 0x80000000);
    root.write_file("/app/quarters.png", "");
    ASSERT_TRUE(reference_image::write_png(root.path("/app/quarters.png"), quarters, 40, 40));

    UiCanvas canvas(150, 60);
    lv_draw_img_dsc_t dsc;
    lv_draw_img_dsc_init(&dsc);
    const lv_area_t plain{5, 10, 44, 49};
    lv_draw_img(&canvas.ctx, &dsc, &plain, "S:/app/quarters.png");
    dsc.zoom = 128;  // about the top-left corner: 20 x 20 at (55, 10)
    // The area keeps the unzoomed 40 x 40 size; 40 * 128 / 256 = 20, so x 55 to 74 and y 10 to 29
    // are drawn.
    const lv_area_t half{55, 10, 94, 49};
    lv_draw_img(&canvas.ctx, &dsc, &half, "S:/app/quarters.png");
    // The three draws share one descriptor, so the zoom must be undone or the turned picture would
    // be halved too.
    dsc.zoom = LV_IMG_ZOOM_NONE;
    dsc.angle = 900;  // a quarter turn clockwise about the centre
    // The pivot counts from the picture's top-left corner. The turn brings source pixel (5, 34),
    // in the bottom-left quarter, to (5, 5), which is canvas pixel (105, 15).
    dsc.pivot = lv_point_t{20, 20};
    const lv_area_t turned{100, 10, 139, 49};
    lv_draw_img(&canvas.ctx, &dsc, &turned, "S:/app/quarters.png");
    // The turned picture's top-left quarter is the blue one.
    EXPECT_EQ(canvas.at(105, 15), 0xFF2040E0u);
    EXPECT_TRUE(matches_reference("picture_zoom_turn", canvas));
    // Leaves nothing of this temporary file in the cache for a later test that uses the same path.
    lv_img_cache_invalidate_src(nullptr);
}

TEST(ReferenceScene, EnglishAndChineseLabels)
{
    UiFontRoot fonts({16});
    UiCanvas canvas(200, 190);
    lv_draw_label_dsc_t dsc;
    lv_draw_label_dsc_init(&dsc);
    dsc.font = fonts.fonts[0];
    dsc.color = lv_color_hex(0x202020);
    struct Label {
        lv_area_t area;
        const char* text;
        lv_text_align_t align;
        lv_text_flag_t flag;
        bool dots;
    } labels[] = {
        {{5, 5, 194, 44}, "The nozzle is heating, please wait a moment.", LV_TEXT_ALIGN_LEFT, LV_TEXT_FLAG_NONE, false},
        {{5, 50, 194, 89}, "喷嘴正在加热，请稍候。打印即将开始。", LV_TEXT_ALIGN_CENTER, LV_TEXT_FLAG_NONE, false},
        {{5, 95, 124, 114}, "A file name far too long to fit", LV_TEXT_ALIGN_LEFT, LV_TEXT_FLAG_NONE, true},
        {{5, 120, 124, 139}, "一个很长很长的文件名称显示不下", LV_TEXT_ALIGN_LEFT, LV_TEXT_FLAG_NONE, true},
        {{5, 145, 194, 184}, "Bed #ff0000 60°C# nozzle #0060ff 210°C#\n热床 #ff0000 就绪#", LV_TEXT_ALIGN_RIGHT,
         LV_TEXT_FLAG_RECOLOR, false},
    };
    lv_text_layout_t layout;
    for (const Label& label : labels) {
        lv_text_layout_params_t params;
        lv_text_layout_params_init(&params);
        params.text = label.text;
        params.font = dsc.font;
        // Widths and heights count both edges: 5 to 194 by 5 to 44 gives a limit of 190 x 40.
        params.max_width = lv_area_get_width(&label.area);
        params.max_height = lv_area_get_height(&label.area);
        params.flag = label.flag;
        params.dots = label.dots;
        lv_text_layout(&layout, &params);
        // The dots field is both request and expectation: the two file names must be too long for
        // their 120 x 20 boxes, and the other labels must fit whole.
        EXPECT_EQ(layout.cut, label.dots) << label.text;
        // Alignment is no layout parameter; it goes to the draw call, which gets the area as well
        // as the finished lines.
        dsc.align = label.align;
        lv_draw_label_layout(&canvas.ctx, &dsc, &label.area, &layout);
    }
    EXPECT_TRUE(matches_reference("labels", canvas));
}
