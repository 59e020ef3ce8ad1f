/*
 * Builds a path on the USB disk after looking for its mount point in the mount table, which is
 * read afresh on each call that gets that far.
 */
#include "platform/usb_disk.h"

#include "platform/device_path.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

bool usb_disk_mounted()
{
    std::ifstream mounts(device_path("/proc/mounts"));
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string device;
        std::string mount_point;
        // The second field must equal the mount point exactly. A table that cannot be opened gives
        // no lines, hence no disk.
        if ((fields >> device >> mount_point) && mount_point == USB_DISK_MOUNT_POINT)
            return true;
    }
    return false;
}

} // namespace

int qm_disk_get_current_path(int kind, const char* name, char* buffer, size_t size)
{
    if (buffer == nullptr || size == 0)
        return -1;
    buffer[0] = '\0';
    if (kind != DISK_KIND_USB || !usb_disk_mounted())
        return -1;
    std::string path = USB_DISK_MOUNT_POINT;
    if (name != nullptr)
        path += std::string("/") + name;
    // The terminator needs a byte too: the 12 characters of "/mnt/exUDISK" require a size of 13. A
    // longer path is refused, not cut short.
    if (path.size() >= size)
        return -1;
    std::snprintf(buffer, size, "%s", path.c_str());
    return 0;
}
