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

// Maps a device path that outside input names (a G-code file, a log export
// folder, a user file) to the host path to open, with every symbolic link in
// it resolved the way the device sees it: an absolute link target is a device
// path, a relative one is taken from the link's folder. Gives "" when a link
// or a ".." would lead above "/" (out of the device root) and on a link loop.
// The last part may be missing or a dangling link: the result then names the
// file to create. Relative paths are returned as they are.
std::string device_resolved_path(const std::string& path);

// Opens a device path named by outside input: resolved as above, then opened
// without following a link in its last part (one put there after the check).
// O_CLOEXEC is added. -1 with errno set on failure (EACCES when refused).
int device_open_resolved(const std::string& path, int flags, unsigned mode = 0644);

// Small file-system helpers on device paths.
bool device_file_exists(const std::string& path);
// Whether a regular file is there (a link is followed): what a print reads.
bool device_regular_file(const std::string& path);
bool device_remove(const std::string& path);
// Creates the folder and its parents; true when it exists afterwards.
bool device_make_dirs(const std::string& path);
