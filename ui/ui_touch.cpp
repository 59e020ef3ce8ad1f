#include "ui/ui_touch.h"

#include "platform/device_path.h"
#include "platform/durable_file.h"
#include "sim/devices/touch_stand_in.h"

#include <cstdlib>
#include <tslib.h>

namespace {

tsdev* touch_device = nullptr;
SimTouchPanel sim_panel;
bool use_sim_panel = false;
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
    if (use_sim_panel) {
        SimTouchSample sample;
        if (!sim_panel.read(&sample))
            return false;
        *x = sample.x;
        *y = sample.y;
        *pressed = sample.pressure != 0;
        return true;
    }
    ts_sample sample;
    if (touch_device == nullptr || ts_read(touch_device, &sample, 1) != 1)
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

void ui_touch_init()
{
    durable_write_file("/tmp/pointercal", "8279 -3 -1412288 12 -4941 18807080 65536 480 272\n");
    durable_write_file("/tmp/ts.conf", TS_CONF);
    ::setenv("TSLIB_ROOT", "/config/tslib", 1);
    ::setenv("TSLIB_PLUGINDIR", "/usr/lib/ts", 1);
    ::setenv("TSLIB_TSDEVICE", "/dev/input/event0", 1);
    ::setenv("TSLIB_FBDEVICE", "/dev/fb0", 1);
    ::setenv("TSLIB_CONSOLEDEVICE", "none", 1);
    ::setenv("TSLIB_CALIBFILE", "/tmp/pointercal", 1);
    ::setenv("TSLIB_CONFFILE", "/tmp/ts.conf", 1);
    use_sim_panel = device_root_is_simulated();
    bool ready = use_sim_panel ? sim_panel.open("/dev/input/event0")
                               : (touch_device = ts_setup("/dev/input/event0", 1)) != nullptr;
    if (!ready)
        std::exit(0);
}

void ui_touch_read(UiInputDriver* driver, UiInputData* data)
{
    int x, y;
    bool pressed;
    while (next_sample(&x, &y, &pressed)) {
        last_x = x;
        last_y = y;
        last_pressed = pressed;
    }
    int max_x = driver != nullptr && driver->display != nullptr ? driver->display->hor_res - 1 : 479;
    int max_y = driver != nullptr && driver->display != nullptr ? driver->display->ver_res - 1 : 271;
    data->x = clamp(last_x, max_x);
    data->y = clamp(last_y, max_y);
    data->pressed = last_pressed;
}
