// The interface loop's own timing: how long each pass (the screens' update
// and the library's timers, its refresh among them) takes, and apart from
// them the passes whose refresh put the whole screen on the panel. Kept as
// running sums that another thread reads, so a benchmark can watch the
// interface of a running printer, during a print, through its status.
#pragma once

#include "ui/lvgl/lvgl.h"

#include <cstddef>
#include <cstdint>

struct UiPassTiming {
    uint64_t passes = 0;
    uint64_t total_us = 0;
    uint64_t max_us = 0;
    // Passes that flushed at least a whole screen of pixels.
    uint64_t full_refreshes = 0;
    uint64_t full_total_us = 0;
    uint64_t full_max_us = 0;
};

// The display's flush: counts the pixels of the pass, then hands the area to
// the framebuffer port.
void ui_pass_flush(lv_disp_drv_t* driver, const lv_area_t* area, lv_color_t* colors);

// Ends a pass of the loop that took `seconds`, against the `screen_pixels`
// of a whole screen; the pixels flushed since the last call decide whether
// it counts as a full refresh.
void ui_pass_record(double seconds, size_t screen_pixels);

// The sums so far (any thread).
UiPassTiming ui_pass_timing();
