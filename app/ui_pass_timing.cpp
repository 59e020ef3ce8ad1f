/*
 * Sums pixels flushed during a pass, then folds that pass into totals shared under a lock.
 */
#include "app/ui_pass_timing.h"

#include "ui/ui_fbdev.h"

#include <mutex>

namespace {

std::mutex lock;
UiPassTiming sums;
// Touched by the interface's thread only: the flush runs inside its pass.
size_t flushed_pixels = 0;

} // namespace

void ui_pass_flush(lv_disp_drv_t* driver, const lv_area_t* area, lv_color_t* colors)
{
    // Corners are inclusive: x from 0 to 479 is 480 pixels.
    if (area->x2 >= area->x1 && area->y2 >= area->y1)
        flushed_pixels += static_cast<size_t>(area->x2 - area->x1 + 1) * static_cast<size_t>(area->y2 - area->y1 + 1);
    ui_fbdev_flush(driver, area, colors);
}

void ui_pass_record(double seconds, size_t screen_pixels)
{
    // Rounds to the nearest microsecond: 0.0000026 s counts as 3.
    uint64_t us = seconds > 0 ? static_cast<uint64_t>(seconds * 1e6 + 0.5) : 0;
    // Areas add up, so several partial flushes can make a full refresh.
    bool full = screen_pixels > 0 && flushed_pixels >= screen_pixels;
    flushed_pixels = 0;
    std::lock_guard<std::mutex> guard(lock);
    ++sums.passes;
    sums.total_us += us;
    if (us > sums.max_us)
        sums.max_us = us;
    // A full pass counts in both groups of sums.
    if (full) {
        ++sums.full_refreshes;
        sums.full_total_us += us;
        if (us > sums.full_max_us)
            sums.full_max_us = us;
    }
}

UiPassTiming ui_pass_timing()
{
    // Copying under the lock keeps the sums consistent with each other.
    std::lock_guard<std::mutex> guard(lock);
    return sums;
}
