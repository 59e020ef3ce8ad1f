/*
 * Draws single rectangles and lines on small black canvases and checks chosen pixels against
 * computed values, with no reference pictures. The shapes are pure red, so the red channel alone
 * tells how much of a pixel was covered or blended. Exact colours are expected where a pixel is
 * fully in or out, and a tolerance is allowed for opacity and curved edges.
 */
#include "ui/lvgl/draw/lv_draw.h"

#include "tests/support/ui_canvas.h"

#include <gtest/gtest.h>

namespace {

// Pixels are packed as 0xAARRGGBB, so red sits in bits 16 to 23.
int red_of(uint32_t pixel)
{
    return static_cast<int>((pixel >> 16) & 0xFF);
}

} // namespace

TEST(DrawRect, FillsOnlyTheClipAndBlendsItsOpacity)
{
    struct Case {
        const char* what;
        lv_opa_t opa;
        lv_area_t clip;
        int inside_red;   // at (5, 5)
        int outside_red;  // at (15, 5)
    } cases[] = {
        {"cover", LV_OPA_COVER, {0, 0, 19, 9}, 255, 255},
        {"half", LV_OPA_50, {0, 0, 19, 9}, 127, 127},
        {"clipped to the left half", LV_OPA_COVER, {0, 0, 9, 9}, 255, 0},
        {"clip outside the buffer", LV_OPA_COVER, {30, 30, 40, 40}, 0, 0},
        {"too faint to draw", 1, {0, 0, 19, 9}, 0, 0},
    };
    for (const Case& c : cases) {
        UiCanvas canvas(20, 10, 0xFF000000);
        // The context keeps a pointer, not a copy, so the clip must outlive the draw call. The
        // probes at x 5 and 15 lie on either side of x 9, where the half clip ends.
        canvas.ctx.clip_area = &c.clip;
        lv_draw_rect_dsc_t dsc;
        lv_draw_rect_dsc_init(&dsc);
        dsc.bg_color = lv_color_hex(0xFF0000);
        dsc.bg_opa = c.opa;
        const lv_area_t all{0, 0, 19, 9};
        lv_draw_rect(&canvas.ctx, &dsc, &all);
        EXPECT_NEAR(red_of(canvas.at(5, 5)), c.inside_red, 1) << c.what;
        EXPECT_NEAR(red_of(canvas.at(15, 5)), c.outside_red, 1) << c.what;
        canvas.ctx.clip_area = &canvas.area;
    }
}

TEST(DrawRect, BorderSidesAndCircleRadius)
{
    UiCanvas canvas(20, 20, 0xFF000000);
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    // With no fill, a side that is not drawn stays black and can be told from a drawn one.
    dsc.bg_opa = LV_OPA_TRANSP;
    dsc.border_width = 2;
    dsc.border_color = lv_color_hex(0xFF0000);
    dsc.border_side = LV_BORDER_SIDE_TOP | LV_BORDER_SIDE_RIGHT;
    const lv_area_t box{0, 0, 19, 19};
    lv_draw_rect(&canvas.ctx, &dsc, &box);
    EXPECT_EQ(canvas.at(10, 1), 0xFFFF0000u);   // top
    EXPECT_EQ(canvas.at(18, 10), 0xFFFF0000u);  // right
    EXPECT_EQ(canvas.at(10, 18), 0xFF000000u);  // no bottom
    EXPECT_EQ(canvas.at(1, 10), 0xFF000000u);   // no left
    EXPECT_EQ(canvas.at(10, 2), 0xFF000000u);   // the border is two pixels wide

    // A circle: the corners stay empty, the middle of each edge is filled
    // (but for the anti-aliased fringe where the curve crosses the pixel).
    UiCanvas circle(20, 20, 0xFF000000);
    // Starting over clears the border and the transparent fill set for the first box.
    lv_draw_rect_dsc_init(&dsc);
    dsc.radius = LV_RADIUS_CIRCLE;
    dsc.bg_color = lv_color_hex(0xFF0000);
    lv_draw_rect(&circle.ctx, &dsc, &box);
    EXPECT_EQ(circle.at(0, 0), 0xFF000000u);
    EXPECT_EQ(circle.at(19, 19), 0xFF000000u);
    // The curve falls away by at most 10 - sqrt(99), about 0.05 pixel, across this pixel, so it is
    // nearly full; 0xE0 is 224 of 255.
    EXPECT_GE(red_of(circle.at(10, 0)), 0xE0);
    EXPECT_GE(red_of(circle.at(0, 10)), 0xE0);
    EXPECT_EQ(circle.at(10, 10), 0xFFFF0000u);
}

TEST(DrawLine, CoversWholePixelsFromEndToEnd)
{
    struct Case {
        lv_coord_t width;
        lv_point_t p1, p2;
        // The end point is left out: x 2 to 12 covers 2 to 11. An even width takes its extra row
        // on the lower side, so width 2 at y 5 covers rows 4 and 5.
        lv_area_t covered;  // every pixel of it fully, none around it
    } cases[] = {
        {1, {2, 5}, {12, 5}, {2, 5, 11, 5}},
        {2, {2, 5}, {12, 5}, {2, 4, 11, 5}},
        {3, {4, 2}, {4, 12}, {3, 2, 5, 11}},
    };
    for (const Case& c : cases) {
        UiCanvas canvas(16, 16, 0xFF000000);
        lv_draw_line_dsc_t dsc;
        lv_draw_line_dsc_init(&dsc);
        dsc.width = c.width;
        dsc.color = lv_color_hex(0xFF0000);
        lv_draw_line(&canvas.ctx, &dsc, &c.p1, &c.p2);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const bool in = x >= c.covered.x1 && x <= c.covered.x2 && y >= c.covered.y1 && y <= c.covered.y2;
                // A wrong pixel ends the test at once instead of reporting up to 256 failures for
                // one line.
                ASSERT_EQ(canvas.at(x, y), in ? 0xFFFF0000u : 0xFF000000u) << "width " << c.width << " at " << x
                                                                           << "," << y;
            }
    }
}
