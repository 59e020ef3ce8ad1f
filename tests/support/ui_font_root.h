// A device root with the interface's font laid out as on a run root, and
// FreeType started over it with fonts of the sizes asked for.
#pragma once

#include "sim/devices/device_layout.h"
#include "tests/support/temp_root.h"
#include "ui/lvgl/font/lv_freetype.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

struct UiFontRoot {
    TempDeviceRoot root;
    std::vector<lv_font_t*> fonts;

    explicit UiFontRoot(std::initializer_list<uint16_t> sizes, uint32_t cache_bytes = 0x100000)
    {
        EXPECT_TRUE(sim_lay_out_font());
        EXPECT_TRUE(lv_freetype_init(64, 64, cache_bytes));
        for (uint16_t size : sizes) {
            lv_ft_info_t info{};
            info.name = "/app/resources/fonts/font.ttf";
            info.weight = size;
            info.style = FT_FONT_STYLE_NORMAL;
            EXPECT_TRUE(lv_ft_font_init(&info)) << size;
            fonts.push_back(info.font);
        }
    }
    ~UiFontRoot() { lv_freetype_destroy(); }
    UiFontRoot(const UiFontRoot&) = delete;
    UiFontRoot& operator=(const UiFontRoot&) = delete;
};
