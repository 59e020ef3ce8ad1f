// The display and touch port over an in-memory panel: each case is one thing
// a person would see go wrong on the device.
#include "platform/device_path.h"
#include "tests/support/in_memory_panel.h"
#include "tests/support/temp_root.h"
#include "ui/ui_fbdev.h"
#include "ui/ui_touch.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// One row of the table below: `check` gets the fixture's panel and device root, so a row needs no
// set-up of its own.
struct PortCase {
    const char* name;
    std::function<void(InMemoryPanel&, TempDeviceRoot&)> check;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in a
// failure instead of the struct's raw bytes.
void PrintTo(const PortCase& c, std::ostream* out)
{
    *out << c.name;
}

// A portrait source whose pixels tell where they came from: row * 1000 + column.
std::vector<uint32_t> numbered_portrait()
{
    // The added 1 keeps pixel (0, 0) from being 0, and columns stay below 1000, so no two pixels
    // share a value: the last one is 479 * 1000 + 271 + 1 = 479272.
    std::vector<uint32_t> source(272 * 480);
    for (int r = 0; r < 480; ++r)
        for (int c = 0; c < 272; ++c)
            source[static_cast<size_t>(r) * 272 + c] = static_cast<uint32_t>(r * 1000 + c + 1);
    return source;
}

// Queues the samples on the panel and does one read through the port. The data struct starts
// zeroed on each call, so with an empty list a non-zero point can come only from what the port
// remembered.
lv_indev_data_t touch_after(InMemoryPanel& panel, std::vector<TouchSample> samples)
{
    for (const TouchSample& s : samples)
        panel.samples.push_back(s);
    lv_disp_drv_t driver{};
    driver.hor_res = 480;
    driver.ver_res = 272;
    lv_disp_t display{};
    display.driver = &driver;
    lv_indev_drv_t input{};
    input.disp = &display;
    lv_indev_data_t data{};
    ui_touch_read(&input, &data);
    return data;
}

const PortCase port_cases[] = {
    {"WholeScreenFlushCopies272RowsOf480Pixels",
     [](InMemoryPanel& panel, TempDeviceRoot&) {
         std::vector<uint32_t> drawn(480 * 272);
         for (size_t i = 0; i < drawn.size(); ++i)
             drawn[i] = static_cast<uint32_t>(i + 1);
         lv_disp_draw_buf_t buffer{};
         // Raised by hand as if a flush were under way; finding it cleared afterwards shows that
         // the port reported the buffer ready.
         buffer.flushing = 1;
         lv_disp_drv_t driver{};
         driver.draw_buf = &buffer;
         lv_area_t whole{0, 0, 479, 271};
         ui_fbdev_flush(&driver, &whole, reinterpret_cast<lv_color_t*>(drawn.data()));
         EXPECT_EQ(panel.pixels, drawn);
         EXPECT_FALSE(buffer.flushing);
     }},
    {"TouchBeyondTheCalibratedRangeStaysOnThePanel",
     [](InMemoryPanel& panel, TempDeviceRoot&) {
         // The third number is the pressure: 120 reads as pressed, 0 as released.
         lv_indev_data_t data = touch_after(panel, {{700, 300, 120}});
         EXPECT_EQ(data.point.x, 479);
         EXPECT_EQ(data.point.y, 271);
         EXPECT_EQ(data.state, LV_INDEV_STATE_PRESSED);
         data = touch_after(panel, {{-20, -1, 0}});
         EXPECT_EQ(data.point.x, 0);
         EXPECT_EQ(data.point.y, 0);
         EXPECT_EQ(data.state, LV_INDEV_STATE_RELEASED);
         // Several samples at once: the last one counts; none: the last again.
         data = touch_after(panel, {{10, 20, 5}, {30, 40, 5}});
         EXPECT_EQ(data.point.x, 30);
         EXPECT_EQ(touch_after(panel, {}).point.y, 40);
     }},
    {"Rotation3PutsTheBottomLeftPixelFirst",
     [](InMemoryPanel& panel, TempDeviceRoot&) {
         std::vector<uint32_t> source = numbered_portrait();
         lv_area_t area{0, 0, 271, 479};
         // Counted from here, since set-up may already have panned.
         int pans = panel.pans;
         ui_fbdev_show_frame(nullptr, &area, source.data());
         EXPECT_EQ(panel.pans, pans + 1);
         // at() takes the row first, then the column; source row 479, column 0 holds 479001.
         EXPECT_EQ(panel.at(0, 0), 479u * 1000 + 1);    // the source's bottom-left
         EXPECT_EQ(panel.at(0, 479), 1u);               // its top-left ends the first row
         EXPECT_EQ(panel.at(271, 479), 272u);           // its top-right
         EXPECT_EQ(panel.at(271, 0), 479u * 1000 + 272);  // its bottom-right
     }},
    {"TslibFilesHoldExactlyTheirLines",
     [](InMemoryPanel&, TempDeviceRoot& root) {
         // The constructor has already run this once, so the exact match also shows that a second
         // call does not append to the files.
         ASSERT_EQ(ui_touch_init(), 0);
         EXPECT_EQ(root.read_file("/tmp/pointercal"), "8279 -3 -1412288 12 -4941 18807080 65536 480 272\n");
         EXPECT_EQ(root.read_file("/tmp/ts.conf"),
                   "module_raw input\nmodule skip nhead=1 ntail=1\nmodule pthres pmin=1\n"
                   "module debounce drop_threshold=40\nmodule median depth=5\nmodule iir N=6 D=10\n"
                   "module dejitter delta=100\nmodule linear\n");
     }},
};

// The destructor body runs before the members go, so the port lets go of the panel while it still
// exists; `root` is declared first and outlives `panel`.
struct PortTest : ::testing::TestWithParam<PortCase> {
    TempDeviceRoot root;
    InMemoryPanel panel;
    PortTest()
    {
        device_make_dirs("/tmp");
        ui_fbdev_init(3);
        ui_touch_init();
    }
    ~PortTest() override { ui_fbdev_exit(); }
};

TEST_P(PortTest, Case)
{
    // An assertion, so that a case does not go on to flush to an unmapped panel.
    ASSERT_TRUE(ui_fbdev_is_mapped());
    GetParam().check(panel, root);
}

// GoogleTest allows letters, digits and underscores in these names and needs them unique, which
// binds the names in the table.
INSTANTIATE_TEST_SUITE_P(Port, PortTest, ::testing::ValuesIn(port_cases),
                         [](const ::testing::TestParamInfo<PortCase>& info) { return std::string(info.param.name); });

// Any depth but 32 bits would be garbled by a flush that converts nothing:
// the port refuses it and stays unmapped, and flushes still report ready.
TEST(PortDepth, OnlyThirtyTwoBitsPerPixelAreMapped)
{
    for (uint32_t depth : {16u, 24u, 8u}) {
        SCOPED_TRACE(depth);
        TempDeviceRoot root;
        InMemoryPanel panel(depth);
        // Capture has to start before the init that prints the refusal.
        testing::internal::CaptureStderr();
        ui_fbdev_init(3);
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("only 32 are supported"), std::string::npos) << said;
        EXPECT_FALSE(ui_fbdev_is_mapped());
        EXPECT_EQ(panel.mappings, 0);
        // Non-zero pixels, so that a copy would show at pixel 0.
        std::vector<uint32_t> drawn(480 * 272, 0xFFFFFFFF);
        lv_disp_draw_buf_t buffer{};
        buffer.flushing = 1;
        lv_disp_drv_t driver{};
        driver.draw_buf = &buffer;
        lv_area_t whole{0, 0, 479, 271};
        ui_fbdev_flush(&driver, &whole, reinterpret_cast<lv_color_t*>(drawn.data()));
        EXPECT_FALSE(buffer.flushing);
        EXPECT_EQ(panel.pixels[0], 0u);
        ui_fbdev_exit();
    }
}

} // namespace
