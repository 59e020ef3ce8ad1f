#include "tests/ui/lvgl/ui_test_scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The seven-module finder pattern: dark ring, light ring, dark 3 x 3 core.
bool finder_at(const uint8_t* m, int width, int x0, int y0)
{
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 7; ++x) {
            int ring = std::max(std::abs(x - 3), std::abs(y - 3));
            bool dark = ring != 2;
            if ((m[(y0 + y) * width + x0 + x] != 0) != dark)
                return false;
        }
    return true;
}

} // namespace

// A machine code as the binding box shows it: version 1 (21 modules), the
// three finder patterns in their corners, the timing lines, and the format
// information naming error correction level M, read in both of its copies
// (so the matrix is neither mirrored nor transposed).
TEST(QrCode, ModuleMatrixOfAKnownText)
{
    UiHarness ui;
    lv_obj_t* qr = lv_qrcode_create(lv_scr_act(), 72, lv_color_black(), lv_color_white());
    uint16_t width = 0;
    EXPECT_EQ(lv_qrcode_get_modules(qr, &width), nullptr);
    const char* code = "PELK-000123";
    ASSERT_EQ(lv_qrcode_update(qr, code, static_cast<uint32_t>(std::strlen(code))), LV_RES_OK);
    const uint8_t* m = lv_qrcode_get_modules(qr, &width);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(width, 21);
    EXPECT_TRUE(finder_at(m, width, 0, 0));
    EXPECT_TRUE(finder_at(m, width, 14, 0));
    EXPECT_TRUE(finder_at(m, width, 0, 14));
    for (int i = 8; i < 13; ++i) {
        EXPECT_EQ(m[6 * width + i], i % 2 == 0 ? 1 : 0) << "timing row at " << i;
        EXPECT_EQ(m[i * width + 6], i % 2 == 0 ? 1 : 0) << "timing column at " << i;
    }
    EXPECT_EQ(m[(width - 8) * width + 8], 1) << "the dark module";
    // Format bits 14..0: first copy along row 8 (x 0-5, 7, 8) then up
    // column 8 (y 7, 5..0); second copy up column 8 from the bottom (y 20..14)
    // then along row 8 (x 13..20). Unmasked with 101010000010010, the top two
    // bits are the level: M is 00.
    const int first_xy[15][2] = {{0, 8}, {1, 8}, {2, 8}, {3, 8}, {4, 8}, {5, 8}, {7, 8}, {8, 8},
                                 {8, 7}, {8, 5}, {8, 4}, {8, 3}, {8, 2}, {8, 1}, {8, 0}};
    uint32_t first = 0, second = 0;
    for (int i = 0; i < 15; ++i)
        first = (first << 1) | m[first_xy[i][1] * width + first_xy[i][0]];
    for (int i = 0; i < 7; ++i)
        second = (second << 1) | m[(20 - i) * width + 8];
    for (int i = 0; i < 8; ++i)
        second = (second << 1) | m[8 * width + 13 + i];
    EXPECT_EQ(first, second);
    EXPECT_EQ(((first ^ 0x5412u) >> 13) & 3u, 0u) << "level M";
    // A longer text takes a larger version; an empty one is refused and the
    // code shown stays.
    std::string url(100, 'x');
    ASSERT_EQ(lv_qrcode_update(qr, url.data(), static_cast<uint32_t>(url.size())), LV_RES_OK);
    lv_qrcode_get_modules(qr, &width);
    EXPECT_GT(width, 21);
    uint16_t before = width;
    EXPECT_EQ(lv_qrcode_update(qr, "", 0), LV_RES_INV);
    std::string too_long(3000, 'x');  // beyond version 40 at level M
    EXPECT_EQ(lv_qrcode_update(qr, too_long.data(), static_cast<uint32_t>(too_long.size())), LV_RES_INV);
    lv_qrcode_get_modules(qr, &width);
    EXPECT_EQ(width, before);
    EXPECT_EQ(lv_obj_get_width(qr), 72);
    EXPECT_EQ(lv_obj_get_height(qr), 72);
}
