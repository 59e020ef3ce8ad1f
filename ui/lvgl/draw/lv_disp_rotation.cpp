#include "ui/lvgl/draw/lv_disp_rotation.h"

namespace {

// A turn reads one buffer along its rows and writes the other along its
// columns; square tiles keep both sides in the cache.
constexpr int TILE = 16;

} // namespace

void lv_disp_rot270_copy(const uint32_t* screen, int screen_stride, const lv_area_t& area, uint32_t* panel,
                         int panel_stride)
{
    // Panel row r shows screen column x1 + r; panel column c shows screen row y2 - c.
    const int rows = area.x2 - area.x1 + 1;
    const int cols = area.y2 - area.y1 + 1;
    for (int r0 = 0; r0 < rows; r0 += TILE) {
        const int r1 = r0 + TILE < rows ? r0 + TILE : rows;
        for (int c0 = 0; c0 < cols; c0 += TILE) {
            const int c1 = c0 + TILE < cols ? c0 + TILE : cols;
            for (int r = r0; r < r1; ++r) {
                uint32_t* out = panel + static_cast<long>(r) * panel_stride;
                const uint32_t* column = screen + area.x1 + r;
                for (int c = c0; c < c1; ++c)
                    out[c] = column[static_cast<long>(area.y2 - c) * screen_stride];
            }
        }
    }
}
