// Which files "SDCARD_PRINT_FILE" may print: only regular files on the
// internal store ("/mnt/UDISK") or the USB disk ("/mnt/exUDISK"). The test is
// made on the path as the device sees it, normalised and with every symbolic
// link resolved, so neither ".." nor a link on the USB disk can lead a sender
// to a credentials file under "/user" or a device under "/dev".
#pragma once

#include <string>

struct PrintFileOpen {
    int fd = -1;  // open for reading; -1 when refused or not opened
    bool refused = false;  // outside the storage roots, or not a regular file
    std::string device_path;  // the resolved device path ("" when refused early)
};

// The resolved device path of `path` when it lies below a storage root, else "".
std::string print_file_resolved_path(const std::string& path);

// Opens the file for printing. refused is set (and fd is -1) for a path
// outside the roots or for anything but a regular file; fd is -1 with
// refused clear when the file could not be opened (missing, unreadable).
PrintFileOpen open_print_file(const std::string& path);
