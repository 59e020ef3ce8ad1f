/*
 * Draws labels in a real font on a small canvas and judges the pixels that result. Positions are
 * checked as ranges for the outermost ink and colours by counting exact values, so the tests do
 * not depend on the precise shape of the glyphs.
 */
#include "ui/lvgl/draw/lv_draw.h"

#include "tests/support/ui_canvas.h"
#include "tests/support/ui_font_root.h"

#include <gtest/gtest.h>

namespace {

// The columns and rows that hold ink (anything but the white background).
struct Ink {
    // The limits start inside out, so the first ink pixel sets all four; x2 still at -1 means that
    // none was found.
    int x1 = 1 << 30, y1 = 1 << 30, x2 = -1, y2 = -1;
    bool any() const { return x2 >= 0; }
};

Ink ink_of(UiCanvas& canvas)
{
    Ink ink;
    const std::vector<uint32_t>& pixels = canvas.finish();
    for (int y = 0; y < canvas.height; ++y)
        for (int x = 0; x < canvas.width; ++x)
            if (pixels[y * canvas.width + x] != 0xFFFFFFFF) {
                ink.x1 = std::min(ink.x1, x);
                ink.x2 = std::max(ink.x2, x);
                ink.y1 = std::min(ink.y1, y);
                ink.y2 = std::max(ink.y2, y);
            }
    return ink;
}

} // namespace

TEST(DrawLabel, AlignmentScrollingAndTheAreaLimitTheInk)
{
    // Declared outside the loop because each case borrows its font, which has to last until
    // FreeType is shut down at the end of the test.
    UiFontRoot fonts({16});
    const lv_area_t area{20, 10, 179, 49};  // 160 wide
    struct Case {
        const char* what;
        lv_text_align_t align;
        lv_coord_t ofs_x, ofs_y;
        // A min_x1 of -1 marks a case that must leave no ink. Right-aligned text may end up to 7
        // pixels short of the area's last column, 179. Scrolled by -20, the text would begin at
        // column 0, so its ink must start exactly at the area's edge, 20.
        int min_x1, max_x1;  // where the ink may start
        int min_x2, max_x2;  // and end
    } cases[] = {
        {"left", LV_TEXT_ALIGN_LEFT, 0, 0, 20, 23, 21, 80},
        {"centre", LV_TEXT_ALIGN_CENTER, 0, 0, 60, 110, 70, 140},
        {"right", LV_TEXT_ALIGN_RIGHT, 0, 0, 110, 170, 172, 179},
        // Scrolled left past the area's edge: cut at the edge, never beyond it.
        {"scrolled", LV_TEXT_ALIGN_LEFT, -20, 0, 20, 20, 21, 60},
        {"scrolled out", LV_TEXT_ALIGN_LEFT, -400, 0, -1, -1, -1, -1},
        {"scrolled down out", LV_TEXT_ALIGN_LEFT, 0, 60, -1, -1, -1, -1},
    };
    for (const Case& c : cases) {
        // A fresh canvas for each case, or ink from the one before would count.
        UiCanvas canvas(200, 60);
        lv_draw_label_dsc_t dsc;
        lv_draw_label_dsc_init(&dsc);
        dsc.font = fonts.fonts[0];
        dsc.align = c.align;
        dsc.ofs_x = c.ofs_x;
        dsc.ofs_y = c.ofs_y;
        lv_draw_label(&canvas.ctx, &dsc, &area, "Heating");
        const Ink ink = ink_of(canvas);
        if (c.min_x1 < 0) {
            EXPECT_FALSE(ink.any()) << c.what;
            continue;
        }
        ASSERT_TRUE(ink.any()) << c.what;
        EXPECT_GE(ink.x1, c.min_x1) << c.what;
        EXPECT_LE(ink.x1, c.max_x1) << c.what;
        EXPECT_GE(ink.x2, c.min_x2) << c.what;
        EXPECT_LE(ink.x2, c.max_x2) << c.what;
        EXPECT_GE(ink.y1, area.y1) << c.what;
        EXPECT_LE(ink.y2, area.y1 + fonts.fonts[0]->line_height) << c.what;
    }
}

TEST(DrawLabel, MarkupColoursOnlyItsWords)
{
    UiFontRoot fonts({16});
    UiCanvas canvas(200, 30);
    lv_draw_label_dsc_t dsc;
    lv_draw_label_dsc_init(&dsc);
    dsc.font = fonts.fonts[0];
    // Without this flag the #ff0000 and the closing # would be drawn as ordinary characters.
    dsc.flag = LV_TEXT_FLAG_RECOLOR;
    const lv_area_t area{0, 0, 199, 29};
    lv_draw_label(&canvas.ctx, &dsc, &area, "black #ff0000 red#");
    const std::vector<uint32_t>& pixels = canvas.finish();
    // Fully covered pixels: pure black in the first word, pure red after it.
    int black = 0, red = 0, last_black = -1, first_red = 1 << 30;
    for (size_t i = 0; i < pixels.size(); ++i) {
        // The canvas is 200 wide, so the remainder is the column: pixel 1450 is column 50 of row
        // 7.
        const int x = static_cast<int>(i % 200);
        if (pixels[i] == 0xFF000000) {
            ++black;
            last_black = std::max(last_black, x);
        } else if (pixels[i] == 0xFFFF0000) {
            ++red;
            first_red = std::min(first_red, x);
        }
    }
    // These counts come before the order check because with no black pixel last_black would stay
    // at -1 and the comparison would hold for nothing. Blended glyph edges match neither colour
    // and are not counted.
    EXPECT_GT(black, 10);
    EXPECT_GT(red, 10);
    EXPECT_LT(last_black, first_red);
}
