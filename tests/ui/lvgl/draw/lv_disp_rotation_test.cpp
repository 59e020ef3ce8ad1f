/*
 * Checks the turn between a 272 x 480 portrait screen and a 480 x 272 panel, using a screen whose
 * pixels each encode their own position. The first test pins the direction of the turn with known
 * points and takes each through the point conversions both ways. The second uses a whole-screen
 * copy as the reference for copies of smaller areas, so it relies on the first for the direction
 * itself.
 */
#include "ui/lvgl/draw/lv_disp_rotation.h"


#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr int SCREEN_W = 272;
constexpr int SCREEN_H = 480;

// Unique for each pixel because x stays below 1000: (37, 379) gives 379037.
uint32_t marker(int x, int y)
{
    return static_cast<uint32_t>(y * 1000 + x);
}

std::vector<uint32_t> portrait()
{
    std::vector<uint32_t> screen(SCREEN_W * SCREEN_H);
    for (int y = 0; y < SCREEN_H; ++y)
        for (int x = 0; x < SCREEN_W; ++x)
            screen[y * SCREEN_W + x] = marker(x, y);
    return screen;
}

} // namespace

TEST(DisplayRotation, PanelCornersShowTheScreenTurned)
{
    const std::vector<uint32_t> screen = portrait();
    std::vector<uint32_t> panel(SCREEN_H * SCREEN_W);
    lv_disp_rot270_copy(screen.data(), SCREEN_W, lv_area_t{0, 0, SCREEN_W - 1, SCREEN_H - 1}, panel.data(), SCREEN_H);
    // The panel's row is the screen's x, and the screen's y is 479 less the panel's column: panel
    // (100, 37) shows screen (37, 379).
    struct Case {
        int panel_x, panel_y, screen_x, screen_y;
    } cases[] = {
        {0, 0, 0, 479},        // the panel's first pixel: the screen's bottom-left
        {479, 0, 0, 0},        // the end of its first row: the screen's top-left
        {0, 271, 271, 479},    // bottom-right
        {479, 271, 271, 0},    // top-right
        {100, 37, 37, 379},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(panel[c.panel_y * SCREEN_H + c.panel_x], marker(c.screen_x, c.screen_y)) << c.panel_x << "," << c.panel_y;
        lv_point_t to_screen = lv_disp_rot270_to_screen(lv_point_t{static_cast<lv_coord_t>(c.panel_x),
                                                                   static_cast<lv_coord_t>(c.panel_y)},
                                                        SCREEN_H);
        EXPECT_EQ(to_screen.x, c.screen_x);
        EXPECT_EQ(to_screen.y, c.screen_y);
        lv_point_t back = lv_disp_rot270_to_panel(to_screen, SCREEN_H);
        EXPECT_EQ(back.x, c.panel_x);
        EXPECT_EQ(back.y, c.panel_y);
    }
}

TEST(DisplayRotation, AnAreaLandsWhereTheWholeScreenPutsIt)
{
    const std::vector<uint32_t> screen = portrait();
    std::vector<uint32_t> whole(SCREEN_H * SCREEN_W);
    lv_disp_rot270_copy(screen.data(), SCREEN_W, lv_area_t{0, 0, SCREEN_W - 1, SCREEN_H - 1}, whole.data(), SCREEN_H);
    // Areas that do not fill the tiles of the turn, at the screen's edges too.
    for (lv_area_t area : {lv_area_t{5, 7, 41, 60}, lv_area_t{0, 0, 0, 0}, lv_area_t{250, 470, 271, 479},
                           lv_area_t{17, 0, 17, 479}}) {
        // Width and height change places: the area 5,7 to 41,60 is 37 x 54 on the screen and 54 x
        // 37 on the panel.
        lv_area_t on_panel = lv_disp_rot270_area_to_panel(area, SCREEN_H);
        const int w = lv_area_get_width(&on_panel);
        const int h = lv_area_get_height(&on_panel);
        EXPECT_EQ(w, lv_area_get_height(&area));
        EXPECT_EQ(h, lv_area_get_width(&area));
        // The buffer holds just the area, so its stride is w and not the panel's width. The fill
        // is larger than any marker, the highest being 479271, so a pixel left unwritten fails the
        // comparison.
        std::vector<uint32_t> flushed(w * h, 0xDEADBEEF);
        lv_disp_rot270_copy(screen.data(), SCREEN_W, area, flushed.data(), w);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(flushed[y * w + x], whole[(on_panel.y1 + y) * SCREEN_H + on_panel.x1 + x])
                    << area.x1 << "," << area.y1 << " at " << x << "," << y;
    }
}
