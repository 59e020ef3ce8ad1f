#include "sim/devices/device_layout.h"
#include "sim/devices/sim_installer.h"

#include "platform/device_path.h"
#include "sim/devices/framebuffer_stand_in.h"
#include "sim/devices/sim_camera.h"
#include "sim/devices/display_debug_stand_in.h"
#include "sim/devices/sysfs_pins_stand_in.h"
#include "sim/devices/sim_hotplug.h"
#include "sim/devices/watchdog_stand_in.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace {

bool write_file(const std::string& path, const char* content)
{
    std::ofstream out(device_path(path), std::ios::trunc);
    out << content;
    return static_cast<bool>(out);
}

// The whole content of a host file; false when it cannot be read.
bool read_host_file(const std::string& path, std::string* content)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    content->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

} // namespace

bool sim_lay_out_devices()
{
    bool ok = device_make_dirs("/dev/input") && sim_lay_out_sysfs_pins();
    // The kernel's video, network and Bluetooth classes are there with or
    // without a camera, a Wi-Fi interface or a Bluetooth adapter.
    ok = ok && device_make_dirs("/sys/class/video4linux") && device_make_dirs("/sys/class/net") &&
         device_make_dirs("/sys/class/bluetooth");
    ok = ok && sim_watchdog_create("/dev/watchdog") && sim_framebuffer_create("/dev/fb0");
    ok = ok && write_file("/dev/input/event0", "");
    ok = ok && sim_lay_out_display_debug();
    // The boot environment is the device's across reboots: a root laid out
    // again (./run.sh without --fresh) keeps the one it has, so an update's
    // outcome noted there before the restart is reported after it.
    ok = ok && (::access(device_path("/dev/env").c_str(), F_OK) == 0 || sim_lay_out_updater());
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
    return !error && sim_lay_out_font();
}

bool sim_lay_out_font()
{
    if (!device_make_dirs("/app/resources/fonts"))
        return false;
    const std::string font = device_path("/app/resources/fonts/font.ttf");
    std::error_code error;
    if (std::filesystem::exists(font, error))
        return true;
    // A copy, not a link: whatever rewrites the root's resources (an update,
    // a test) must never reach the system's font.
    std::filesystem::copy_file(SIM_SYSTEM_FONT, font, error);
    if (error)
        std::fprintf(stderr, "the interface's font %s cannot be laid out as %s: %s (scripts/install-deps.sh)\n",
                     SIM_SYSTEM_FONT, font.c_str(), error.message().c_str());
    return !error;
}

bool sim_lay_out_print_machine(const std::string& run_folder)
{
    std::string factory, additions, machine, part;
    if (!read_host_file(device_path("/app/resources/configs/printer_pelk.cfg"), &factory) ||
        !read_host_file(run_folder + "/printer_additions.cfg", &additions) ||
        !read_host_file(run_folder + "/mcu_sim.cfg", &machine) ||
        !read_host_file(run_folder + "/" + SIM_PRINT_FILE_NAME, &part))
        return false;
    bool ok = device_make_dirs("/user") && device_make_dirs("/mnt/UDISK") && device_make_dirs("/proc");
    ok = ok && write_file("/user/printer_pelk.cfg", (factory + "\n" + additions).c_str());
    ok = ok && write_file("/user/mcu_sim.cfg", machine.c_str());
    ok = ok && write_file(std::string("/mnt/UDISK/") + SIM_PRINT_FILE_NAME, part.c_str());
    // A USB stick with one FAT partition is plugged in at power-on: the
    // printer's disk module mounts it at start-up.
    ok = ok && write_file("/proc/mounts", "/dev/root / ext4 rw,relatime 0 0\n");
    ok = ok && (device_file_exists("/sys/class/block/sda") || sim_hotplug().lay_out_disk(SimDiskLayout{}));
    ok = ok && write_file(std::string("/sim/disks/sda1/") + SIM_PRINT_FILE_NAME, part.c_str());
    // A USB camera that lists H.264 is plugged in at power-on: the camera scan finds it.
    ok = ok && (device_file_exists("/sys/class/video4linux/video0") || sim_camera().lay_out(SimCameraSpec{}));
    return ok;
}
