// The device root: every absolute path of the device ("/user/...", "/mnt/UDISK",
// "/dev/...") is opened through here. On the device PRINTER_ROOT is unset and
// paths are used as they are; on a development machine PRINTER_ROOT names a
// folder that stands in for "/", so nothing outside it is ever touched.
#pragma once

#include <string>

// The folder that stands for "/": "" on the device (PRINTER_ROOT unset, empty or "/").
std::string device_root();

// True when a folder stands in for the device's "/" (a test or local run).
bool device_root_is_simulated();

// Maps a device path to the path to open. Relative paths are returned as they
// are. A path whose ".." climbs above "/" gives "", which nothing can open.
std::string device_path(const std::string& path);

// Small file-system helpers on device paths.
bool device_file_exists(const std::string& path);
bool device_remove(const std::string& path);
// Creates the folder and its parents; true when it exists afterwards.
bool device_make_dirs(const std::string& path);
