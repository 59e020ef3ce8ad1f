// sim-devices: the stand-ins for the device's watchdog, display, touch panel
// and buzzer, laid out under the device root named by PRINTER_ROOT.
//
//   sim-devices layout [RESOURCES]  create the stand-in device files (and the
//                                   store folders with a copy of RESOURCES)
//   sim-devices print-machine RUN   after layout: the printer configuration,
//                                   the simulator's file and the print file
//                                   of the folder RUN (sim/run), the USB disk
//                                   mounted
//   sim-devices screenshot FILE     save the screen as a portrait PNG
//   sim-devices touch X Y PRESSURE  append a touch sample (0 = release)
//   sim-devices view [--scale N]    show the screen in a window; the left
//                                   mouse button touches it
#include "platform/device_path.h"
#include "sim/devices/device_layout.h"
#include "sim/devices/framebuffer_stand_in.h"
#include "sim/devices/screen_view.h"
#include "sim/devices/touch_stand_in.h"

#include <cstdio>
#include <cstdlib>
#include <string>

// The window of `view` is SDL's, which opens a D-Bus connection for the
// desktop's input methods; libdbus keeps a block of its per-process state
// after the connection is closed (only dbus_shutdown frees it, and SDL does
// not call it). Only that is left out of the sanitizer build's leak check.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

int usage()
{
    std::fprintf(stderr,
                 "usage: sim-devices layout [RESOURCES] | print-machine RUN | screenshot FILE | touch X Y PRESSURE\n"
                 "       | view [--scale N]\n"
                 "PRINTER_ROOT names the folder that stands for the device's /\n");
    return 2;
}

int lay_out(const char* resources)
{
    bool ok = sim_lay_out_devices() && (resources == nullptr || sim_lay_out_store(resources));
    if (!ok) {
        std::fprintf(stderr, "sim-devices: cannot lay out the device root %s\n", device_root().c_str());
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
    if (command == "layout" && (argc == 2 || argc == 3))
        return lay_out(argc == 3 ? argv[2] : nullptr);
    if (command == "print-machine" && argc == 3) {
        if (sim_lay_out_print_machine(argv[2]))
            return 0;
        std::fprintf(stderr, "sim-devices: cannot lay out the print machine from %s\n", argv[2]);
        return 1;
    }
    if (command == "screenshot" && argc == 3)
        return sim_framebuffer_save_png(device_path("/dev/fb0"), argv[2]) ? 0 : 1;
    if (command == "touch" && argc == 5)
        return sim_touch_append("/dev/input/event0", std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4])) ? 0
                                                                                                               : 1;
    if (command == "view") {
        SimViewOptions options;
        std::string error;
        if (!sim_view_parse(argc - 2, argv + 2, &options, &error)) {
            std::fprintf(stderr, "sim-devices: %s\n", error.c_str());
            return 2;
        }
        return sim_view_run(options);
    }
    return usage();
}
