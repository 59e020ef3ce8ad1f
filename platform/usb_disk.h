// Where the USB disk is mounted, if one is. The mount table of the device
// ("/proc/mounts", read through the device root) is the one source: a disk
// counts as mounted only while a file system is mounted on "/mnt/exUDISK", so
// nothing written for the disk lands under the bare mount point.
#pragma once

#include <cstddef>

constexpr const char* USB_DISK_MOUNT_POINT = "/mnt/exUDISK";
constexpr int DISK_KIND_USB = 0;

// Writes the mount path (or "<mount path>/<name>" when a name is given) into
// the buffer and returns 0 when a disk of that kind is mounted; otherwise
// empties the buffer and returns -1. Only the USB disk kind is known.
int qm_disk_get_current_path(int kind, const char* name, char* buffer, size_t size);
