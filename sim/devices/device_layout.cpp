#include "sim/devices/device_layout.h"

#include "platform/device_path.h"
#include "sim/devices/framebuffer_stand_in.h"
#include "sim/devices/watchdog_stand_in.h"

#include <filesystem>
#include <fstream>

namespace {

bool write_file(const std::string& path, const char* content)
{
    std::ofstream out(device_path(path), std::ios::trunc);
    out << content;
    return static_cast<bool>(out);
}

} // namespace

bool sim_lay_out_devices()
{
    bool ok = device_make_dirs("/dev/input") && device_make_dirs("/sys/class/pwm/pwmchip0/pwm4");
    ok = ok && sim_watchdog_create("/dev/watchdog") && sim_framebuffer_create("/dev/fb0");
    ok = ok && write_file("/dev/input/event0", "");
    ok = ok && write_file("/sys/class/pwm/pwmchip0/export", "") &&
         write_file("/sys/class/pwm/pwmchip0/pwm4/period", "0") &&
         write_file("/sys/class/pwm/pwmchip0/pwm4/duty_cycle", "0") &&
         write_file("/sys/class/pwm/pwmchip0/pwm4/enable", "0");
    return ok;
}

bool sim_lay_out_store(const std::string& resources_folder)
{
    for (const char* folder : {"/user", "/mnt/UDISK", "/tmp", "/run", "/app"})
        if (!device_make_dirs(folder))
            return false;
    std::error_code error;
    std::filesystem::copy(resources_folder, device_path("/app/resources"),
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing,
                          error);
    return !error;
}
