// The UI library on a fake clock with its drawing joined in: a display with
// a full-screen draw buffer, drawn by the library's own renderer, whose
// flushes land in a panel image the test reads (and a log of the areas
// flushed). Installs the drawing half for its lifetime only, so the
// headless tests that follow see the library as before.
#pragma once

#include "tests/support/ui_harness.h"
#include "ui/lvgl/lvgl.h"

#include <cstdint>
#include <cstring>
#include <vector>

class UiDrawnScreen {
public:
    // hor_res x ver_res is the panel; with LV_DISP_ROT_270 the interface
    // sees it turned (272 x 480 for a 480 x 272 panel).
    UiDrawnScreen(lv_coord_t hor_res, lv_coord_t ver_res, lv_disp_rot_t rotated = LV_DISP_ROT_NONE)
        : panel_width(hor_res), panel_height(ver_res),
          panel(static_cast<size_t>(hor_res) * ver_res, 0xFF00FFFF),
          buffer_(static_cast<size_t>(hor_res) * ver_res), ui_(hor_res, ver_res, rotated)
    {
        lv_draw_init();
        lv_disp_draw_buf_init(&draw_buf_, buffer_.data(), nullptr, static_cast<uint32_t>(buffer_.size()));
        lv_disp_drv_t* drv = ui_.disp()->driver;
        drv->draw_buf = &draw_buf_;
        drv->user_data = this;
        drv->flush_cb = [](lv_disp_drv_t* d, const lv_area_t* area, lv_color_t* pixels) {
            static_cast<UiDrawnScreen*>(d->user_data)->take(area, &pixels->full);
            lv_disp_flush_ready(d);
        };
    }
    ~UiDrawnScreen() { lv_draw_deinit(); }
    UiDrawnScreen(const UiDrawnScreen&) = delete;
    UiDrawnScreen& operator=(const UiDrawnScreen&) = delete;

    UiHarness& ui() { return ui_; }
    // Runs a refresh now; the areas it flushed replace the log.
    void refresh()
    {
        flushed.clear();
        lv_refr_now(ui_.disp());
    }
    uint32_t at(int x, int y) const { return panel[static_cast<size_t>(y) * panel_width + x]; }

    const int panel_width;
    const int panel_height;
    std::vector<uint32_t> panel;     // 0xAARRGGBB, rows panel_width long
    std::vector<lv_area_t> flushed;  // panel areas, in order

private:
    void take(const lv_area_t* area, const uint32_t* pixels)
    {
        flushed.push_back(*area);
        const int w = area->x2 - area->x1 + 1;
        for (int y = area->y1; y <= area->y2; ++y, pixels += w)
            std::memcpy(&panel[static_cast<size_t>(y) * panel_width + area->x1], pixels, static_cast<size_t>(w) * 4);
    }

    std::vector<uint32_t> buffer_;
    lv_disp_draw_buf_t draw_buf_{};
    UiHarness ui_;
};
