// Lays out a fresh device root: the folders the device has, the factory
// resources in place of "/app/resources", and the stand-in devices.
#pragma once

#include <string>

// The watchdog, framebuffer, touch panel and buzzer stand-ins.
bool sim_lay_out_devices();
// "/user", "/mnt/UDISK", "/tmp", "/run" and a copy of the resources folder
// (a host path) as "/app/resources".
bool sim_lay_out_store(const std::string& resources_folder);
