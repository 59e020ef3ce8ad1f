/*
 * Feeds touch samples to LVGL, which polls for them. The environment must be set first, as it
 * tells tslib where its files are; ui_touch_init then writes the calibration and filter files and
 * opens the panel. Position and pressed state are kept between polls in plain variables without a
 * lock, so reads belong on one thread.
 */
#include "ui/ui_touch.h"

#include "platform/device_io.h"
#include "platform/durable_file.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// While this is null, next_sample finds nothing and ui_touch_read reports a released pointer at
// its initial 0, 0.
std::unique_ptr<TouchInput> touch_device;
int last_x = 0;
int last_y = 0;
bool last_pressed = false;

const char* const TS_CONF =
    "module_raw input\n"
    "module skip nhead=1 ntail=1\n"
    "module pthres pmin=1\n"
    "module debounce drop_threshold=40\n"
    "module median depth=5\n"
    "module iir N=6 D=10\n"
    "module dejitter delta=100\n"
    "module linear\n";

bool next_sample(int* x, int* y, bool* pressed)
{
    TouchSample sample;
    if (touch_device == nullptr || !touch_device->read(&sample))
        return false;
    *x = sample.x;
    *y = sample.y;
    *pressed = sample.pressure != 0;
    return true;
}

int clamp(int value, int high)
{
    if (value < 0)
        return 0;
    return value > high ? high : value;
}

} // namespace

void ui_touch_set_environment()
{
    ::setenv("TSLIB_ROOT", "/config/tslib", 1);
    ::setenv("TSLIB_PLUGINDIR", "/usr/lib/ts", 1);
    ::setenv("TSLIB_TSDEVICE", "/dev/input/event0", 1);
    ::setenv("TSLIB_FBDEVICE", "/dev/fb0", 1);
    ::setenv("TSLIB_CONSOLEDEVICE", "none", 1);
    ::setenv("TSLIB_CALIBFILE", "/tmp/pointercal", 1);
    ::setenv("TSLIB_CONFFILE", "/tmp/ts.conf", 1);
}

int ui_touch_init()
{
    replace_file_unforced("/tmp/pointercal", "8279 -3 -1412288 12 -4941 18807080 65536 480 272\n");
    replace_file_unforced("/tmp/ts.conf", TS_CONF);
    touch_device = device_io().open_touch("/dev/input/event0");
    if (touch_device == nullptr) {
        std::fputs("touch panel /dev/input/event0 cannot be opened\n", stderr);
        return -1;
    }
    return 0;
}

void ui_touch_read(lv_indev_drv_t* driver, lv_indev_data_t* data)
{
    int x, y;
    bool pressed;
    // Takes every waiting sample so that the pointer does not lag behind the finger; with none
    // waiting, the previous position and state are reported again.
    while (next_sample(&x, &y, &pressed)) {
        last_x = x;
        last_y = y;
        last_pressed = pressed;
    }
    // The panel's own resolution (before the rotation the library applies).
    bool have_display = driver != nullptr && driver->disp != nullptr && driver->disp->driver != nullptr;
    // The highest valid coordinate is one below the resolution: with 480 columns, x = 485 becomes
    // 479.
    int max_x = have_display ? driver->disp->driver->hor_res - 1 : 479;
    int max_y = have_display ? driver->disp->driver->ver_res - 1 : 271;
    data->point.x = static_cast<lv_coord_t>(clamp(last_x, max_x));
    data->point.y = static_cast<lv_coord_t>(clamp(last_y, max_y));
    data->state = last_pressed ? LV_INDEV_STATE_PRESSED : LV_INDEV_STATE_RELEASED;
}
