// sim-devices: the stand-ins for the device's watchdog, display, touch panel
// and buzzer, laid out under the device root named by PRINTER_ROOT.
//
//   sim-devices layout              create the stand-in device files
//   sim-devices screenshot FILE     save the screen as a portrait PNG
//   sim-devices touch X Y PRESSURE  append a touch sample (0 = release)
#include "platform/device_path.h"
#include "sim/devices/framebuffer_stand_in.h"
#include "sim/devices/touch_stand_in.h"
#include "sim/devices/watchdog_stand_in.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

int usage()
{
    std::fprintf(stderr,
                 "usage: sim-devices layout | screenshot FILE | touch X Y PRESSURE\n"
                 "PRINTER_ROOT names the folder that stands for the device's /\n");
    return 2;
}

bool touch_file(const std::string& path, const char* content)
{
    std::ofstream out(device_path(path), std::ios::trunc);
    out << content;
    return static_cast<bool>(out);
}

int lay_out()
{
    bool ok = device_make_dirs("/dev/input") && device_make_dirs("/sys/class/pwm/pwmchip0/pwm4");
    ok = ok && sim_watchdog_create("/dev/watchdog") && sim_framebuffer_create("/dev/fb0");
    ok = ok && touch_file("/dev/input/event0", "");
    ok = ok && touch_file("/sys/class/pwm/pwmchip0/export", "") &&
         touch_file("/sys/class/pwm/pwmchip0/pwm4/period", "0") &&
         touch_file("/sys/class/pwm/pwmchip0/pwm4/duty_cycle", "0") &&
         touch_file("/sys/class/pwm/pwmchip0/pwm4/enable", "0");
    if (!ok) {
        std::fprintf(stderr, "sim-devices: cannot lay out the devices under %s\n", device_root().c_str());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    if (!device_root_is_simulated()) {
        std::fprintf(stderr, "sim-devices: PRINTER_ROOT is not set; refusing to touch the machine's own /dev\n");
        return 2;
    }
    std::string command = argv[1];
    if (command == "layout" && argc == 2)
        return lay_out();
    if (command == "screenshot" && argc == 3)
        return sim_framebuffer_save_png(device_path("/dev/fb0"), argv[2]) ? 0 : 1;
    if (command == "touch" && argc == 5)
        return sim_touch_append("/dev/input/event0", std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4])) ? 0
                                                                                                               : 1;
    return usage();
}
