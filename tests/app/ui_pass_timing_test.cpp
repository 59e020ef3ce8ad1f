// The interface loop's pass timing: every pass counts, and a pass counts as
// a full refresh when its flushes covered a whole screen's pixels, in one
// area or in several; the pixels of one pass do not carry into the next.
#include "app/ui_pass_timing.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr size_t SCREEN = 272 * 480;

TEST(UiPassTiming, FullRefreshesAreThePassesThatFlushedAWholeScreen)
{
    struct Case {
        const char* name;
        std::vector<lv_area_t> flushed;
        double seconds;
        bool full;
    };
    const Case cases[] = {
        {"nothing drawn", {}, 0.000150, false},
        {"a button", {{10, 10, 99, 59}}, 0.000400, false},
        {"the whole screen", {{0, 0, 271, 479}}, 0.004000, true},
        {"the whole screen in two bands", {{0, 0, 271, 239}, {0, 240, 271, 479}}, 0.005000, true},
        {"all but one row", {{0, 0, 271, 478}}, 0.003000, false},
        {"an empty area", {{5, 5, 4, 4}}, 0.000100, false},
    };
    lv_disp_draw_buf_t buffer{};
    lv_disp_drv_t driver{};
    driver.draw_buf = &buffer;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UiPassTiming before = ui_pass_timing();
        for (const lv_area_t& area : c.flushed) {
            std::vector<lv_color_t> pixels(SCREEN);
            buffer.flushing = 1;
            ui_pass_flush(&driver, &area, pixels.data());
            EXPECT_EQ(buffer.flushing, 0) << "the port's flush ran";
        }
        ui_pass_record(c.seconds, SCREEN);
        UiPassTiming after = ui_pass_timing();
        uint64_t us = static_cast<uint64_t>(c.seconds * 1e6 + 0.5);
        EXPECT_EQ(after.passes, before.passes + 1);
        EXPECT_EQ(after.total_us, before.total_us + us);
        EXPECT_GE(after.max_us, us);
        EXPECT_EQ(after.full_refreshes, before.full_refreshes + (c.full ? 1 : 0));
        EXPECT_EQ(after.full_total_us, before.full_total_us + (c.full ? us : 0));
        if (c.full) {
            EXPECT_GE(after.full_max_us, us);
        }
    }
    // The bands of a partial pass do not complete a screen with the next pass.
    UiPassTiming before = ui_pass_timing();
    lv_area_t half{0, 0, 271, 239};
    std::vector<lv_color_t> pixels(SCREEN);
    ui_pass_flush(&driver, &half, pixels.data());
    ui_pass_record(0.001, SCREEN);
    ui_pass_flush(&driver, &half, pixels.data());
    ui_pass_record(0.001, SCREEN);
    EXPECT_EQ(ui_pass_timing().full_refreshes, before.full_refreshes);
}

} // namespace
