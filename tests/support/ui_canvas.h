// A small 32-bit canvas with a draw context over it, for tests of the UI
// library's drawing: filled with one colour, read back pixel by pixel.
#pragma once

#include "ui/lvgl/draw/lv_draw.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct UiCanvas {
    int width;
    int height;
    std::vector<uint32_t> pixels;
    lv_area_t area;
    lv_draw_ctx_t ctx{};

    UiCanvas(int w, int h, uint32_t background = 0xFFFFFFFF)
        : width(w), height(h), pixels(static_cast<size_t>(w) * h, background),
          area{0, 0, static_cast<lv_coord_t>(w - 1), static_cast<lv_coord_t>(h - 1)}
    {
        lv_draw_ctx_init(&ctx, pixels.data(), &area);
    }
    ~UiCanvas() { lv_draw_ctx_deinit(&ctx); }
    UiCanvas(const UiCanvas&) = delete;
    UiCanvas& operator=(const UiCanvas&) = delete;

    // The pixels as drawn so far (Cairo writes them when asked).
    const std::vector<uint32_t>& finish()
    {
        lv_draw_ctx_deinit(&ctx);
        lv_draw_ctx_init(&ctx, pixels.data(), &area);
        return pixels;
    }
    uint32_t at(int x, int y)
    {
        finish();
        return pixels[static_cast<size_t>(y) * width + x];
    }
};
