// Lays out a fresh device root: the folders the device has, the factory
// resources in place of "/app/resources", and the stand-in devices.
#pragma once

#include <string>

// The watchdog, framebuffer and touch panel stand-ins, the GPIO controller
// and the PWM chip of the buzzer (its channel is exported by the program),
// and the updater's boot environment unless the root has one (it is kept).
bool sim_lay_out_devices();
// "/user", "/mnt/UDISK", "/tmp", "/run" and a copy of the resources folder
// (a host path) as "/app/resources".
bool sim_lay_out_store(const std::string& resources_folder);
// The interface's font "/app/resources/fonts/font.ttf": the system's
// Chinese and Latin font (installed by scripts/install-deps.sh), copied
// in, never kept in the repository. sim_lay_out_store does it; false
// when the system font is missing or cannot be put in place.
bool sim_lay_out_font();
// The system font it takes.
constexpr const char* SIM_SYSTEM_FONT = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";

// The file the development machine prints: a small part as a slicer writes it.
constexpr const char* SIM_PRINT_FILE_NAME = "small_part.gcode";
// The print set-up of the development machine, from a folder such as sim/run
// (a host path), after sim_lay_out_store: the factory printer configuration
// with the folder's "printer_additions.cfg" appended as
// "/user/printer_pelk.cfg", its "mcu_sim.cfg" as the simulator's file, and
// its print file on the internal store and on a USB stick (sda, with the
// one partition sda1) plugged in at power-on, which the printer mounts.
bool sim_lay_out_print_machine(const std::string& run_folder);
